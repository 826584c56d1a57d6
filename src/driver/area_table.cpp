#include "driver/area_table.h"

#include <array>
#include <cassert>

#include "platform/text_screen.h"
#include "support/screen_kit.h"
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
  static const AreaEntry kEmpty;
  assert(position >= 1 && position <= areaCount_);
  const auto index = static_cast<std::size_t>(position - 1);
  if (index >= entries_.size() || !entries_[index]) return kEmpty;
  return *entries_[index];
}

bool AreaTable::Append(AreaEntry entry) {
  if (areaCount_ >= kCapacity) return false;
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
  return {support::Cut(support::NormaliseDir(record.areaPath) + record.listBaseName, kDirBaseMax),
          support::Cut(support::StripColourCodes(record.areaName), kTitleMax)};
}

bool TakesArea(platform::DosServices& dos, const AreaRecord& record) {
  if (record.areaFlags & kAreaPassedOver) return false;
  if (record.areaPath.empty()) return false;
  const int code = static_cast<uint8_t>(support::ToUpper(record.areaPath.substr(0, 1))[0]);
  if (code < '@') return false;
  return dos.FreeSpace(code - '@') > 0;
}

Selection SelectAreas(support::RunState& run, AreaTable& table) {
  table.Clear();
  platform::DosServices& dos = *run.dos;
  const std::string& fboardsDir = run.config.fboardsDir;
  auto opened = dos.OpenRecordFile(fboardsDir + "FBOARDS.DAT");
  if (!opened.file) {
    platform::TextScreen& screen = platform::Screen();
    screen.WriteConsole(fboardsDir + " not found.\r\n\r\n");
    support::ShowCursor();
    return Selection::kDatabaseMissing;
  }
  platform::RecordFile& file = *opened.file;
  const auto recordBytes = static_cast<int64_t>(kAreaRecordSizeBytes);

  if (run.areaArgument == 0) {
    // End of file is judged in bytes, so a short last record is read and ends the run.
    int64_t usable = 0;
    for (int64_t index = 0; index * recordBytes < file.SizeBytes(); ++index) {
      const AreaRecord record = ReadRecord(file, index);
      if (!TakesArea(dos, record)) continue;
      ++usable;
      table.Append(EntryFor(record));
    }
    file.Close();
    if (usable > AreaTable::kCapacity)
      support::PutCentered(8, 12, 0,
                           " Only the first " + support::NumberText(AreaTable::kCapacity) + " of " +
                               support::NumberText(usable) + " usable areas are processed ");
    return Selection::kSelected;
  }

  const int64_t recordCount = file.SizeBytes() / recordBytes;
  const int64_t areaNumber = static_cast<int64_t>(run.areaArgument) - 1;
  if (run.areaArgument < 1 || run.areaArgument > recordCount) {
    file.Close();
    support::PutCentered(9, 12, 0,
                         " There is no area #" + support::NumberText(areaNumber) + " of " +
                             support::NumberText(recordCount) + " ");
    support::PlaceCursor(1, 13);
    support::ShowCursor();
    return Selection::kAreaOutOfRange;
  }
  support::PutCentered(8, 14, 0, " Adding lost files in only area #" + support::NumberText(areaNumber) + " ");
  const AreaRecord record = ReadRecord(file, areaNumber);
  if (TakesArea(dos, record)) table.Append(EntryFor(record));
  file.Close();
  table.SetAreaCount(1);
  return Selection::kSelected;
}

void ReleaseAreaTable(AreaTable& table) { table.Clear(); }

}  // namespace driver
