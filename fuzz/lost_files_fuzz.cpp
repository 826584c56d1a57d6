// The lost-file scan on an arbitrary area: a list of arbitrary whole records, files with
// arbitrary 8.3 names and sizes, and an arbitrary MORVELAN.EXT. No record that was there is
// changed but the header, which counts the records; each lost file gets one record and every
// other file none; a second scan adds nothing.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <set>
#include <string>

#include "filelist/file_list.h"
#include "fuzz_check.h"
#include "lostfiles/exclusion_list.h"
#include "lostfiles/lost_file_scan.h"
#include "platform/dos_names.h"
#include "support/run_state.h"
#include "support/text.h"
#include "testing/fake_dos.h"
#include "testing/recorded_events.h"

namespace {

using filelist::FileListRecord;
using filelist::kRecordSizeBytes;
using fuzzing::Visible;

std::string Key(std::string_view name) { return support::ToUpper(support::RemoveSpaces(name)); }

FileListRecord RecordAt(std::string_view list, std::size_t index) {
  std::array<uint8_t, kRecordSizeBytes> raw{};
  std::copy_n(list.begin() + static_cast<std::ptrdiff_t>(index * kRecordSizeBytes), kRecordSizeBytes,
              raw.begin());
  return FileListRecord::Decode(raw);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  testing_support::FakeDos dos;
  testing_support::RecordedEvents events;
  support::RunState run;
  support::Area area;
  run.dos = &dos;
  run.events = &events;
  run.programDir = "C:\\BBS\\";
  area.dirBase = "C:\\LISTS\\NEW";
  area.areaDir = "C:\\FILES\\";
  area.title = "New files";
  run.config.sysopName = input.ConsumeRandomLengthString(90);
  const std::string listPath = "C:\\LISTS\\NEW.DIR";

  dos.AddFile("C:\\BBS\\MORVELAN.EXT", input.ConsumeRandomLengthString(200));
  // Files of the area, named as a directory search gives them; some named as a record is.
  std::string list =
      input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(1, 20) * kRecordSizeBytes);
  list.resize(list.size() / kRecordSizeBytes * kRecordSizeBytes);
  // A list without even a header ends the run by design (error 100).
  if (list.empty()) return 0;
  std::set<std::string> files;
  while (input.remaining_bytes() > 0 && files.size() < 20) {
    std::string name =
        input.ConsumeBool() && list.size() > kRecordSizeBytes
            ? support::RemoveSpaces(
                  RecordAt(list, 1 + input.ConsumeIntegral<uint8_t>() % (list.size() / kRecordSizeBytes - 1))
                      .FileName())
            : input.ConsumeRandomLengthString(12);
    name = platform::DosUpper(name);
    if (!platform::IsDosName(name)) continue;
    const auto sizeBytes = input.ConsumeIntegralInRange<int32_t>(-1, 20'000'000);
    std::string bytes(static_cast<std::size_t>(std::max(sizeBytes, 0) % 4096), 'x');
    dos.AddFile("C:\\FILES\\" + name, bytes);
    platform::DirEntry entry{name, platform::kAttrArchive, sizeBytes};
    dos.searchEntries["C:\\FILES\\" + name] = entry;
    files.insert(name);
  }
  dos.AddFile(listPath, list);

  std::set<std::string> listed;
  for (std::size_t index = 1; index < list.size() / kRecordSizeBytes; ++index)
    listed.insert(Key(RecordAt(list, index).FileName()));
  std::set<std::string> lost;
  for (const auto& [path, entry] : dos.searchEntries) {
    std::string name = entry.name;
    if (name.find('.') == std::string::npos) name += '.';
    if (entry.sizeBytes > 0 && !listed.contains(Key(name)) && !lostfiles::IsExcluded(run, name))
      lost.insert(Key(name));
  }

  lostfiles::ScanLostFiles(run, area);
  const std::string after = dos.files[listPath];
  FUZZ_CHECK(after.size() % kRecordSizeBytes == 0 && after.size() >= list.size(),
             "the list is not whole records");
  const std::size_t count = after.size() / kRecordSizeBytes;
  FUZZ_CHECK(count - list.size() / kRecordSizeBytes == lost.size(),
             std::to_string(count - list.size() / kRecordSizeBytes) + " added of " +
                 std::to_string(lost.size()) + " lost");
  FUZZ_CHECK(events.Starting("appended").size() == lost.size(), "an append told or not as it was");
  FUZZ_CHECK(after.compare(kRecordSizeBytes, list.size() - kRecordSizeBytes, list, kRecordSizeBytes) == 0,
             "a record that was there changed");
  if (lost.empty()) {
    FUZZ_CHECK(after == list, "the list changed without a lost file");
  } else {
    FileListRecord header;
    header.SetBlocks(static_cast<uint16_t>(std::min<std::size_t>(count - 1, 65535)));
    FUZZ_CHECK(
        after.compare(0, kRecordSizeBytes, std::string(header.Encode().begin(), header.Encode().end())) == 0,
        "the header does not count the records");
  }
  std::set<std::string> added;
  for (std::size_t index = list.size() / kRecordSizeBytes; index < count; ++index) {
    const FileListRecord record = RecordAt(after, index);
    const std::string key = Key(record.FileName());
    FUZZ_CHECK(lost.contains(key) && added.insert(key).second, "added " + Visible(record.FileName()));
    FUZZ_CHECK(
        record.FileName().size() == 12 && record.Description() == "." && record.Blocks() >= 1 &&
            record.Uploader() == run.config.sysopName.substr(0, 36),
        Visible(std::string(RecordAt(after, index).Encode().begin(), RecordAt(after, index).Encode().end())));
  }

  // A second scan finds every file listed.
  events.lines.clear();
  lostfiles::ScanLostFiles(run, area);
  FUZZ_CHECK(events.Starting("appended").empty() && dos.files[listPath] == after,
             "a second scan added a record");
  return 0;
}
