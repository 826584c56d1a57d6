#include "platform/host_dir_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

#include "platform/retried_io.h"

namespace platform {
namespace {

unsigned char UpperByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

// Byte order of the names with a..z upper-cased.
bool LessIgnoringCase(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return UpperByte(x) < UpperByte(y); });
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return UpperByte(x) == UpperByte(y); });
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether a time lies more than the settle time before `now`.
bool SettledBefore(const timespec& time, const timespec& now) {
  const timespec limit{now.tv_sec - HostDirIndex::kSettleTime.count(), now.tv_nsec};
  return time.tv_sec < limit.tv_sec || (time.tv_sec == limit.tv_sec && time.tv_nsec < limit.tv_nsec);
}

// What a directory's watch reports: every change to its entries, and its own end.
constexpr uint32_t kWatchedEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// More changed names than this are read afresh sooner than put into the listing one by one.
constexpr std::size_t kMaxChangesApplied = 256;

}  // namespace

// File systems whose every change passes through this kernel, so that a watch sees it. Network
// and cluster file systems, and FUSE, are changed elsewhere too; they are left to the times.
bool IsLocalFileSystem(int fd) {
  struct statfs info {};
  if (fstatfs(fd, &info) != 0) return false;
  switch (static_cast<uint32_t>(info.f_type)) {
    case 0xEF53u:      // ext2, ext3, ext4
    case 0x58465342u:  // xfs
    case 0x9123683Eu:  // btrfs
    case 0x01021994u:  // tmpfs
    case 0x858458F6u:  // ramfs
    case 0xF2F52010u:  // f2fs
    case 0x4D44u:      // FAT
    case 0x2011BAB0u:  // exFAT
    case 0x5346544Eu:  // NTFS
    case 0x7366746Eu:  // ntfs3
    case 0x52654973u:  // reiserfs
    case 0x3153464Au:  // jfs
    case 0x2FC12FC1u:  // zfs
    case 0xCA451A4Eu:  // bcachefs
    case 0x794C7630u:  // overlayfs
    case 0x9660u:      // ISO 9660
    case 0x15013346u:  // UDF
      return true;
    default:
      return false;
  }
}

HostDirIndex::~HostDirIndex() {
  if (notifyFd_ >= 0) close(notifyFd_);
  if (mountsFd_ >= 0) close(mountsFd_);
}

namespace {

std::string ParentDir(const std::string& hostDir) {
  const std::size_t slash = hostDir.rfind('/');
  if (slash == std::string::npos || hostDir == "/") return {};
  return slash == 0 ? std::string("/") : hostDir.substr(0, slash);
}

}  // namespace

void HostDirIndex::Unsure(const std::string& parentDir, std::string_view name) {
  for (Kept& kept : kept_) {
    if (parentDir.empty()) {
      kept.sure = false;
      continue;
    }
    const std::string& dir = kept.hostDir;
    const std::size_t start = parentDir == "/" ? 1 : parentDir.size() + 1;
    if (dir.size() > start && dir.compare(0, parentDir.size(), parentDir) == 0 &&
        (parentDir == "/" || dir[parentDir.size()] == '/') &&
        (name.empty() || dir.compare(start, std::string::npos, name) == 0))
      kept.sure = false;
  }
}

