#pragma once
// The DOS services realised on the host: drives through the mount table, files through POSIX.
//
//   auto start = platform::HostDos::Start(argv[0]);
//   if (!start.dos) { show start.error as console text; Halt(0); }
//
// Directory search presents only what DOS could see (dos_services.h); a host entry it passes
// over can be reported through a hook. The tests' programs derive from it (tests/testing); the
// installed ones take it as it is.

#include <functional>
#include <map>
#include <memory>
#include <set>

#include "platform/dos_paths.h"
#include "platform/dos_services.h"

namespace platform {

class HostDos : public DosServices {
 public:
  struct StartResult {
    std::unique_ptr<HostDos> dos;  // null when the run cannot start
    // Console text (ends in CR LF) saying why: a mount table that does not parse, or a program
    // path without a usable DOS form.
    std::string error;
  };
  // Makes the services once Start has found the drives and the program (a HostDos, or a form
  // of it the tests make).
  using Maker = std::function<std::unique_ptr<HostDos>(DriveMap drives, ProgramLocation program)>;
  // The program file from argv0, the mount table beside it (or the parent's, for a program a
  // run starts), the DOS form of the program's location checked.
  static StartResult Start(const char* argv0, MountTableSource source = MountTableSource::kBesideProgram,
                           const Maker& make = {});

  HostDos(DriveMap drives, ProgramLocation program);
  ~HostDos() override;
  HostDos(const HostDos&) = delete;
  HostDos& operator=(const HostDos&) = delete;

  // "U:\UTIL\", ends in a backslash.
  const std::string& ProgramDir() const { return program_.dosDir; }
  // "U:\UTIL\MORVELAN".
  const std::string& ProgramPath() const { return program_.dosPath; }
  // The program's directory on the host, and whether the program file itself lies there (it
  // was not run through a link in another directory).
  const std::string& ProgramHostDir() const { return program_.hostDir; }
  bool ProgramInInstallDir() const { return program_.inInstallDir; }
  // The program file's own directory, links resolved ("Z:\USR\LOCAL\BIN\"); empty when it has
  // no DOS name.
  const std::string& ProgramFileDir() const { return program_.fileDosDir; }
  const DriveMap& Drives() const { return drives_; }

  // Why FindEntries passed over a host entry that its pattern would otherwise have found.
  enum class PassedOver {
    kNotDosName,           // not a valid 8.3 name
    kSameNameInOtherCase,  // another entry has the same name in DOS form and is the one shown
    kTooLarge,             // a file of 2^31 bytes or more, whose size DOS cannot hold
    kNotFileOrDirectory,   // a socket, device, pipe or dangling link
    kDosDeviceName,        // CON, NUL, COM1, ... with any extension (platform::IsDosDeviceName)
    // In a listing, a symbolic link whose target lies on none of the drives the mount table
    // mounts (the Z: that only stands in for the host root does not count): the board's lists
    // never name a file from outside its own drives.
    kLinkOutsideDrives,
    // Not a directory entry but a record file's open (OpenRecordFile): a link on the way to it
    // was refused (host_files.h); reported once per host path.
    kUntrustedLink,
  };
  using PassedOverHook =
      std::function<void(std::string_view hostDir, std::string_view hostName, PassedOver why)>;
  void SetPassedOverHook(PassedOverHook hook) { passedOverHook_ = std::move(hook); }

