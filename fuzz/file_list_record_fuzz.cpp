// The .DIR record codec and the list operations on arbitrary record bytes: a record read and
// written back is the same bytes, a setter touches only its own field, and the in-place pass,
// the append and the header rewrite change nothing but what they are meant to.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "filelist/file_list.h"
#include "fuzz_check.h"
#include "support/run_state.h"
#include "testing/fake_dos.h"

namespace {

using filelist::FileListRecord;
using filelist::kRecordSizeBytes;
using fuzzing::Visible;

struct Field {
  std::size_t offset;
  std::size_t width;
};
constexpr std::array<Field, 4> kTextFields{{{0, 12}, {13, 78}, {97, 36}, {134, 8}}};

std::string TextOf(const FileListRecord& record, std::size_t field) {
  switch (field) {
    case 0:
      return record.FileName();
    case 1:
      return record.Description();
    case 2:
      return record.Uploader();
    default:
      return record.DateText();
  }
}

void SetText(FileListRecord& record, std::size_t field, std::string_view text) {
  switch (field) {
    case 0:
      record.SetFileName(text);
      break;
    case 1:
      record.SetDescription(text);
      break;
    case 2:
      record.SetUploader(text);
      break;
    default:
      record.SetDateText(text);
      break;
  }
}

std::string BytesOf(const FileListRecord& record) {
  return std::string(record.Encode().begin(), record.Encode().end());
}

FileListRecord RecordOf(std::string_view bytes) {
  std::array<uint8_t, kRecordSizeBytes> raw{};
  std::copy_n(bytes.begin(), kRecordSizeBytes, raw.begin());
  return FileListRecord::Decode(raw);
}

uint16_t WordAt(std::string_view bytes, std::size_t offset) {
  return static_cast<uint16_t>(static_cast<uint8_t>(bytes[offset]) |
                               (static_cast<uint8_t>(bytes[offset + 1]) << 8));
}

void CheckCodec(FuzzedDataProvider& input, const std::string& bytes) {
  const FileListRecord record = RecordOf(bytes);
  FUZZ_CHECK(BytesOf(record) == bytes, "the round trip changed " + Visible(bytes));
  for (std::size_t field = 0; field < kTextFields.size(); ++field) {
    const Field f = kTextFields[field];
    const std::string text = TextOf(record, field);
    const std::size_t length = std::min<std::size_t>(static_cast<uint8_t>(bytes[f.offset]), f.width);
    FUZZ_CHECK(text == bytes.substr(f.offset + 1, length), "field " + std::to_string(field));
  }
  FUZZ_CHECK(record.Blocks() == WordAt(bytes, 95) && record.DayNumber() == WordAt(bytes, 143));

  FileListRecord changed = record;
  const std::size_t field = input.ConsumeIntegralInRange<std::size_t>(0, kTextFields.size() - 1);
  const std::string text = input.ConsumeRandomLengthString(100);
  SetText(changed, field, text);
  const Field f = kTextFields[field];
  FUZZ_CHECK(TextOf(changed, field) == text.substr(0, f.width),
             "field " + std::to_string(field) + " " + Visible(text));
  const std::string after = BytesOf(changed);
  const std::size_t written = 1 + std::min(text.size(), f.width);
  for (std::size_t i = 0; i < kRecordSizeBytes; ++i)
    if (i < f.offset || i >= f.offset + written)
      FUZZ_CHECK(after[i] == bytes[i],
                 "field " + std::to_string(field) + " changed byte " + std::to_string(i));
  const auto blocks = input.ConsumeIntegral<uint16_t>();
  const auto day = input.ConsumeIntegral<uint16_t>();
  changed.SetBlocks(blocks);
  changed.SetDayNumber(day);
  FUZZ_CHECK(changed.Blocks() == blocks && changed.DayNumber() == day &&
             TextOf(changed, field) == text.substr(0, f.width));
}

void CheckList(FuzzedDataProvider& input, std::string list) {
  list.resize(list.size() / kRecordSizeBytes * kRecordSizeBytes);
  if (list.empty()) return;  // a list without a header ends the run by design (error 100)
  const std::size_t count = list.size() / kRecordSizeBytes;
  testing_support::FakeDos dos;
  support::RunState run;
  support::Area area;
  run.dos = &dos;
  area.dirBase = "C:\\FILES\\NEW";
  const std::string path = "C:\\FILES\\NEW.DIR";
  dos.AddFile(path, list);

  // A pass that changes nothing writes back the same bytes, and sees every record in order.
  const std::size_t rewrite = input.ConsumeIntegralInRange<std::size_t>(0, count);
  const std::string description = input.ConsumeRandomLengthString(90);
  std::size_t seen = 0;
  {
    auto opened = filelist::OpenFileList(dos, area);
    FUZZ_CHECK(opened.file && filelist::RecordCount(*opened.file) == static_cast<int64_t>(count));
    filelist::WalkInPlace(*opened.file, [&](FileListRecord& record) {
      FUZZ_CHECK(BytesOf(record) == list.substr(seen * kRecordSizeBytes, kRecordSizeBytes),
                 "record " + std::to_string(seen));
      const bool change = seen++ == rewrite;
      if (change) record.SetDescription(description);
      return change;
    });
    opened.file->Close();
  }
  FUZZ_CHECK(seen == count, std::to_string(seen) + " of " + std::to_string(count) + " records walked");
  std::string expected = list;
  if (rewrite < count) {
    FileListRecord changed = RecordOf(list.substr(rewrite * kRecordSizeBytes));
    changed.SetDescription(description);
    expected.replace(rewrite * kRecordSizeBytes, kRecordSizeBytes, BytesOf(changed));
  }
  FUZZ_CHECK(dos.files[path] == expected, "the pass changed a record it was not meant to");

  // An append adds exactly one record at the end; the header then counts the file records and
  // is all zeros but its count.
  FileListRecord added;
  added.SetFileName(input.ConsumeRandomLengthString(20));
  {
    auto opened = filelist::OpenFileList(dos, area);
    filelist::AppendRecord(*opened.file, added);
    opened.file->Close();
  }
  expected += BytesOf(added);
  FUZZ_CHECK(dos.files[path] == expected, "the append changed the list's old bytes");
  filelist::RewriteHeader(run, area);
  FileListRecord header;
  header.SetBlocks(static_cast<uint16_t>(count));
  expected.replace(0, kRecordSizeBytes, BytesOf(header));
  FUZZ_CHECK(dos.files[path] == expected, "the header rewrite changed more than record 0");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string record = input.ConsumeBytesAsString(kRecordSizeBytes);
  if (record.size() < kRecordSizeBytes) return 0;
  CheckCodec(input, record);
  const auto listBytes = input.ConsumeIntegralInRange<std::size_t>(0, 40 * kRecordSizeBytes);
  CheckList(input, record + input.ConsumeBytesAsString(listBytes));
  return 0;
}
