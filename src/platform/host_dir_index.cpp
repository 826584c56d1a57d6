#include "platform/host_dir_index.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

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

}  // namespace

HostDirIndex::Identity HostDirIndex::IdentityOf(const struct stat& info) {
  return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool HostDirIndex::Identity::operator==(const Identity& other) const {
  return device == other.device && inode == other.inode && sizeBytes == other.sizeBytes &&
         SameTime(modified, other.modified) && SameTime(changed, other.changed);
}

std::vector<std::string_view> HostDirIndex::Listing::SameIgnoringCase(std::string_view name) const {
  std::vector<std::string_view> found;
  if (!sorted_) {
    for (const std::string& entry : names_)
      if (EqualIgnoringCase(entry, name)) found.emplace_back(entry);
    return found;
  }
  const auto first = std::lower_bound(
      byUpper_.begin(), byUpper_.end(), name,
      [this](uint32_t at, std::string_view key) { return LessIgnoringCase(names_[at], key); });
  const auto last = std::upper_bound(first, byUpper_.end(), name, [this](std::string_view key, uint32_t at) {
    return LessIgnoringCase(key, names_[at]);
  });
  for (auto at = first; at != last; ++at) found.emplace_back(names_[*at]);
  return found;
}

std::optional<std::string> HostDirIndex::Listing::FirstIgnoringCase(std::string_view name) const {
  const std::vector<std::string_view> found = SameIgnoringCase(name);
  if (found.empty()) return std::nullopt;
  return std::string(*std::min_element(found.begin(), found.end()));
}

std::optional<HostDirIndex::Opened> HostDirIndex::Open(const std::string& hostDir) {
  ++reads_;
  const int fd = open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  timespec now{};
  DIR* dir = fstat(fd, &info) == 0 && clock_gettime(CLOCK_REALTIME, &now) == 0 ? fdopendir(fd) : nullptr;
  if (dir == nullptr) {
    close(fd);
    return std::nullopt;
  }
  // A later change stamps both times with the clock of that moment, so one time older than the
  // settle time is enough to tell it (a sysop's touch may set the modification time back).
  const bool settled = SettledBefore(info.st_mtim, now) || SettledBefore(info.st_ctim, now);
  return Opened{dir, IdentityOf(info), settled};
}

std::shared_ptr<HostDirIndex::Listing> HostDirIndex::ReadAll(Opened& opened) {
  auto listing = std::make_shared<Listing>();
  while (const dirent* entry = readdir(opened.dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") listing->names_.emplace_back(name);
  }
  // Changed while it was read: good for this use only.
  struct stat after {};
  if (fstat(dirfd(opened.dir), &after) != 0 || !(IdentityOf(after) == opened.identity))
    opened.settled = false;
  closedir(opened.dir);
  opened.dir = nullptr;
  return listing;
}

void HostDirIndex::Keep(const std::string& hostDir, const Identity& identity,
                        std::shared_ptr<Listing> listing) {
  listing->byUpper_.resize(listing->names_.size());
  for (uint32_t at = 0; at < listing->byUpper_.size(); ++at) listing->byUpper_[at] = at;
  std::stable_sort(listing->byUpper_.begin(), listing->byUpper_.end(), [&](uint32_t a, uint32_t b) {
    return LessIgnoringCase(listing->names_[a], listing->names_[b]);
  });
  listing->sorted_ = true;
  kept_.push_front({hostDir, identity, std::move(listing)});
  Trim();
}

std::shared_ptr<const HostDirIndex::Listing> HostDirIndex::FindKept(const std::string& hostDir) {
  const auto found =
      std::find_if(kept_.begin(), kept_.end(), [&](const Kept& kept) { return kept.hostDir == hostDir; });
  if (found == kept_.end()) return nullptr;
  struct stat info {};
  if (stat(hostDir.c_str(), &info) != 0 || !(IdentityOf(info) == found->identity)) {
    kept_.erase(found);
    return nullptr;
  }
  kept_.splice(kept_.begin(), kept_, found);
  return kept_.front().listing;
}

std::shared_ptr<const HostDirIndex::Listing> HostDirIndex::Entries(const std::string& hostDir) {
  if (auto kept = FindKept(hostDir)) return kept;
  std::optional<Opened> opened = Open(hostDir);
  if (!opened) return nullptr;
  std::shared_ptr<Listing> listing = ReadAll(*opened);
  if (opened->settled) Keep(hostDir, opened->identity, listing);
  return listing;
}

void HostDirIndex::Trim() {
  std::size_t names = 0;
  for (const Kept& kept : kept_) names += kept.listing->Size();
  while (kept_.size() > 1 && (kept_.size() > kMaxDirs || names > kMaxNames)) {
    names -= kept_.back().listing->Size();
    kept_.pop_back();
  }
}

std::optional<std::string> HostDirIndex::FindEntryName(const std::string& hostDir, std::string_view name) {
  std::string path = hostDir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  struct stat info {};
  if (fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return std::string(name);
  if (const auto kept = FindKept(hostDir)) return kept->FirstIgnoringCase(name);
  std::optional<Opened> opened = Open(hostDir);
  if (!opened) return std::nullopt;
  if (opened->settled) {
    std::shared_ptr<Listing> listing = ReadAll(*opened);
    if (opened->settled) Keep(hostDir, opened->identity, listing);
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

void HostDirIndex::Forget(const std::string& hostDir) {
  kept_.remove_if([&](const Kept& kept) { return kept.hostDir == hostDir; });
}

}  // namespace platform
