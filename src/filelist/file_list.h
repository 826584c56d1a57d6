#pragma once
// An area's file list, DirBase + ".DIR": fixed 147-byte records. Record 0 is the header, whose
// Blocks holds the number of file records; records 1.. describe one file each.
//
//   offset size field        content
//        0   13 FileName     length byte + 12: NNNNNNNN.EEE (support::PadFileName)
//       13   79 Description  length byte + 78; "." marks a file without a description
//       92    2 Reserved92   word, 0
//       94    1 Reserved94   byte, 0
//       95    2 Blocks       size in 128-byte blocks; in record 0 the file-record count
//       97   37 Uploader     length byte + 36
//      134    9 DateText     length byte + 8: MM/DD/YY
//      143    2 DayNumber    days since 1 January 1985
//      145    1 Reserved145  byte, 0
//      146    1 Reserved146  byte, 0
// Words are little-endian. Bytes after a text's last character are not part of its value and are
// kept as read when a record is written back.
//
// No list is held open between operations: every operation opens, works and closes. The one
// exception is the scan's appends (ListAppender), which keep the list open from one append to the
// next only while the host can tell that a fresh open would meet the same file, as it was left.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_services.h"
#include "support/area.h"
#include "support/run_state.h"

namespace filelist {

inline constexpr std::size_t kRecordSizeBytes = 147;

class FileListRecord {
 public:
  // All zero bytes: a new record before its fields are set, or a header before its count.
  FileListRecord();
  static FileListRecord Decode(std::span<const uint8_t, kRecordSizeBytes> bytes);
  const std::array<uint8_t, kRecordSizeBytes>& Encode() const { return bytes_; }

  std::string FileName() const;
  std::string Description() const;
  uint16_t Blocks() const;
  std::string Uploader() const;
  std::string DateText() const;
  uint16_t DayNumber() const;

  // Each setter writes the length byte and the characters, cut to the field's width, and leaves
  // the field's bytes after the text as they were.
  void SetFileName(std::string_view text);
  void SetDescription(std::string_view text);
  void SetBlocks(uint16_t blocks);
  void SetUploader(std::string_view text);
  void SetDateText(std::string_view text);
  void SetDayNumber(uint16_t day);

 private:
  std::array<uint8_t, kRecordSizeBytes> bytes_;
};

// Opens the area's DirBase + ".DIR" read-write, deny-none, never creating it.
platform::OpenResult OpenFileList(platform::DosServices& dos, const support::Area& area);
// Whole records in the file, header included (length div 147).
int64_t RecordCount(platform::RecordFile& file);
// Record index of an open list; a read that meets fewer than 147 bytes ends the run (100).
FileListRecord ReadRecord(platform::RecordFile& file, int64_t index);

// The records of an open list, many to a read (up to kRecordsPerRead): the one way a walk reads
// them. A record is given from the read that held it, or else read now with the ones after it, up
// to the limit and to where the file ends as that read finds it: so a record another program
// appends meanwhile is read too, and one it rewrites is seen as it was at that read. A read that
// meets only part of a record at the end (an append caught half-way) gives it a moment to be whole,
// then ends the run (100).
class RecordReader {
 public:
  static constexpr int64_t kRecordsPerRead = 256;
  // Records 0 .. limit - 1 at most.
  RecordReader(platform::RecordFile& file, int64_t limit) : file_(file), limit_(limit) {}
  // Record index into record; false where the file ends before it, or at the limit.
  bool Read(int64_t index, FileListRecord& record);
  // Drops what was read, so that every record is read from the file again: after a wait in which
  // another program may have written. The next record is read alone (another wait may follow it,
  // as in a run of archives); the one after it starts a new read of many.
  void Forget() {
    count_ = 0;
    alone_ = true;
  }

 private:
  bool ReadAlone(int64_t index, FileListRecord& record);

  platform::RecordFile& file_;
  const int64_t limit_;
  std::vector<uint8_t> bytes_;
  int64_t first_ = 0;  // the index of the first record held
  int64_t count_ = 0;  // records held
  bool alone_ = false;  // the next record is read by itself
};

// The in-place pass over an open list: reads record 0, 1, ... while the position is before the
// end in bytes and the index is not greater than the count taken at the start; when rule changes
// the record (returns true) it is written back at its place, and then told to written. A short
// read ends the run (100); a list that ends in a fragment does so before any record is written.
// False when the walk stopped, that record unwritten, because the open list has no name left
// (RecordFile::Unlinked: another program renamed a new list over it, or deleted it).
// The records are read many at a time (RecordReader). mayWait names the records on which the rule
// may wait long (an archiver at work): the records after such a one are read afresh, so that
// what another program wrote to them meanwhile is seen, as by a walk that reads each record just
// before its rule. Without it the rule is taken never to wait.
bool WalkInPlace(platform::RecordFile& file, const std::function<bool(FileListRecord&)>& rule,
                 const std::function<void(const FileListRecord&)>& written = {},
                 const std::function<bool(const FileListRecord&)>& mayWait = {});
// Why, for the failure a pass tells when WalkInPlace stopped so.
platform::Cause ListReplaced();

// Reads records 0 .. the count taken at the start, many at a time, for a walk that only looks.
// Short reads end the run (100), a list that ends in a fragment as WalkInPlace does.
void ReadEachRecord(platform::RecordFile& file, const std::function<void(const FileListRecord&)>& look);

// Writes record after the last one, as reading the list to its end and writing there would. A
// list of zero length, or one that ends in a fragment, ends the run (100) before anything is
// written; a write that fails part-way is cut back to the old length and ends the run (101).
void AppendRecord(platform::RecordFile& file, const FileListRecord& record);

// Record 0 of an open list := all zeros but Blocks = RecordCount - 1 (65535 at most); a list
// without even a header is left as it is.
void WriteHeader(platform::RecordFile& file);

// The scan's appends to one area's list, each whole with its header before the next. Between two
// appends the list stays open while the host shows it as this process left it
// (RecordFile::StillAsLeft); after any other change (a list replaced, moved, made read-only or
// appended to by another program) it is opened afresh, checked as every open is.
class ListAppender {
 public:
  ListAppender(platform::DosServices& dos, const support::Area& area) : dos_(dos), area_(area) {}
  // AppendRecord and WriteHeader. False, with why, when the list could not be opened; an I/O
  // error ends the run.
  bool Append(const FileListRecord& record, platform::Cause& cause);
  // Closes the list if it is open; a failed close ends the run.
  void Close();

 private:
  platform::DosServices& dos_;
  const support::Area& area_;
  std::unique_ptr<platform::RecordFile> file_;
};

// WriteHeader on DirBase + ".DIR", opened and closed again. When the list cannot be opened, the
// failure "Error reading " DirBase ".DIR - " and the open's code.
void RewriteHeader(const support::RunState& run, const support::Area& area);

}  // namespace filelist
