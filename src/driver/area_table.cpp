#include "driver/area_table.h"

#include <array>
#include <cassert>
#include <optional>
#include <string_view>
#include <utility>

#include "support/run_events.h"
#include "support/text.h"

namespace driver {
namespace {

constexpr std::size_t kDirBaseMax = 35;
constexpr std::size_t kTitleMax = 26;

AreaRecord ReadRecord(platform::RecordFile& file, int64_t index) {
  std::array<uint8_t, kAreaRecordSizeBytes> bytes{};
  file.ReadAt(index * static_cast<int64_t>(kAreaRecordSizeBytes), bytes);
  return AreaRecord::Decode(bytes);
}

}  // namespace

const AreaEntry& AreaTable::At(int position) const {
  // Static, so the reference returned for an unfilled position stays valid. A reference to a
  // stored entry survives later appends, since the vector holds pointers, but not Clear.
  static const AreaEntry kEmpty;
  assert(position >= 1 && position <= areaCount_);
  const auto index = static_cast<std::size_t>(position - 1);
  if (index >= entries_.size() || !entries_[index]) return kEmpty;
  return *entries_[index];
}

bool AreaTable::Append(AreaEntry entry) {
  if (areaCount_ >= kCapacity) return false;
  // After SetAreaCount has raised the count past the stored entries, an append would land below
  // the position the count gives it.
  assert(entries_.size() == static_cast<std::size_t>(areaCount_));
  entries_.push_back(std::make_unique<AreaEntry>(std::move(entry)));
  ++areaCount_;
  return true;
}

void AreaTable::SetAreaCount(int count) {
  assert(count >= areaCount_ && count <= kCapacity);
  areaCount_ = count;
}

void AreaTable::Clear() {
  entries_.clear();
  areaCount_ = 0;
}

AreaEntry EntryFor(const AreaRecord& record) {
  // Cutting after the join means an overlong path costs the list base name its end. Colour codes
  // go before the cut, so they use up none of the title's length.
  return {support::Cut(support::NormaliseDir(record.areaPath) + record.listBaseName, kDirBaseMax),
          support::Cut(support::StripColourCodes(record.areaName), kTitleMax)};
}

std::optional<std::string_view> PassOverReason(platform::DosServices& dos, const AreaRecord& record) {
  if (record.areaFlags & kAreaPassedOver) return "flag";
  if (record.areaPath.empty()) return "no-drive";
  // The cast keeps a character above 127 from turning negative where char is signed. For
  // "d:\files" the code is 'D', 68, and 68 - 64 asks for drive 4.
  const int code = static_cast<uint8_t>(support::ToUpper(record.areaPath.substr(0, 1))[0]);
  if (code < '@') return "no-drive";
  const int32_t free = dos.FreeSpace(code - '@');
  if (free < 0) return "no-mount";
  if (free == 0) return "no-free-space";
  return std::nullopt;
}

bool TakesArea(platform::DosServices& dos, const AreaRecord& record) { return !PassOverReason(dos, record); }

namespace {

// index counts from 0; the log names the record as /N does, from 1.
bool TakeTest(const support::RunState& run, const AreaRecord& record, int64_t index) {
  const auto reason = PassOverReason(*run.dos, record);
  if (reason) run.Tell().AreaPassedOver(index + 1, EntryFor(record).title, *reason);
  return !reason;
}

}  // namespace

Selection SelectAreas(support::RunState& run, AreaTable& table) {
  table.Clear();
  platform::DosServices& dos = *run.dos;
  const std::string& fboardsDir = run.config.fboardsDir;
  auto opened = dos.OpenRecordFile(fboardsDir + "FBOARDS.DAT");
  if (!opened.file) {
    run.Tell().Failed(support::Failure::kDatabaseMissing, fboardsDir + " not found.", {}, opened.cause);
    return Selection::kDatabaseMissing;
  }
  platform::RecordFile& file = *opened.file;
  const auto recordBytes = static_cast<int64_t>(kAreaRecordSizeBytes);

  if (run.areaArgument == 0) {
    // End of file is judged in bytes, so a short last record is read and ends the run.
    int64_t usable = 0;
    for (int64_t index = 0; index * recordBytes < file.SizeBytes(); ++index) {
      const AreaRecord record = ReadRecord(file, index);
      if (!TakeTest(run, record, index)) continue;
      ++usable;
      AreaEntry entry = EntryFor(record);
      entry.recordNumber = index + 1;
      table.Append(std::move(entry));
    }
    file.Close();
    if (usable > AreaTable::kCapacity) {
      const std::string text = " Only the first " + support::NumberText(AreaTable::kCapacity) + " of " +
                               support::NumberText(usable) + " usable areas are processed ";
      run.Tell().Failed(support::Failure::kTooManyAreas, text, {});
    }
    return Selection::kSelected;
  }

  const int64_t recordCount = file.SizeBytes() / recordBytes;
  const int64_t areaNumber = static_cast<int64_t>(run.areaArgument) - 1;
  if (run.areaArgument < 1 || run.areaArgument > recordCount) {
    file.Close();
    const std::string text = " There is no area #" + support::NumberText(areaNumber) + " of " +
                             support::NumberText(recordCount) + " ";
    run.Tell().Failed(support::Failure::kNoSuchArea, text, {});
    return Selection::kAreaOutOfRange;
  }
  run.Tell().SingleArea(areaNumber);
  const AreaRecord record = ReadRecord(file, areaNumber);
  if (TakeTest(run, record, areaNumber)) {
    AreaEntry entry = EntryFor(record);
    entry.recordNumber = run.areaArgument;
    table.Append(std::move(entry));
  }
  file.Close();
  table.SetAreaCount(1);
  return Selection::kSelected;
}

void ReleaseAreaTable(AreaTable& table) { table.Clear(); }

}  // namespace driver
