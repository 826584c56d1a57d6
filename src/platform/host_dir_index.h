#pragma once
// The entries of host directories, read once and kept while a directory stays as it was: DOS
// names that have no exact match on the host (a board copied by Unix tools keeps "files.bbs")
// are then found with one read of their directory, not one read per lookup.
//
// Where the file system is local, a kept directory is watched for changes to its entries
// (inotify): the kernel queues the event before the call that made the change returns, so each use
// first takes the events queued since the last one and looks at every name they give, and the
// listing is then what a fresh read would give, however short the time since the change. A
// directory renamed, removed or replaced on the way to it, or an event queue that overflowed,
// drops what was kept.
//
// Elsewhere (a network file system, where another host's changes raise no event, or when no
// watch can be had), every use first compares the directory's stat (device, inode, size,
// modification and change times to the nanosecond) with the one taken when it was read, and reads
// it again on any difference, so an entry another program made, removed or renamed is seen as a
// fresh read would see it. A directory whose times lie within kSettleTime of its read is read again
// at every use until they do not: a change within the same tick of the file system's clock leaves
// the times as they were, and FAT keeps them only to two seconds.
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

// Whether every change to the file system of the open fd passes through this kernel (no network,
// cluster or FUSE file system), so that what this process sees of it is all there is.
bool IsLocalFileSystem(int fd);

class HostDirIndex {
 public:
  static constexpr std::chrono::seconds kSettleTime{3};
  // How a kept directory is known to be as it was.
  enum class ChangeWatch {
    kWhereLocal,  // change notification on local file systems, the times elsewhere
    kTimesOnly,   // the times everywhere
  };
  // The directories kept, the most recently used first; one larger than kMaxNames alone is
  // still kept. Enough for every directory a long PATH is searched through for each archive (each
  // with those above it on the way), where fewer would drop and read them all again each time.
  static constexpr std::size_t kMaxDirs = 256;
  static constexpr std::size_t kMaxNames = 100000;

  // The entries of a directory as one read gave them, "." and ".." left out.
  class Listing {
   public:
    // The entries that are `name` but for the case of a..z, in the order the read gave them.
    std::vector<std::string_view> SameIgnoringCase(std::string_view name) const;
    // The first of them in byte order.
    std::optional<std::string> FirstIgnoringCase(std::string_view name) const;
    std::size_t Size() const { return names_.size(); }
    // Every entry, in no order to rely on.
    const std::vector<std::string>& Names() const { return names_; }

   private:
    friend class HostDirIndex;
    // A name the directory has now and the listing lacks, or the other way round; only for a
    // listing that is kept.
    void Add(std::string_view name);
    void Remove(std::string_view name);
    // The names that are `name` but for case, as positions in byUpper_.
    std::pair<std::size_t, std::size_t> UpperRange(std::string_view name) const;

    std::vector<std::string> names_;  // in the order read, then added
    // Positions in names_, by upper-cased name, then in the order read; only for a listing that
    // is kept.
    std::vector<uint32_t> byUpper_;
    bool sorted_ = false;
  };

  explicit HostDirIndex(ChangeWatch watch = ChangeWatch::kWhereLocal) : watch_(watch) {}
  ~HostDirIndex();
  HostDirIndex(const HostDirIndex&) = delete;
  HostDirIndex& operator=(const HostDirIndex&) = delete;

  // The entries of hostDir as a fresh read would give them; nullptr when it cannot be read.
  std::shared_ptr<const Listing> Entries(const std::string& hostDir);
  // The entry of hostDir that a DOS name stands for: the name itself when hostDir holds it,
  // otherwise the first case-insensitive match in byte order; nullopt when there is none.
  std::optional<std::string> FindEntryName(const std::string& hostDir, std::string_view name);
  // Whether hostPath names an entry (an lstat), for a walk that takes a path spelt as given at
  // every level at once; inside a Walk, a directory found so is not asked for again when its
  // listing is looked up next, as one FindEntryName found.
  bool EntryExists(const std::string& hostPath, bool mustBeDirectory);
  // Drops what is kept of hostDir, after the program changed it itself; a watched directory
  // has seen the change already.
  void Forget(const std::string& hostDir);

