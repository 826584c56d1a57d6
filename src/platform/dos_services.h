#pragma once
// The DOS services the program relies on, as one narrow seam. HostDos (host_dos.h) realises them
// on the host; tests of the logic above may use a fake (FakeDos, tests/testing/fake_dos.h).
//
// Paths are DOS paths ("D:\FILES\NEW\NEW.DIR"), bytes of code page 437. No call throws: a failure
// the run lives with is a result (an error code, nullopt, false); an I/O error on a file that
// opened ends the run through platform::RunTimeError (runtime.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_path_pair.h"

namespace platform {

// DOS error codes, as an open or a delete reports them.
inline constexpr int kErrFileNotFound = 2;
inline constexpr int kErrPathNotFound = 3;
inline constexpr int kErrAccessDenied = 5;
inline constexpr int kErrInvalidFormat = 11;

// Run-time error numbers (the exit code of a run that ends through RunTimeError).
inline constexpr int kRunTimeReadError = 100;
inline constexpr int kRunTimeWriteError = 101;
inline constexpr int kRunTimeFileNotOpen = 103;
inline constexpr int kRunTimeRangeError = 201;

// Attribute bits as a DOS directory search reports them.
inline constexpr uint8_t kAttrReadOnly = 0x01;
inline constexpr uint8_t kAttrHidden = 0x02;
inline constexpr uint8_t kAttrSystem = 0x04;
inline constexpr uint8_t kAttrVolume = 0x08;
inline constexpr uint8_t kAttrDirectory = 0x10;
inline constexpr uint8_t kAttrArchive = 0x20;
inline constexpr uint8_t kAttrAll = 0x3F;

struct DirEntry {
  std::string name;  // 8.3 name, upper case, no directory part
  uint8_t attributes = 0;
  int32_t sizeBytes = 0;  // 32-bit signed, as DOS keeps it
  // The host entry is a symbolic link (followed for the rest): whether it leaves the board's drives
  // is LinkLeavesTheDrives' to say. Never set where the services know of no links.
  bool hostLink = false;
};

struct Date {
  int year = 0;   // four digits
  int month = 0;  // 1..12
  int day = 0;    // 1..31
};

// A record file opened read-write with sharing mode deny-none (no locks). Every failure after the
// open ends the run through RunTimeError, with the file's DOS path and the byte offset:
// 100 for a failed or short read, 101 for a failed or short write.
class RecordFile {
 public:
  virtual ~RecordFile() = default;
  virtual const std::string& DosPath() const = 0;
  virtual int64_t SizeBytes() = 0;
  // Reads exactly data.size() bytes at offsetBytes; fewer is error 100. Bytes that stop part-way
  // are given a moment to be completed first (another program's append in progress).
  virtual void ReadAt(int64_t offsetBytes, std::span<uint8_t> data) = 0;
  // ReadAt, but false, with nothing read, where the file ends at offsetBytes.
  virtual bool ReadAtIfAny(int64_t offsetBytes, std::span<uint8_t> data) {
    if (offsetBytes >= SizeBytes()) return false;
    ReadAt(offsetBytes, data);
    return true;
  }
  virtual void WriteAt(int64_t offsetBytes, std::span<const uint8_t> data) = 0;
  // Writes at the file's true end at the moment of the write (another program may have appended
  // since the size was taken) and returns the offset it landed at. A failed or short write first
  // cuts the file back to the length it had just before the write, so no fragment is left, and
  // then ends the run with error 101.
  virtual int64_t Append(std::span<const uint8_t> data) = 0;
  // Append, for a caller that need not know where the data landed (it may cost a call less).
  virtual void AppendAtEnd(std::span<const uint8_t> data) { Append(data); }
  // A failed close ends the run; the destructor of an unclosed file closes it silently.
  virtual void Close() = 0;
  // Takes note of the file as this process leaves it after its writes, for StillAsLeft.
  virtual void MarkAsLeft() {}
  // Whether the name it was opened by still leads to this file, and nothing has changed it since
  // MarkAsLeft (no write, no change of mode or owner, not replaced or moved): then the open file
  // may stand for a fresh open of the name. False wherever that cannot be told cheaply and for
  // certain (a file never marked, a network file system, a name the host spells otherwise).
  virtual bool StillAsLeft() { return false; }
  // Whether the file has no name left (another program renamed a new file over it, or deleted
  // it): writes to it would then reach no one. False wherever that cannot be told.
  virtual bool Unlinked() { return false; }
};

// A file opened read-only and read in pieces, so that one whose size nothing bounds (an upload)
// is never held whole. A read error ends the run (100) with the file's DOS path and the offset.
class ReadOnlyFile {
 public:
  virtual ~ReadOnlyFile() = default;
  // Up to data.size() bytes from offsetBytes: fewer only at the end of the file, 0 past it.
  virtual std::size_t ReadAt(int64_t offsetBytes, std::span<char> data) = 0;
};

enum class LockResult {
  kLocked,    // held by this process from now to its end
  kHeld,      // another process holds it
  kNotFound,  // the path cannot be opened (missing, no drive, not a file or directory)
};

// Why an open failed, in words a sysop can act on: one reason word of the log and the host's own
// words for it ("Permission denied").
struct Cause {
  std::string reason;  // not-found, permission, read-only, not-a-record-file, no-drive, ...
  std::string words;
  bool Known() const { return !reason.empty(); }
};

struct OpenResult {
  OpenResult() = default;
  OpenResult(std::unique_ptr<RecordFile> opened, int code, Cause why = {})
      : file(std::move(opened)), errorCode(code), cause(std::move(why)) {}

