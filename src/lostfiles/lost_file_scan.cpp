#include "lostfiles/lost_file_scan.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "describe/diz_import.h"
#include "describe/fbbs_import.h"
#include "filelist/file_list.h"
#include "lostfiles/exclusion_list.h"
#include "platform/runtime.h"
#include "support/date_stamp.h"
#include "support/run_events.h"
#include "support/text.h"

namespace lostfiles {
namespace {

constexpr int32_t kBlockBytes = 128;
constexpr int32_t kMaxBlocks = 65534;

// DOS names are case-insensitive, and the list keeps them padded: both sides are compared
// upper-cased and without spaces.
std::string ListKey(std::string_view name) { return support::ToUpper(support::RemoveSpaces(name)); }

// The names of the area's list, every one of them: a name left out would be appended again.
class ListedNames {
 public:
  void Load(platform::DosServices& dos, const support::Area& area) {
    if (!support::PathExists(dos, area.ListPath())) return;
    platform::OpenResult opened = filelist::OpenFileList(dos, area);
    if (!opened.file) {
      LoadForReading(dos, area);
      return;
    }
    platform::RecordFile& file = *opened.file;
    // Many records a read, to the end as it is once they are read: what another program appended
    // meanwhile is read too, and a fragment at the end is a short read, as a record at a time.
    filelist::RecordReader reader(file, INT64_MAX);
    filelist::FileListRecord record;
    // Record 0 is read first even though it names nothing: an empty list fails here.
    if (!reader.Read(0, record)) filelist::ReadRecord(file, 0);
    for (int64_t index = 1; reader.Read(index, record); ++index) {
      names_.insert(ListKey(record.FileName()));
      if (record.Description() == ".") hasPlaceholder_ = true;
    }
    file.Close();
  }

  bool IsListed(std::string_view name) const { return names_.contains(ListKey(name)); }
  // A record of the list as loaded still waits for its description.
  bool HasPlaceholder() const { return hasPlaceholder_; }

  void Free() { std::unordered_set<std::string>().swap(names_); }

 private:
  // A list this run cannot open for writing (a read-only drive, a mode without write permission)
  // is still read for its names, whole records only: the files it lists are not lost, and are
  // neither appended nor told as left out when an append fails.
  void LoadForReading(platform::DosServices& dos, const support::Area& area) {
    const std::unique_ptr<platform::ReadOnlyFile> file = dos.OpenReadOnly(area.ListPath());
    if (!file) return;
    std::array<uint8_t, filelist::kRecordSizeBytes> bytes;
    const std::span<char> data(reinterpret_cast<char*>(bytes.data()), bytes.size());
    for (int64_t index = 1;
         file->ReadAt(index * static_cast<int64_t>(filelist::kRecordSizeBytes), data) == bytes.size();
         ++index)
      names_.insert(ListKey(filelist::FileListRecord::Decode(bytes).FileName()));
  }