  // A regular file only, opened without waiting (a FIFO or device under the name is refused),
  // through trusted links only (host_files.h): a refused link is access denied (5).
  OpenResult OpenRecordFile(std::string_view dosPath) override;
  // Regular files only, opened without waiting; links followed.
  std::optional<std::string> ReadFileBytes(std::string_view dosPath) override;
  std::optional<std::string> ReadFileHead(std::string_view dosPath, std::size_t maxBytes) override;
  // Such a file opened to be read in pieces, as ReadFileBytes opens it.
  std::unique_ptr<ReadOnlyFile> OpenReadOnly(std::string_view dosPath) override;
  // Links followed, as ReadFileBytes follows them; settled once its times lie
  // HostDirIndex::kSettleTime back (FAT keeps them to two seconds).
  std::optional<FileStamp> StampOf(std::string_view dosPath) override;
  std::optional<FileStamp> StampWithHostPath(std::string_view dosPath, std::string& hostPath) override;
  // Links are followed; in a listing (a pattern with wildcards) one whose target lies outside the
  // board's drives is passed over.
  std::vector<DirEntry> FindEntries(std::string_view dosPattern, uint8_t attrMask) override;
  int DeleteFile(std::string_view dosPath) override;
  // Open for writing elsewhere where a read lease can tell (F_SETLEASE); changed recently by the
  // status change time, which no uploader can set.
  FileActivity ActivityOf(std::string_view dosPath, int64_t minAgeSeconds) override;
  bool LinkLeavesTheDrives(std::string_view dosPath) override;
  std::vector<Renamed> GiveDosNames(std::string_view dosDir, int64_t minAgeSeconds) override;
  // flock on the path itself (no new file is made); waiting looks again every 100 ms.
  LockResult LockUntilExit(std::string_view dosPath, const LockWaiter& waiter) override;
  // Capped at 2^31 - 1; -1 for a drive with no mount or whose file system does not answer.
  int32_t FreeSpace(int drive) override;
  Date Today() override;
  std::optional<std::string> GetEnv(std::string_view name) override;
  std::string CurrentDirectory() override { return drives_.CurrentDirectory(); }
  std::optional<std::string> ToHostPath(std::string_view dosPath) override { return drives_.ToHost(dosPath); }
  std::vector<std::string> ChildEnvironment(const std::vector<std::string>& arguments,
                                            const std::vector<HostPathPair>& mapped = {}) override;

 protected:
  // The host's answers that the tests' form of HostDos changes, each as the host gives it.
  // Whether another process has the file open as fd for writing, by a read lease (a lease taken
  // is given up by the close of fd, which belongs to this open alone); false where the file
  // system or the file's owner refuses leases altogether.
  virtual bool HeldForWritingByLease(int fd) const;
  // A record read that met the end part-way (another program's append caught half-way) waits a
  // moment of kAppendSettleStepMs before it looks again.
  virtual void AwaitRestOfRecord(const std::string& dosPath) const;
  static constexpr int kAppendSettleStepMs = 1;

 private:
  // ReadFileBytes and ReadFileHead: O_NOFOLLOW in openFlags for a link left unfollowed.
  std::optional<std::string> ReadHead(std::string_view dosPath, std::size_t maxBytes, int openFlags);
  // Whether a host path, links resolved, lies on a drive the mount table mounts.
  bool OnBoardDrive(const std::string& hostPath) const;

  DriveMap drives_;
  ProgramLocation program_;
  PassedOverHook passedOverHook_;
  FileActivity HostActivityOf(const std::string& hostPath, int64_t minAgeSeconds) const;
  // The same of the file open as fd, which it closes.
  FileActivity ActivityOfOpen(int fd, int64_t minAgeSeconds) const;
  // The host path of an absolute DOS path with its names spelt as they stand; nullopt for a path
  // that ToHost would read otherwise (".", "..", trailing full stops, wildcards, no mount).
  std::optional<std::string> VerbatimHostPath(std::string_view dosPath) const;

  std::vector<int> lockFds_;  // open to the end: closing one would release its lock
  std::set<std::string> refusedLinks_;
};

// The reason word and the host's words for a failed open's errno.
Cause CauseOf(int error);

// The DOS code for a failed open or delete of hostPath (2 file not found, 3 path not found,
// 4 too many open files, 5 access denied).
int DosErrorFromErrno(int error, const std::string& hostPath);

}  // namespace platform
