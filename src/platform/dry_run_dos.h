#pragma once
// A DosServices that reads through to another and keeps every change in memory: record files
// are copied on their first open and written only in the copy, deletes only hide the file. So a
// whole run can go through its usual steps, each later step seeing what the earlier ones would
// have done, while the real files stay byte for byte as they were.
//
// Working files that the run makes itself outside these services (the archiver's output, the
// swap file) are real; their deletes are passed through, named by PassThroughDeletes.

#include <map>
#include <set>
#include <string>

#include "platform/dos_services.h"

namespace platform {

class DryRunDos final : public DosServices {
 public:
  explicit DryRunDos(DosServices& inner) : inner_(inner) {}

  // DOS paths (any case) whose deletes reach the inner services.
  void PassThroughDeletes(std::set<std::string> paths);

  OpenResult OpenRecordFile(std::string_view dosPath) override;
  std::optional<std::string> ReadFileBytes(std::string_view dosPath) override;
  std::optional<std::string> ReadFileHead(std::string_view dosPath, std::size_t maxBytes) override;
  std::unique_ptr<ReadOnlyFile> OpenReadOnly(std::string_view dosPath) override;
  std::vector<DirEntry> FindEntries(std::string_view dosPattern, uint8_t attrMask) override;
  int DeleteFile(std::string_view dosPath) override;
  // A dry run takes the locks of a real one: what it shows must not be mixed with another run.
  LockResult LockUntilExit(std::string_view dosPath, const LockWaiter& waiter) override {
    return inner_.LockUntilExit(dosPath, waiter);
  }
  // A file this run would have changed or deleted has no stamp on the host.
  std::optional<FileStamp> StampOf(std::string_view dosPath) override;
  std::optional<FileStamp> StampWithHostPath(std::string_view dosPath, std::string& hostPath) override;
  FileActivity ActivityOf(std::string_view dosPath, int64_t minAgeSeconds) override {
    return inner_.ActivityOf(dosPath, minAgeSeconds);
  }
  bool LinkLeavesTheDrives(std::string_view dosPath) override { return inner_.LinkLeavesTheDrives(dosPath); }
  // A dry run renames nothing: the files keep names DOS cannot hold, and say so.
  int32_t FreeSpace(int drive) override { return inner_.FreeSpace(drive); }
  Date Today() override { return inner_.Today(); }
  std::optional<std::string> GetEnv(std::string_view name) override { return inner_.GetEnv(name); }
  std::string CurrentDirectory() override { return inner_.CurrentDirectory(); }
  std::optional<std::string> ToHostPath(std::string_view dosPath) override {
    return inner_.ToHostPath(dosPath);
  }
  std::vector<std::string> ChildEnvironment(const std::vector<std::string>& arguments,
                                            const std::vector<HostPathPair>& mapped = {}) override {
    return inner_.ChildEnvironment(arguments, mapped);
  }

 private:
  // Files are keyed by their host path, so two DOS spellings of one file share one copy.
  std::string Key(std::string_view dosPath);

  DosServices& inner_;
  std::map<std::string, std::string> copies_;  // host path -> bytes as the run changed them
  std::set<std::string> deleted_;              // host paths
  std::set<std::string> passThrough_;          // host paths
};

}  // namespace platform