  std::unique_ptr<RecordFile> file;  // null on failure
  int errorCode = 0;                 // DOS code when file is null
  Cause cause;                       // when file is null; empty where the services cannot tell
};

// Who holds a lock another run is waiting for.
struct LockHolder {
  int pid = 0;           // 0 when the host cannot tell
  bool stopped = false;  // stopped (Ctrl-Z, SIGSTOP): it will not end by itself
};
// Asked at once and then each time a wait for a lock looks again: true to go on waiting.
using LockWaiter = std::function<bool(const LockHolder& holder)>;

// A lost file that may not be whole yet.
enum class FileActivity {
  kAtRest,
  kBeingWritten,     // another process has it open for writing
  kChangedRecently,  // changed less than the given number of seconds ago
};

// What tells one version of a file from the next, for a reader that keeps what it read: a stamp
// taken before a read that is equal to one taken later means the file was not changed meanwhile.
struct FileStamp {
  bool exists = false;  // false: there is no such file (nothing else is set)
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t sizeBytes = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
  // Last changed long enough before the stamp was taken that any later change is sure to move
  // its times (a change within the same tick of the file system's clock would not). Only a
  // settled stamp may stand for the content read after it.
  bool settled = false;
  bool operator==(const FileStamp& other) const = default;
};

// A host entry that was given a DOS name.
struct Renamed {
  std::string oldName;                        // the host name it had
  std::string newName;                        // the DOS name it has now; empty for a file left with its name
  FileActivity left = FileActivity::kAtRest;  // why a file left with its name was left
};

class DosServices {
 public:
  virtual ~DosServices() = default;

