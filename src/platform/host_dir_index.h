#pragma once
// The entries of host directories, read once and kept while a directory stays as it was: DOS
// names that have no exact match on the host (a board copied by Unix tools keeps "files.bbs")
// are then found with one read of their directory, not one read per lookup.
//
// Every use first compares the directory's stat (device, inode, size, modification and change
// times to the nanosecond) with the one taken when it was read, and reads it again on any
// difference, so an entry another program made, removed or renamed is seen as a fresh read
// would see it. A directory whose times lie within kSettleTime of its read is read again at every
// use until they do not: a change within the same tick of the file system's clock leaves the
// times as they were, and FAT keeps them only to two seconds.
//
// One index is meant for one thread.

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class HostDirIndex {
 public:
  static constexpr std::chrono::seconds kSettleTime{3};
  // The directories kept, the most recently used first; one larger than kMaxNames alone is
  // still kept.
  static constexpr std::size_t kMaxDirs = 16;
  static constexpr std::size_t kMaxNames = 100000;

  // The entries of a directory as one read gave them, "." and ".." left out.
  class Listing {
   public:
    // The entries that are `name` but for the case of a..z, in the order the read gave them.
    std::vector<std::string_view> SameIgnoringCase(std::string_view name) const;
    // The first of them in byte order.
    std::optional<std::string> FirstIgnoringCase(std::string_view name) const;
    std::size_t Size() const { return names_.size(); }

   private:
    friend class HostDirIndex;
    std::vector<std::string> names_;  // in the order read
    // Positions in names_, by upper-cased name, then in the order read; only for a listing that
    // is kept.
    std::vector<uint32_t> byUpper_;
    bool sorted_ = false;
  };

  // The entries of hostDir as a fresh read would give them; nullptr when it cannot be read.
  std::shared_ptr<const Listing> Entries(const std::string& hostDir);
  // The entry of hostDir that a DOS name stands for: the name itself when hostDir holds it,
  // otherwise the first case-insensitive match in byte order; nullopt when there is none.
  std::optional<std::string> FindEntryName(const std::string& hostDir, std::string_view name);
  // Drops what is kept of hostDir, after the program changed it itself.
  void Forget(const std::string& hostDir);

  // How many times a directory was read, for tests.
  int64_t Reads() const { return reads_; }

 private:
  struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t sizeBytes = 0;
    timespec modified{};
    timespec changed{};
    bool operator==(const Identity& other) const;
  };
  static Identity IdentityOf(const struct stat& info);
  // Only directories whose times are old enough to show a later change are kept.
  struct Kept {
    std::string hostDir;
    Identity identity;
    std::shared_ptr<const Listing> listing;
  };
  struct Opened {
    DIR* dir;
    Identity identity;
    bool settled;  // what is read may be kept
  };

  // The kept listing of hostDir while the directory's identity is unchanged.
  std::shared_ptr<const Listing> FindKept(const std::string& hostDir);
  std::optional<Opened> Open(const std::string& hostDir);
  // Reads every entry and closes the directory; a change meanwhile makes it unsettled.
  std::shared_ptr<Listing> ReadAll(Opened& opened);
  void Keep(const std::string& hostDir, const Identity& identity, std::shared_ptr<Listing> listing);
  void Trim();

  std::list<Kept> kept_;
  int64_t reads_ = 0;
};

}  // namespace platform
