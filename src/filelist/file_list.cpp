#include "filelist/file_list.h"

#include <algorithm>
#include <cassert>
#include <utility>
#include <vector>

#include "support/run_events.h"
#include "support/text.h"

namespace filelist {
namespace {

// A text is stored as a length byte at the offset and then room for width characters, so it takes
// width + 1 bytes.
struct TextField {
  std::size_t offset;
  std::size_t width;  // characters after the length byte
};

constexpr TextField kFileName{0, 12};
constexpr TextField kDescription{13, 78};
constexpr TextField kUploader{97, 36};
constexpr TextField kDateText{134, 8};
constexpr std::size_t kBlocksOffset = 95;
constexpr std::size_t kDayNumberOffset = 143;

// These keep the offsets in step with the widths: the description ends before byte 92, and the
// uploader (97 + 1 + 36 = 134) and the date (134 + 1 + 8 = 143) run right up to the next field.
static_assert(kDescription.offset + 1 + kDescription.width == 92);
static_assert(kUploader.offset + 1 + kUploader.width == kDateText.offset);
static_assert(kDateText.offset + 1 + kDateText.width == kDayNumberOffset);

constexpr int64_t kMaxHeaderCount = 65535;

std::string ReadText(const std::array<uint8_t, kRecordSizeBytes>& bytes, TextField field) {
  // A length byte beyond the field's width (a damaged record) reads as the whole field.
  const std::size_t length = std::min<std::size_t>(bytes[field.offset], field.width);
  const auto* first = bytes.data() + field.offset + 1;
  return std::string(first, first + length);
}

// Text beyond the width is cut off. Bytes after a shorter text keep their old content: XY written
// over ABCDEF leaves CDEF behind a length of 2, and ReadText stops at the length.
void WriteText(std::array<uint8_t, kRecordSizeBytes>& bytes, TextField field, std::string_view text) {
  const std::size_t length = std::min(text.size(), field.width);
  bytes[field.offset] = static_cast<uint8_t>(length);
  std::copy_n(text.begin(), length, bytes.begin() + static_cast<std::ptrdiff_t>(field.offset + 1));
}

// The low byte comes first: 0x34 0x12 reads as 0x1234.
uint16_t ReadWord(const std::array<uint8_t, kRecordSizeBytes>& bytes, std::size_t offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

void WriteWord(std::array<uint8_t, kRecordSizeBytes>& bytes, std::size_t offset, uint16_t value) {
  bytes[offset] = static_cast<uint8_t>(value & 0xFF);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

int64_t OffsetOf(int64_t index) { return index * static_cast<int64_t>(kRecordSizeBytes); }

}  // namespace

// Zero bytes make a valid blank record: texts of length 0 and numbers of 0.
FileListRecord::FileListRecord() { bytes_.fill(0); }

FileListRecord FileListRecord::Decode(std::span<const uint8_t, kRecordSizeBytes> bytes) {
  FileListRecord record;
  std::copy(bytes.begin(), bytes.end(), record.bytes_.begin());
  return record;
}

std::string FileListRecord::FileName() const { return ReadText(bytes_, kFileName); }
std::string FileListRecord::Description() const { return ReadText(bytes_, kDescription); }
uint16_t FileListRecord::Blocks() const { return ReadWord(bytes_, kBlocksOffset); }
std::string FileListRecord::Uploader() const { return ReadText(bytes_, kUploader); }
std::string FileListRecord::DateText() const { return ReadText(bytes_, kDateText); }
uint16_t FileListRecord::DayNumber() const { return ReadWord(bytes_, kDayNumberOffset); }

void FileListRecord::SetFileName(std::string_view text) { WriteText(bytes_, kFileName, text); }
void FileListRecord::SetDescription(std::string_view text) { WriteText(bytes_, kDescription, text); }
void FileListRecord::SetBlocks(uint16_t blocks) { WriteWord(bytes_, kBlocksOffset, blocks); }
void FileListRecord::SetUploader(std::string_view text) { WriteText(bytes_, kUploader, text); }
void FileListRecord::SetDateText(std::string_view text) { WriteText(bytes_, kDateText, text); }
void FileListRecord::SetDayNumber(uint16_t day) { WriteWord(bytes_, kDayNumberOffset, day); }

platform::OpenResult OpenFileList(platform::DosServices& dos, const support::Area& area) {
  return dos.OpenRecordFile(area.ListPath());
}

// The header is counted too. The division drops an incomplete record at the end, so callers that
// care compare the size with OffsetOf of the count.
int64_t RecordCount(platform::RecordFile& file) { return file.SizeBytes() / OffsetOf(1); }

FileListRecord ReadRecord(platform::RecordFile& file, int64_t index) {
  std::array<uint8_t, kRecordSizeBytes> bytes;
  file.ReadAt(OffsetOf(index), bytes);
  return FileListRecord::Decode(bytes);
}

namespace {

void CheckWholeRecords(platform::RecordFile& file) {
  const int64_t sizeBytes = file.SizeBytes();
  const int64_t count = sizeBytes / OffsetOf(1);
  // Reading to the end would meet the fragment after the last whole record (or record 0 of an
  // empty list) as a short read; meet it first, so the run ends before anything is written.
  if (count == 0 || sizeBytes != OffsetOf(count)) ReadRecord(file, count);
}

}  // namespace

bool RecordReader::Read(int64_t index, FileListRecord& record) {
  if (index < 0 || index >= limit_) return false;
  if (index >= first_ && index < first_ + count_) {
    record = FileListRecord::Decode(std::span<const uint8_t, kRecordSizeBytes>(
        bytes_.data() + static_cast<std::size_t>(OffsetOf(index - first_)), kRecordSizeBytes));
    return true;
  }
  if (std::exchange(alone_, false)) return ReadAlone(index, record);
  const int64_t sizeBytes = file_.SizeBytes();
  if (sizeBytes <= OffsetOf(index)) return false;
  const int64_t whole = sizeBytes / OffsetOf(1) - index;
  // Only part of a record: read by itself, it is waited for, or ends the run, as the host has it.
  if (whole == 0) return ReadAlone(index, record);
  count_ = std::min({kRecordsPerRead, limit_ - index, whole});
  first_ = index;
  bytes_.resize(static_cast<std::size_t>(OffsetOf(count_)));
  file_.ReadAt(OffsetOf(index), bytes_);
  return Read(index, record);
}

bool RecordReader::ReadAlone(int64_t index, FileListRecord& record) {
  count_ = 0;
  std::array<uint8_t, kRecordSizeBytes> bytes;
  if (!file_.ReadAtIfAny(OffsetOf(index), bytes)) return false;
  record = FileListRecord::Decode(bytes);
  return true;
}

bool WalkInPlace(platform::RecordFile& file, const std::function<bool(FileListRecord&)>& rule,
                 const std::function<void(const FileListRecord&)>& written,
                 const std::function<bool(const FileListRecord&)>& mayWait) {
  const int64_t count = RecordCount(file);
  if (file.SizeBytes() != OffsetOf(count)) ReadRecord(file, count);
  // The bound lets the pass read one record past the count it started with, when another
  // program appended one meanwhile. The walk ends where the file does, as the records are read.
  RecordReader reader(file, count + 1);
  FileListRecord record;
  for (int64_t index = 0; reader.Read(index, record); ++index) {
    const bool waits = mayWait && mayWait(record);
    const bool changed = rule(record);
    if (waits) reader.Forget();
    if (!changed) continue;
    // A rule may take long (an archiver at work), and a list renamed over meanwhile would take
    // this and every later write into a file no one sees again.
    if (file.Unlinked()) return false;
    file.WriteAt(OffsetOf(index), record.Encode());
    if (written) written(record);
  }
  return true;
}

platform::Cause ListReplaced() {
  return {"replaced", "the list was replaced or deleted by another program while the pass was at work"};
}

void ReadEachRecord(platform::RecordFile& file, const std::function<void(const FileListRecord&)>& look) {
  const int64_t count = RecordCount(file);
  if (file.SizeBytes() != OffsetOf(count)) ReadRecord(file, count);
  RecordReader reader(file, count);
  FileListRecord record;
  for (int64_t index = 0; index < count; ++index) {
    // A list shortened meanwhile: the short read it is when the record is read alone.
    if (!reader.Read(index, record)) record = ReadRecord(file, index);
    look(record);
  }
}

void AppendRecord(platform::RecordFile& file, const FileListRecord& record) {
  CheckWholeRecords(file);
  file.Append(record.Encode());
}

bool ListAppender::Append(const FileListRecord& record, platform::Cause& cause) {
  if (file_ && !file_->StillAsLeft()) Close();
  if (!file_) {
    platform::OpenResult opened = OpenFileList(dos_, area_);
    if (!opened.file) {
      cause = opened.cause;
      return false;
    }
    file_ = std::move(opened.file);
  }
  CheckWholeRecords(*file_);
  // Where the record ends unless another program appends meanwhile, which the look at the list
  // as it is left sees.
  const int64_t end = file_->SizeBytes() + OffsetOf(1);
  file_->AppendAtEnd(record.Encode());
  // The header is rewritten through the append's own open rather than by a second open: the bytes
  // are the same, and a list out of reach a moment later is met by the next append's check. It
  // counts the records up to the one just written, and once more the list as it is left when
  // another program appended meanwhile.
  FileListRecord header;
  header.SetBlocks(static_cast<uint16_t>(std::min(end / OffsetOf(1) - 1, kMaxHeaderCount)));
  file_->WriteAt(0, header.Encode());
  file_->MarkAsLeft();
  if (file_->SizeBytes() != end) {
    WriteHeader(*file_);
    file_->MarkAsLeft();
  }
  return true;
}

void ListAppender::Close() {
  if (!file_) return;
  std::unique_ptr<platform::RecordFile> file = std::move(file_);
  file->Close();
}

void RewriteHeader(const support::RunState& run, const support::Area& area) {
  assert(run.dos != nullptr);
  platform::OpenResult opened = OpenFileList(*run.dos, area);
  if (!opened.file) {
    const std::string text =
        "Error reading " + area.ListPath() + " - " + support::NumberText(opened.errorCode);
    run.Tell().Failed(support::Failure::kHeader, text, {}, opened.cause);
    return;
  }
  WriteHeader(*opened.file);
  opened.file->Close();
}

void WriteHeader(platform::RecordFile& file) {
  // The header does not count itself: a file of 4 records holds 3 entries.
  const int64_t count = RecordCount(file) - 1;
  // A list without even a header has nothing to count; it is left as it is.
  if (count < 0) return;
  // Starts from a blank record, so whatever else record 0 held is replaced by zeros.
  FileListRecord header;
  // The count has to fit a 16-bit word. With 70000 entries the header says 65535; the cast alone
  // would make it 4464.
  header.SetBlocks(static_cast<uint16_t>(std::min(count, kMaxHeaderCount)));
  file.WriteAt(0, header.Encode());
}

}  // namespace filelist