  // Opens an existing file read-write, deny-none; never creates one.
  virtual OpenResult OpenRecordFile(std::string_view dosPath) = 0;
  // The whole content of a file opened read-only, or nullopt when it cannot be opened. A read
  // error after the open ends the run with error 100. Text-file line rules are in dos_text.h.
  virtual std::optional<std::string> ReadFileBytes(std::string_view dosPath) = 0;
  // The stamp of a regular file (links followed, as ReadFileBytes opens them), or of its absence;
  // nullopt when the services cannot tell, and the file is to be read again at every use. This
  // default cannot tell.
  virtual std::optional<FileStamp> StampOf(std::string_view dosPath);
  // StampOf, and the host path dosPath maps to as the stamp was taken (empty when its drive has no
  // mount), for a caller that hands the file to the host next (a program to start), so that the
  // path is not mapped twice in one step. This default asks StampOf and ToHostPath.
  virtual std::optional<FileStamp> StampWithHostPath(std::string_view dosPath, std::string& hostPath);
  // At most the first maxBytes of such a file, for one whose size nothing bounds (a file another
  // program made); the rest is never read, and a symbolic link at the name is not followed (no
  // file). This default reads the whole file and cuts it.
  virtual std::optional<std::string> ReadFileHead(std::string_view dosPath, std::size_t maxBytes);
  // Such a file opened to be read in pieces, or null when it cannot be opened. This default holds
  // the whole of ReadFileBytes in memory.
  virtual std::unique_ptr<ReadOnlyFile> OpenReadOnly(std::string_view dosPath);
  // Directory search: the entries that match dosPattern (its last component may hold DOS
  // wildcards * and ?) and that the attribute mask admits (plain files always; hidden, system,
  // volume and directory entries only when their bit is in the mask). Only valid 8.3 names,
  // upper-cased, in name order; "." and ".." are never returned.
  virtual std::vector<DirEntry> FindEntries(std::string_view dosPattern, uint8_t attrMask) = 0;
  // An exclusive lock on a file or a directory, for one run at a time: held to the end of the
  // process however it ends (the host releases it even after SIGKILL), never taken by a child.
  // With a waiter, a lock another process holds is waited for as long as the waiter says (kHeld
  // when it stops), and a signal noted meanwhile ends the run as at any safe point.
  virtual LockResult LockUntilExit(std::string_view dosPath, const LockWaiter& waiter) = 0;
  // 0 on success, else the DOS error code.
  virtual int DeleteFile(std::string_view dosPath) = 0;
  // Free bytes of a drive (0 the current drive, 1 A, 2 B, ...), capped at 2^31 - 1; -1 when the
  // drive has no mount.
  virtual int32_t FreeSpace(int drive) = 0;
  virtual Date Today() = 0;
  // An environment variable as the program sees it (PATH in DOS form); nullopt when unset.
  virtual std::optional<std::string> GetEnv(std::string_view name) = 0;
  // The current drive and directory, "C:\WORK\" (always ends in a backslash).
  virtual std::string CurrentDirectory() = 0;
  // The host path a DOS path maps to; nullopt when its drive has no mount.
  virtual std::optional<std::string> ToHostPath(std::string_view dosPath) = 0;
  // Whether the file may still be growing: open for writing elsewhere (where the host can tell),
  // or changed less than minAgeSeconds ago. This default knows of no other process.
  virtual FileActivity ActivityOf(std::string_view dosPath, int64_t minAgeSeconds);
  // Whether the name is a symbolic link that, resolved, leads to none of the board's drives (or
  // nowhere): a listing passes such a link over, and nothing is to be read through it either.
  // This default knows of no links.
  virtual bool LinkLeavesTheDrives(std::string_view dosPath);
  // Gives each regular file of dosDir whose host name DOS cannot hold (a long name, a blank, a
  // second full stop, a second spelling of a name in another case) a DOS name of its own, never
  // replacing anything, and returns what was renamed. Files that are being written or changed less
  // than minAgeSeconds ago keep their names, and are returned with why (no new name), as do names
  // starting with a full stop (the host's hidden files, an FTP server's uploads in progress),
  // which are not returned. This default renames nothing.
  virtual std::vector<Renamed> GiveDosNames(std::string_view dosDir, int64_t minAgeSeconds);
  // The environment a child program gets ("NAME=value") for its command line's arguments: the
  // host's, plus MORVELAN_DRV naming the mount table in use so the child maps DOS paths the same
  // way, and MORVELAN_HOST_PATHS with the host paths of the arguments' DOS paths (dos_paths.h);
  // those in mapped, which the caller mapped a moment ago, as it has them. This default gives the
  // host's environment unchanged.
  virtual std::vector<std::string> ChildEnvironment(const std::vector<std::string>& arguments,
                                                    const std::vector<HostPathPair>& mapped = {});
};

}  // namespace platform
