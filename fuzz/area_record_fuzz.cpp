// FBOARDS.DAT on arbitrary bytes: each area record decodes within its fields, and the area table
// takes exactly the usable areas, each entry within its lengths.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "driver/area_record.h"
#include "driver/area_table.h"
#include "fuzz_check.h"
#include "support/run_state.h"
#include "testing/fake_dos.h"

namespace {

using driver::AreaRecord;
using driver::kAreaRecordSizeBytes;
using fuzzing::Visible;

AreaRecord RecordAt(std::string_view database, std::size_t index) {
  std::array<uint8_t, kAreaRecordSizeBytes> raw{};
  std::copy_n(database.begin() + static_cast<std::ptrdiff_t>(index * kAreaRecordSizeBytes),
              kAreaRecordSizeBytes, raw.begin());
  return AreaRecord::Decode(raw);
}

void CheckRecord(std::string_view bytes, const AreaRecord& record) {
  struct Text {
    const std::string& value;
    std::size_t offset;
    std::size_t width;
  };
  for (const Text& text :
       {Text{record.areaName, 0, 39}, Text{record.listBaseName, 40, 8}, Text{record.areaPath, 49, 77}}) {
    const std::size_t length = std::min<std::size_t>(static_cast<uint8_t>(bytes[text.offset]), text.width);
    FUZZ_CHECK(text.value == bytes.substr(text.offset + 1, length),
               "text at offset " + std::to_string(text.offset));
  }
  FUZZ_CHECK(record.areaFlags == static_cast<uint8_t>(bytes[127]));
}

bool Usable(const AreaRecord& record, const std::array<int32_t, 27>& freeBytes) {
  if (record.areaFlags & driver::kAreaPassedOver) return false;
  if (record.areaPath.empty()) return false;
  char letter = record.areaPath[0];
  if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 32);
  const int drive = static_cast<uint8_t>(letter) - '@';
  return drive >= 0 && drive <= 26 && freeBytes[static_cast<std::size_t>(drive)] > 0;
}

void CheckEntry(const driver::AreaEntry& entry) {
  FUZZ_CHECK(!entry.dirBase.empty() && entry.dirBase.size() <= 35, Visible(entry.dirBase));
  FUZZ_CHECK(entry.title.size() <= 26 && entry.title.find_first_of("^\x03") == std::string::npos,
             Visible(entry.title));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  testing_support::FakeDos dos;
  std::array<int32_t, 27> freeBytes{};
  freeBytes.fill(-1);
  // Drives 0 (current) .. 26 with some free space, none, or no mount.
  const auto mounted = input.ConsumeIntegral<uint32_t>();
  for (int drive = 0; drive <= 26; ++drive) {
    if (mounted & (1u << drive)) {
      freeBytes[static_cast<std::size_t>(drive)] = (mounted >> 27) & 1 ? 0 : 1 << 20;
      dos.freeSpace[drive] = freeBytes[static_cast<std::size_t>(drive)];
    }
  }
  support::RunState run;
  run.dos = &dos;
  run.config.fboardsDir = "C:\\BBS\\";
  run.areaArgument = input.ConsumeBool() ? 0 : input.ConsumeIntegralInRange<int32_t>(-2, 60);
  std::string database = input.ConsumeRemainingBytesAsString();
  // A short last record ends the run with error 100 by design; feed whole records only.
  database.resize(database.size() / kAreaRecordSizeBytes * kAreaRecordSizeBytes);
  dos.AddFile("C:\\BBS\\FBOARDS.DAT", database);
  const std::size_t count = database.size() / kAreaRecordSizeBytes;

  std::size_t usable = 0;
  for (std::size_t index = 0; index < count; ++index) {
    const AreaRecord record = RecordAt(database, index);
    CheckRecord(std::string_view(database).substr(index * kAreaRecordSizeBytes, kAreaRecordSizeBytes),
                record);
    if (Usable(record, freeBytes)) ++usable;
  }

  driver::AreaTable table;
  const driver::Selection selection = driver::SelectAreas(run, table);
  if (run.areaArgument == 0) {
    FUZZ_CHECK(selection == driver::Selection::kSelected);
    FUZZ_CHECK(
        table.AreaCount() == static_cast<int>(std::min<std::size_t>(usable, driver::AreaTable::kCapacity)),
        std::to_string(table.AreaCount()) + " areas taken of " + std::to_string(usable) + " usable");
    for (int position = 1; position <= table.AreaCount(); ++position) CheckEntry(table.At(position));
  } else if (run.areaArgument < 1 || static_cast<std::size_t>(run.areaArgument) > count) {
    FUZZ_CHECK(selection == driver::Selection::kAreaOutOfRange);
  } else {
    FUZZ_CHECK(selection == driver::Selection::kSelected && table.AreaCount() == 1);
    const bool takes = Usable(RecordAt(database, static_cast<std::size_t>(run.areaArgument - 1)), freeBytes);
    FUZZ_CHECK(table.At(1).dirBase.empty() != takes, "the named area taken or not against its record");
    if (takes) CheckEntry(table.At(1));
  }
  // The database is only ever read.
  FUZZ_CHECK(dos.files["C:\\BBS\\FBOARDS.DAT"] == database);
  driver::ReleaseAreaTable(table);
  return 0;
}