HostDirIndex::Identity HostDirIndex::IdentityOf(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool HostDirIndex::Identity::operator==(const Identity& other) const {
  return device == other.device && inode == other.inode && sizeBytes == other.sizeBytes &&
         SameTime(modified, other.modified) && SameTime(changed, other.changed);
}

std::pair<std::size_t, std::size_t> HostDirIndex::Listing::UpperRange(std::string_view name) const {
  const auto first = std::lower_bound(
      byUpper_.begin(), byUpper_.end(), name,
      [this](uint32_t at, std::string_view key) { return LessIgnoringCase(names_[at], key); });
  const auto last = std::upper_bound(first, byUpper_.end(), name, [this](std::string_view key, uint32_t at) {
    return LessIgnoringCase(key, names_[at]);
  });
  return {static_cast<std::size_t>(first - byUpper_.begin()),
          static_cast<std::size_t>(last - byUpper_.begin())};
}

std::vector<std::string_view> HostDirIndex::Listing::SameIgnoringCase(std::string_view name) const {
  std::vector<std::string_view> found;
  if (!sorted_) {
    for (const std::string& entry : names_)
      if (EqualIgnoringCase(entry, name)) found.emplace_back(entry);
    return found;
  }
  const auto [first, last] = UpperRange(name);
  for (std::size_t at = first; at < last; ++at) found.emplace_back(names_[byUpper_[at]]);
  return found;
}

void HostDirIndex::Listing::Add(std::string_view name) {
  const auto [first, last] = UpperRange(name);
  for (std::size_t at = first; at < last; ++at)
    if (names_[byUpper_[at]] == name) return;
  byUpper_.insert(byUpper_.begin() + static_cast<std::ptrdiff_t>(last), static_cast<uint32_t>(names_.size()));
  names_.emplace_back(name);
}

void HostDirIndex::Listing::Remove(std::string_view name) {
  const auto [first, last] = UpperRange(name);
  for (std::size_t at = first; at < last; ++at) {
    const uint32_t gone = byUpper_[at];
    if (names_[gone] != name) continue;
    names_.erase(names_.begin() + gone);
    byUpper_.erase(byUpper_.begin() + static_cast<std::ptrdiff_t>(at));
    for (uint32_t& position : byUpper_)
      if (position > gone) --position;
    return;
  }
}

std::optional<std::string> HostDirIndex::Listing::FirstIgnoringCase(std::string_view name) const {
  const std::vector<std::string_view> found = SameIgnoringCase(name);
  if (found.empty()) return std::nullopt;
  return std::string(*std::min_element(found.begin(), found.end()));
}

int HostDirIndex::Watch(int fd) {
  if (watch_ != ChangeWatch::kWhereLocal || notifyFailed_ || !IsLocalFileSystem(fd)) return -1;
  if (notifyFd_ < 0) {
    notifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // No instance to be had (the limit per user reached, say): the times decide, as before.
    if (notifyFd_ < 0) {
      notifyFailed_ = true;
      return -1;
    }
    // The first poll tells of no change: the table as it is now is the one every sure path
    // was found under.
    mountsFd_ = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (mountsFd_ >= 0) {
      pollfd mounts{mountsFd_, POLLPRI, 0};
      poll(&mounts, 1, 0);
    }
  }
  // Through the open descriptor, so the watch is on the very directory that is read, even when
  // its path is meanwhile made to name another.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return inotify_add_watch(notifyFd_, self.c_str(), kWatchedEvents);
}

void HostDirIndex::Unwatch(int watch) {
  if (watch < 0) return;
  // The same directory under two paths shares one watch.
  for (const Kept& kept : kept_)
    if (kept.watch == watch) return;
  inotify_rm_watch(notifyFd_, watch);
}

std::optional<HostDirIndex::Opened> HostDirIndex::Open(const std::string& hostDir) {
  ++reads_;
  const int fd = open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  timespec now{};
  if (fstat(fd, &info) != 0 || clock_gettime(CLOCK_REALTIME, &now) != 0) {
    close(fd);
    return std::nullopt;
  }
  const int watch = Watch(fd);
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    Unwatch(watch);
    return std::nullopt;
  }
  // A later change stamps both times with the clock of that moment, so one time older than the
  // settle time is enough to tell it (a sysop's touch may set the modification time back).
  const bool settled = watch >= 0 || SettledBefore(info.st_mtim, now) || SettledBefore(info.st_ctim, now);
  return Opened{dir, IdentityOf(info), settled, watch};
}