  std::unordered_set<std::string> names_;
  bool hasPlaceholder_ = false;
};

uint16_t BlocksOf(int32_t sizeBytes) {
  return static_cast<uint16_t>(std::clamp(sizeBytes / kBlockBytes, int32_t{1}, kMaxBlocks));
}

filelist::FileListRecord NewRecord(const support::RunState& run, std::string_view name, int32_t sizeBytes) {
  filelist::FileListRecord record;
  record.SetFileName(support::PadFileName(name));
  record.SetDescription(".");
  record.SetBlocks(BlocksOf(sizeBytes));
  record.SetUploader(run.config.sysopName);
  const std::string dateText = support::TodayText(run.dos->Today());
  record.SetDateText(dateText);
  record.SetDayNumber(support::DayNumberOf(dateText));
  return record;
}

}  // namespace

void ScanLostFiles(support::RunState& run, const support::Area& area) {
  ExclusionList exclusions;
  ScanLostFiles(run, area, exclusions);
}

void ScanLostFiles(support::RunState& run, const support::Area& area, ExclusionList& exclusions) {
  assert(run.dos != nullptr);
  bool added = false;
  support::RunEvents& events = run.Tell();
  events.ScanStarted();

  ListedNames listed;
  listed.Load(*run.dos, area);
  exclusions.Refresh(run);
  if (run.dosNames) {
    for (const platform::Renamed& renamed : run.dos->GiveDosNames(area.areaDir, run.minAgeSeconds)) {
      if (!renamed.newName.empty()) {
        events.Renamed(area.areaDir, renamed.oldName, renamed.newName);
      } else {
        // Renamed by a later run: told now for its activity, not by the walk as a name DOS
        // cannot hold.
        events.EntryLeft(renamed.oldName, renamed.left == platform::FileActivity::kBeingWritten
                                              ? "being-written"
                                              : "changed-recently");
      }
    }
  }

  // Once the list cannot be opened for an append the walk stops; the lost files it did not come
  // to stay unlisted for the same reason, and are told so.
  bool listFailed = false;
  filelist::ListAppender appender(*run.dos, area);
  const std::string listPath = support::ExpandPath(*run.dos, area.ListPath());
  const std::string listName = listPath.substr(listPath.find_last_of('\\') + 1);
  for (const platform::DirEntry& entry : run.dos->FindEntries(area.areaDir + "*.*", platform::kAttrAll)) {
    // Between entries every append is complete with its header, so a signal may end the run here.
    platform::CheckSignals();
    if (entry.name == "." || entry.name == "..") continue;
    if (entry.sizeBytes <= 0) {
      // An empty upload stays unlisted, and says so, unless the list or MORVELAN.EXT names it.
      std::string name = entry.name;
      if (name.find('.') == std::string::npos) name += '.';
      if ((entry.attributes & (platform::kAttrDirectory | platform::kAttrVolume)) == 0 &&
          !listed.IsListed(name) && !exclusions.Excludes(support::ToUpper(name)))
        events.EntryLeft(name, "empty");
      continue;
    }
    if (entry.attributes == platform::kAttrDirectory || entry.attributes == platform::kAttrVolume) continue;
    if (!listFailed) events.Checked();

    std::string name = entry.name;
    if (name.find('.') == std::string::npos) name += '.';
    if (listed.IsListed(name)) continue;
    if (exclusions.Excludes(support::ToUpper(name))) continue;
    if (listFailed) {
      events.EntryLeft(name, "list-failed");
      continue;
    }
    // An upload still coming in would be listed with the size it has so far, for good. The list
    // itself (it lies in its area as often as not) is asked about closed, as any program but this
    // one would leave it: open here for writing, it would pass for an upload being written.
    const std::string path = area.areaDir + name;
    if (support::ToUpper(name) == listName && support::ExpandPath(*run.dos, path) == listPath)
      appender.Close();
    switch (run.dos->ActivityOf(path, run.minAgeSeconds)) {
      case platform::FileActivity::kBeingWritten:
        events.EntryLeft(name, "being-written");
        continue;
      case platform::FileActivity::kChangedRecently:
        events.EntryLeft(name, "changed-recently");
        continue;
      case platform::FileActivity::kAtRest:
        break;
    }

    platform::Cause cause;
    if (!appender.Append(NewRecord(run, name, entry.sizeBytes), cause)) {
      events.Failed(support::Failure::kList, "Error reading the .DIR file list.", name, cause);
      events.EntryLeft(name, "list-failed");
      listFailed = true;
      continue;
    }
    // Told only once the record is on disk, so a failed append is never reported as added.
    added = true;
    events.Appended(name);
  }

  appender.Close();
  listed.Free();
  if (listFailed) return;
  const bool fill = run.fill && listed.HasPlaceholder();
  const bool describing = added || fill;
  events.ScanEnded();
  if (describing) {
    if (run.config.useDiz) describe::ImportDizDescriptions(run, area);
    describe::ImportFbbsDescriptions(run, area);
  }
}

}  // namespace lostfiles
