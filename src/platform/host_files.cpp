#include "platform/host_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/retried_io.h"

namespace platform {
namespace {

// The kernel's own bound on the links of one path.
constexpr int kMaxLinks = 40;

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      Reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

// What a path leads to once its links are resolved: the directory that holds it, its name there,
// and a descriptor of it that opened nothing (O_PATH), so a device is never opened to be judged.
struct Resolved {
  Fd dir;
  std::string name;
  Fd object;
  struct stat info {};
};

// One resolution of a path, component by component, each link judged as host_files.h says.
class TrustedWalk {
 public:
  // nullopt with Error() (and Refused()) set.
  std::optional<Resolved> From(int atFd, std::string_view path) {
    Fd current(path.starts_with('/') || atFd == AT_FDCWD
                   ? open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC)
                   : fcntl(atFd, F_DUPFD_CLOEXEC, 0));
    if (current.Get() < 0) return Fail(errno);
    std::vector<std::string_view> parts;
    for (std::size_t start = 0; start <= path.size();) {
      const std::size_t slash = std::min(path.find('/', start), path.size());
      const std::string_view part = path.substr(start, slash - start);
      if (!part.empty() && part != ".") parts.push_back(part);
      start = slash + 1;
    }
    if (parts.empty()) parts.push_back(".");

    for (std::size_t i = 0; i < parts.size(); ++i) {
      const std::string name(parts[i]);
      const bool last = i + 1 == parts.size();
      Fd peek(openat(current.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      struct stat info {};
      if (peek.Get() < 0 || fstat(peek.Get(), &info) != 0) return Fail(errno);
      if (S_ISLNK(info.st_mode)) {
        if (--linksLeft_ < 0) return Fail(ELOOP);
        std::string text(PATH_MAX, '\0');
        const ssize_t length = readlinkat(peek.Get(), "", text.data(), text.size());
        if (length <= 0) return Fail(length == 0 ? ENOENT : errno);
        text.resize(static_cast<std::size_t>(length));
        std::optional<Resolved> target = From(current.Get(), text);
        if (!target) return std::nullopt;
        struct stat holder {};
        if (fstat(current.Get(), &holder) != 0) return Fail(errno);
        if (!Trusted(info, holder, target->info)) {
          refused_ = true;
          return Fail(EACCES);
        }
        if (last) return target;
        if (!S_ISDIR(target->info.st_mode)) return Fail(ENOTDIR);
        current = std::move(target->object);
        continue;
      }
      if (last) return Resolved{std::move(current), name, std::move(peek), info};
      if (!S_ISDIR(info.st_mode)) return Fail(ENOTDIR);
      current = std::move(peek);
    }
    return Fail(ENOENT);  // not reached: parts is never empty
  }

  int Error() const { return error_; }
  bool Refused() const { return refused_; }

 private:
  // The rule of host_files.h.
  bool Trusted(const struct stat& link, const struct stat& holder, const struct stat& target) const {
    if (link.st_uid == follower_) return true;
    return link.st_uid == holder.st_uid && (link.st_uid == 0 || link.st_uid == target.st_uid);
  }
  std::nullopt_t Fail(int error) {
    error_ = error;
    return std::nullopt;
  }

  uid_t follower_ = geteuid();
  int linksLeft_ = kMaxLinks;
  int error_ = 0;
  bool refused_ = false;
};

int OpenRetrying(const std::string& hostPath, int flags) {
  return RetryInterrupted([&] { return open(hostPath.c_str(), flags); });
}

// The common case, a path without any link, in one call; -1 with ELOOP when it has one.
int OpenWithoutLinks(const std::string& hostPath, int flags) {
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = RESOLVE_NO_SYMLINKS;
  return static_cast<int>(
      RetryInterrupted([&] { return syscall(SYS_openat2, AT_FDCWD, hostPath.c_str(), &how, sizeof how); }));
}

HostOpen Failed(int error, bool linkRefused = false) { return HostOpen{-1, error, linkRefused, {}}; }

}  // namespace

HostOpen OpenRegularFile(const std::string& hostPath, int access, LinkRule links) {
  const int flags = access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = links == LinkRule::kFollowAny ? OpenRetrying(hostPath, flags) : OpenWithoutLinks(hostPath, flags);
  // A kernel without openat2 (or a filter that refuses it) takes the walk as a path with links does.
  if (fd < 0 && links == LinkRule::kTrustedOnly && (errno == ELOOP || errno == ENOSYS || errno == EPERM)) {
    TrustedWalk walk;
    std::optional<Resolved> resolved = walk.From(AT_FDCWD, hostPath);
    if (!resolved) return Failed(walk.Error(), walk.Refused());
    if (!S_ISREG(resolved->info.st_mode)) return Failed(S_ISDIR(resolved->info.st_mode) ? EISDIR : EINVAL);
    fd = RetryInterrupted(
        [&] { return openat(resolved->dir.Get(), resolved->name.c_str(), flags | O_NOFOLLOW); });
    if (fd < 0) return Failed(errno);
    struct stat opened {};
    // Swapped since it was judged: refused, as a link met now would be.
    if (fstat(fd, &opened) != 0 || opened.st_dev != resolved->info.st_dev ||
        opened.st_ino != resolved->info.st_ino) {
      close(fd);
      return Failed(EACCES, true);
    }
  }
  if (fd < 0) return Failed(errno);
  Fd file(fd);
  struct stat info {};
  if (fstat(fd, &info) != 0) return Failed(errno);
  if (!S_ISREG(info.st_mode)) return Failed(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  // Non-blocking was for the open only: reads and writes of a regular file wait as usual.
  const int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return Failed(errno);
  return HostOpen{file.Release(), 0, false, info};
}

}  // namespace platform