std::shared_ptr<HostDirIndex::Listing> HostDirIndex::ReadAll(Opened& opened) {
  auto listing = std::make_shared<Listing>();
  while (const dirent* entry = readdir(opened.dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") listing->names_.emplace_back(name);
  }
  // Changed while it was read: good for this use only, unless a watch will tell what changed.
  struct stat after {};
  if (opened.watch < 0 && (fstat(dirfd(opened.dir), &after) != 0 || !(IdentityOf(after) == opened.identity)))
    opened.settled = false;
  closedir(opened.dir);
  opened.dir = nullptr;
  return listing;
}

void HostDirIndex::Keep(const std::string& hostDir, const Opened& opened, std::shared_ptr<Listing> listing) {
  listing->byUpper_.resize(listing->names_.size());
  for (uint32_t at = 0; at < listing->byUpper_.size(); ++at) listing->byUpper_[at] = at;
  std::stable_sort(listing->byUpper_.begin(), listing->byUpper_.end(), [&](uint32_t a, uint32_t b) {
    return LessIgnoringCase(listing->names_[a], listing->names_[b]);
  });
  listing->sorted_ = true;
  kept_.push_front({hostDir, opened.identity, std::move(listing), opened.watch, {}, false});
  Trim();
}

std::list<HostDirIndex::Kept>::iterator HostDirIndex::Drop(std::list<Kept>::iterator kept) {
  // What its watch would have told of the directories in it is no longer heard.
  Unsure(kept->hostDir, {});
  const int watch = kept->watch;
  const auto next = kept_.erase(kept);
  Unwatch(watch);
  return next;
}

void HostDirIndex::TakeChanges() {
  if (notifyFd_ < 0) return;
  // One poll tells whether anything is queued and whether a mount came or went (which the
  // mount table's poll reports once).
  pollfd ready[2] = {{notifyFd_, POLLIN, 0}, {mountsFd_, POLLPRI, 0}};
  if (poll(ready, mountsFd_ >= 0 ? 2 : 1, 0) < 0) ready[0].revents = POLLIN;
  if (mountsFd_ < 0 || (ready[1].revents & (POLLPRI | POLLERR)) != 0) Unsure({}, {});
  if ((ready[0].revents & POLLIN) == 0) return;
  alignas(inotify_event) char buffer[16384];
  std::vector<std::pair<std::string, std::string>> sureNamed;  // directories on the way an event named
  for (;;) {
    const ssize_t got = ReadRetried(notifyFd_, buffer, sizeof buffer);
    if (got <= 0) break;  // EAGAIN: nothing more queued
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // Events were lost: no watched listing can be trusted.
      const bool overflow = (event->mask & IN_Q_OVERFLOW) != 0;
      // The directory itself renamed, removed or gone from under its watch.
      const bool ended = (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0;
      for (Kept& kept : kept_) {
        if (kept.watch < 0 || (!overflow && kept.watch != event->wd)) continue;
        if (overflow || ended) {
          kept.lost = true;
        } else if (event->len > 0) {
          kept.changed.emplace_back(event->name);
          sureNamed.emplace_back(kept.hostDir, event->name);
        }
      }
    }
    // A read that left room for the longest event took all that was queued.
    if (static_cast<std::size_t>(got) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buffer) break;
  }
  for (const auto& [dir, name] : sureNamed) Unsure(dir, name);
  for (auto kept = kept_.begin(); kept != kept_.end();) {
    if (kept->watch >= 0 && (kept->lost || !Refresh(*kept))) {
      kept = Drop(kept);
    } else {
      ++kept;
    }
  }
}

bool HostDirIndex::Refresh(Kept& kept) {
  if (kept.changed.empty()) return true;
  std::vector<std::string> changed = std::move(kept.changed);
  kept.changed.clear();
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  if (changed.size() > kMaxChangesApplied) return false;
  // Whoever holds the listing (a search under way) keeps the one it was given.
  if (kept.listing.use_count() > 1) kept.listing = std::make_shared<Listing>(*kept.listing);
  std::string path = kept.hostDir;
  if (path.back() != '/') path += '/';
  const std::size_t dirLength = path.size();
  // The name as the directory has it now, whatever the order of the events (an exchange of two
  // names gives a removal and an addition of each): what a read would show.
  for (const std::string& name : changed) {
    path.resize(dirLength);
    path += name;
    struct stat info {};
    if (fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      const std::vector<std::string_view> spellings = kept.listing->SameIgnoringCase(name);
      if (std::find(spellings.begin(), spellings.end(), name) != spellings.end()) continue;
      // Where the file system ignores case, the name found may be another spelling of one the
      // listing holds: only a read tells which.
      if (!spellings.empty()) return false;
      kept.listing->Add(name);
    } else if (errno == ENOENT) {
      kept.listing->Remove(name);
    } else {
      return false;
    }
  }
  return true;
}

std::shared_ptr<const HostDirIndex::Listing> HostDirIndex::FindKept(const std::string& hostDir) {
  if (walks_ == 0 || !walkTookChanges_) {
    TakeChanges();
    walkTookChanges_ = walks_ > 0;
  }
  const auto found =
      std::find_if(kept_.begin(), kept_.end(), [&](const Kept& kept) { return kept.hostDir == hostDir; });
  if (found == kept_.end()) return nullptr;
  // The walk came here through its parent, kept and watched, and nothing since it was last found
  // here can have put another directory at its path ("/" has no parent and is never renamed).
  const std::string parent = ParentDir(hostDir);
  const bool parentSure = walks_ > 0 && (parent.empty() ? hostDir == "/" : walkSure_ == parent);
  if (!(found->watch >= 0 && found->sure && parentSure)) {
    struct stat info {};
    // The directory this walk found a moment ago by an lstat, no link: its stat is that one.
    const bool foundByWalk =
        walks_ > 0 && walkFound_ && walkFound_->path == hostDir && S_ISDIR(walkFound_->info.st_mode);
    if (foundByWalk) info = walkFound_->info;
    // A watched directory's times move with every change its events told; its path must still
    // name it, though: a directory on the way may have been renamed or replaced.
    const bool same =
        (foundByWalk || stat(hostDir.c_str(), &info) == 0) &&
        (found->watch >= 0 ? info.st_dev == found->identity.device && info.st_ino == found->identity.inode
                           : IdentityOf(info) == found->identity);
    if (!same) {
      Drop(found);
      return nullptr;
    }
    found->sure = found->watch >= 0 && mountsFd_ >= 0 && parentSure;
  }
  if (walks_ > 0) walkSure_ = found->watch >= 0 ? hostDir : std::string();
  kept_.splice(kept_.begin(), kept_, found);
  return kept_.front().listing;
}

std::shared_ptr<const HostDirIndex::Listing> HostDirIndex::Entries(const std::string& hostDir) {
  if (auto kept = FindKept(hostDir)) return kept;
  std::optional<Opened> opened = Open(hostDir);
  if (!opened) return nullptr;
  std::shared_ptr<Listing> listing = ReadAll(*opened);
  if (opened->settled) {
    Keep(hostDir, *opened, listing);
  } else {
    Unwatch(opened->watch);
  }
  return listing;
}

void HostDirIndex::Trim() {
  std::size_t names = 0;
  for (const Kept& kept : kept_) names += kept.listing->Size();
  while (kept_.size() > 1 && (kept_.size() > kMaxDirs || names > kMaxNames)) {
    names -= kept_.back().listing->Size();
    Drop(std::prev(kept_.end()));
  }
}

std::optional<std::string> HostDirIndex::FindEntryName(const std::string& hostDir, std::string_view name) {
  std::string path = hostDir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  // A kept listing is what a read would give now: it answers for the exact name too.
  if (const auto kept = FindKept(hostDir)) {
    const std::vector<std::string_view> spellings = kept->SameIgnoringCase(name);
    if (spellings.empty()) return std::nullopt;
    if (std::find(spellings.begin(), spellings.end(), name) != spellings.end()) return std::string(name);
    return std::string(*std::min_element(spellings.begin(), spellings.end()));
  }
  struct stat info {};
  if (fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    if (walks_ > 0) walkFound_ = Found{std::move(path), info};
    return std::string(name);
  }
  std::optional<Opened> opened = Open(hostDir);
  if (!opened) return std::nullopt;
  if (opened->settled) {
    std::shared_ptr<Listing> listing = ReadAll(*opened);
    if (opened->settled) {
      Keep(hostDir, *opened, listing);
    } else {
      Unwatch(opened->watch);
    }
    return listing->FirstIgnoringCase(name);
  }
  // Not to be kept: one pass through the entries, as without an index.
  std::optional<std::string> best;
  while (const dirent* entry = readdir(opened->dir)) {
    const std::string_view candidate = entry->d_name;
    if (EqualIgnoringCase(candidate, name) && (!best || candidate < *best)) best = std::string(candidate);
  }
  closedir(opened->dir);
  return best;
}

bool HostDirIndex::EntryExists(const std::string& hostPath, bool mustBeDirectory) {
  struct stat info {};
  if (fstatat(AT_FDCWD, hostPath.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (mustBeDirectory && !S_ISDIR(info.st_mode)) return false;
  if (walks_ > 0) walkFound_ = Found{hostPath, info};
  return true;
}

void HostDirIndex::Forget(const std::string& hostDir) {
  for (auto kept = kept_.begin(); kept != kept_.end();)
    kept = kept->hostDir == hostDir && kept->watch < 0 ? Drop(kept) : std::next(kept);
}

bool HostDirIndex::Watched(const std::string& hostDir) const {
  return std::any_of(kept_.begin(), kept_.end(),
                     [&](const Kept& kept) { return kept.hostDir == hostDir && kept.watch >= 0; });
}

}  // namespace platform