  // While one lives, the lookups of a walk down one path (DriveMap::ToHost), or of one step that
  // walks a path and then reads its directory: the changes queued are taken once, as the
  // outermost walk first looks at a kept listing, instead of at every directory on the way (a
  // walk that looks at none leaves them for the next use); and a directory the walk has just
  // found by an lstat is not asked for again when its listing is looked up next.
  class Walk {
   public:
    explicit Walk(HostDirIndex& index) : index_(index) {
      if (index_.walks_++ == 0) index_.walkTookChanges_ = false;
    }
    ~Walk() {
      if (--index_.walks_ == 0) {
        index_.walkFound_.reset();
        index_.walkSure_.clear();
      }
    }
    Walk(const Walk&) = delete;
    Walk& operator=(const Walk&) = delete;

   private:
    HostDirIndex& index_;
  };

  // How many times a directory was read, for tests.
  int64_t Reads() const { return reads_; }
  // Whether hostDir is kept and watched for changes, for tests.
  bool Watched(const std::string& hostDir) const;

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
  // Only directories that are watched, or whose times are old enough to show a later change,
  // are kept.
  struct Kept {
    std::string hostDir;
    Identity identity;
    std::shared_ptr<Listing> listing;
    int watch = -1;                    // the inotify watch, -1 when the times decide
    std::vector<std::string> changed;  // names the events gave since the last use
    bool lost = false;                 // an event said the listing cannot be brought up to date
    // Its path was found to name it while its parent was kept and watched too, and since then
    // no event of the parent named it, the parent was not dropped and no mount came or went:
    // whatever renames or replaces a directory on the way raises one of those first.
    bool sure = false;
  };
  struct Opened {
    DIR* dir;
    Identity identity;
    bool settled;    // what is read may be kept
    int watch = -1;  // set before the entries are read, so no later change goes unseen
  };

  // The kept listing of hostDir while the directory's identity is unchanged.
  std::shared_ptr<const Listing> FindKept(const std::string& hostDir);
  std::optional<Opened> Open(const std::string& hostDir);
  // A watch on the directory open as fd, or -1 where none is to be had.
  int Watch(int fd);
  void Unwatch(int watch);
  // Takes the queued events and brings the listings they name up to date, or marks them lost.
  void TakeChanges();
  // Whether the listing now has every name the events gave as the directory has it.
  static bool Refresh(Kept& kept);
  std::list<Kept>::iterator Drop(std::list<Kept>::iterator kept);
  // Reads every entry and closes the directory; a change meanwhile makes it unsettled.
  std::shared_ptr<Listing> ReadAll(Opened& opened);
  void Keep(const std::string& hostDir, const Opened& opened, std::shared_ptr<Listing> listing);
  void Trim();
  // Makes every directory below parentDir named `name` (or every one, for an empty parentDir)
  // unsure again.
  void Unsure(const std::string& parentDir, std::string_view name);

  ChangeWatch watch_;
  int notifyFd_ = -1;
  bool notifyFailed_ = false;  // no inotify instance to be had: the times decide
  std::list<Kept> kept_;
  int walks_ = 0;                 // Walks alive
  bool walkTookChanges_ = false;  // the outermost Walk alive has taken the queued changes
  // The last entry FindEntryName found by its lstat during the walks alive, and what it gave.
  struct Found {
    std::string path;
    struct stat info;
  };
  std::optional<Found> walkFound_;
  // The last kept, watched directory the walks alive found their path still names.
  std::string walkSure_;
  // The process's mount table, polled with the queued changes: a mount on the way raises no
  // event of a directory. -1 where it cannot be had: then every path is looked at.
  int mountsFd_ = -1;
  int64_t reads_ = 0;
};

}  // namespace platform
