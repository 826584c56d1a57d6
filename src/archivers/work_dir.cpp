#include "archivers/work_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace archivers {
namespace {

constexpr const char* kOutputName = "member.out";
constexpr int kMaxTreeDepth = 64;

std::string RandomSuffix() {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  uint8_t bytes[10];
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    uint64_t seed = static_cast<uint64_t>(getpid()) * 2654435761u ^ static_cast<uint64_t>(time(nullptr));
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(seed >>= 3);
  }
  std::string suffix;
  for (uint8_t b : bytes) suffix += kLetters[b % (sizeof kLetters - 1)];
  return suffix;
}

void RemoveTreeAt(int dirFd, const std::string& name, int depth) {
  struct stat st;
  if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    unlinkat(dirFd, name.c_str(), 0);
    return;
  }
  if (depth < kMaxTreeDepth) {
    int fd = openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      DIR* dir = fdopendir(fd);
      if (dir == nullptr) {
        close(fd);
      } else {
        std::vector<std::string> names;
        while (dirent* e = readdir(dir)) {
          if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
        }
        for (const std::string& child : names) RemoveTreeAt(dirfd(dir), child, depth + 1);
        closedir(dir);
      }
    }
  }
  unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

void RemoveTree(int dirFd, const std::string& name) { RemoveTreeAt(dirFd, name, 0); }

std::unique_ptr<WorkDir> WorkDir::Create(int targetFd, std::string& error) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = ".morvelan-" + RandomSuffix();
    if (mkdirat(targetFd, name.c_str(), 0700) != 0) {
      if (errno == EEXIST) continue;
      error = std::strerror(errno);
      return nullptr;
    }
    int fd = openat(targetFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      error = std::strerror(errno);
      unlinkat(targetFd, name.c_str(), AT_REMOVEDIR);
      return nullptr;
    }
    return std::unique_ptr<WorkDir>(new WorkDir(targetFd, fd, std::move(name)));
  }
  error = "no free name for a private directory";
  return nullptr;
}

WorkDir::~WorkDir() {
  close(fd_);
  RemoveTree(targetFd_, name_);
}

int WorkDir::FreshSubdir(std::string_view name) {
  std::string subdir(name);
  RemoveTree(fd_, subdir);
  if (mkdirat(fd_, subdir.c_str(), 0700) != 0) return -1;
  return openat(fd_, subdir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool WorkDir::Place(MemberOutput& output, std::string_view name, std::string& error) {
  if (output.fd_ < 0) {
    error = "no output";
    return false;
  }
  if (close(output.fd_) != 0) {
    error = std::strerror(errno);
    output.fd_ = -1;
    return false;
  }
  output.fd_ = -1;
  if (renameat(fd_, kOutputName, targetFd_, std::string(name).c_str()) != 0) {
    error = std::strerror(errno);
    return false;
  }
  output.placed_ = true;
  return true;
}

MemberOutput::MemberOutput(WorkDir& work) : work_(work) {
  unlinkat(work_.Fd(), kOutputName, 0);
  fd_ = openat(work_.Fd(), kOutputName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

MemberOutput::~MemberOutput() {
  if (fd_ >= 0) close(fd_);
  if (!placed_) unlinkat(work_.Fd(), kOutputName, 0);
}

bool MemberOutput::Append(std::span<const uint8_t> data) {
  if (fd_ < 0) return false;
  uint64_t room = kMaxMemberBytes - sizeBytes_;
  if (data.size() > room) {
    cut_ = true;
    data = data.first(static_cast<size_t>(room));
  }
  while (!data.empty()) {
    ssize_t written = write(fd_, data.data(), data.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data = data.subspan(static_cast<size_t>(written));
    sizeBytes_ += static_cast<uint64_t>(written);
  }
  return true;
}

bool MemberOutput::Reset() {
  if (fd_ < 0) return false;
  sizeBytes_ = 0;
  cut_ = false;
  return ftruncate(fd_, 0) == 0 && lseek(fd_, 0, SEEK_SET) == 0;
}

}  // namespace archivers
