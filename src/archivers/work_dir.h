#pragma once
// Where extracted data is put before it is placed: a private directory (mode 0700) made inside
// the target directory, so it lies on the target's file system and a rename places a member
// atomically. Whatever a reader or a child program leaves there goes with the directory.

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace archivers {

// No member is written beyond its first 64 KiB.
inline constexpr uint64_t kMaxMemberBytes = 64 * 1024;
// What a decoder and everything it starts may write to its private directory in all, where it can
// be bounded (WorkDir::Bound). The most an archive has reason to write at once is an upload's copy
// and unar's whole member, each at most the decoders' file-size limit (8 MiB), with the members
// kept beside them (64 KiB each): 24 MiB leaves a third over that.
inline constexpr uint64_t kPrivateDirBytes = 24ull * 1024 * 1024;
// And as many files and directories: far more than one archive's extraction makes, few enough that
// their inodes cost little.
inline constexpr uint64_t kPrivateDirInodes = 4096;

class MemberOutput;

class WorkDir {
 public:
  // TargetFd is an open directory; it stays the caller's. Null with the reason in error when the
  // private directory cannot be made.
  static std::unique_ptr<WorkDir> Create(int targetFd, std::string& error);
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;

  int Fd() const { return fd_; }

  // For a process that places members for one request after another in one directory (the
  // front end's server): the private directory made in it now is kept until RemoveKept, and every
  // Create for that directory uses it, emptied again when the WorkDir goes. Its name, or empty
  // with the reason in error when it cannot be made. While it is kept, a stop removes it as a
  // WorkDir's own is removed.
  static std::string KeepOne(int targetFd, std::string& error);
  static void RemoveKept();
  // The kept one, or null.
  static WorkDir* Kept();
  bool IsKept() const { return kept_; }

  // Bounds what is written here in all (kPrivateDirBytes, kPrivateDirInodes): a tmpfs takes the
  // directory's place, made with the kernel's mount API as a mount attached nowhere (as root
  // directly; anyone else inside a user and mount namespace of its own, where the kernel lets one
  // be made), so that only this WorkDir's descriptor reaches it, and it goes with the last process
  // that holds one, killed or not. The directory's name then stands for an empty directory,
  // removed as ever. False, with the reason, where it cannot be: the directory stays as it was,
  // bounded per file alone.
  bool Bound(std::string& error);
  bool IsBounded() const { return bounded_; }
  // Whether what a decoder left fills the bound (its bytes, or its files): the decoder passed it.
  bool BoundFilled() const;
  // For the front end run once per archive (its main alone: in-process callers make no
  // namespace): every private directory made from now on is bounded where it can be.
  static void BoundFromNowOn();
  // For the server: bounds the kept one (Bound), and returns the path a sandbox's rule names it
  // by, which is the tmpfs once bounded; keptPath (the name the kept one was made under, in its
  // parent) where nothing else names it.
  static std::string BoundKept(const std::string& keptPath);

  // An empty subdirectory of the private directory, made afresh (an earlier one of that name is
  // removed with its contents first). Returns an open descriptor the caller closes, or -1.
  int FreshSubdir(std::string_view name);

  // Renames the output into the target directory under name, replacing what stands there: a link
  // is replaced itself, never written through. Name is a plain name (IsPlainMemberName).
  bool Place(MemberOutput& output, std::string_view name, std::string& error);

  // Keeps the output in the private directory under keptName (a plain name), for a process
  // outside the decoder's sandbox to place.
  bool Keep(MemberOutput& output, std::string_view keptName, std::string& error);

  // Places what a decoder kept under keptName as Place does, once it is found to be what a
  // decoder may leave: a regular file of at most kMaxMemberBytes with no other link to it. It is
  // opened without following a link and judged by that descriptor; its bytes are copied into a
  // file this process makes in the target, which replaces what stands at name, so that nothing
  // a decoder does to the name meanwhile reaches the target.
  bool PlaceKept(std::string_view keptName, std::string_view name, std::string& error);
  // The bytes of what a decoder kept under keptName, judged as PlaceKept judges it, and the kept
  // file removed: for a server that sends the member back instead of placing it.
  bool TakeKept(std::string_view keptName, std::string& bytes, std::string& error);

 private:
  // The judgement and the bytes, shared by PlaceKept and TakeKept.
  bool ReadKept(std::string_view keptName, std::string& bytes, std::string& error);
  friend class MemberOutput;
  WorkDir(int targetFd, int fd, std::string name, bool kept = false)
      : targetFd_(targetFd), fd_(fd), name_(std::move(name)), kept_(kept) {}
  static std::unique_ptr<WorkDir> Make(int targetFd, std::string& error);
  int targetFd_;
  int fd_;
  std::string name_;  // of the private directory within the target
  bool kept_;         // the process's kept one: emptied, not removed, when this goes
  bool bounded_ = false;  // fd_ is the tmpfs of Bound
  struct sigaction savedActions_[3] = {};
};

// A file in the private directory that keeps the first kMaxMemberBytes it is given. Removed unless
// placed.
class MemberOutput {
 public:
  explicit MemberOutput(WorkDir& work);
  ~MemberOutput();
  MemberOutput(const MemberOutput&) = delete;
  MemberOutput& operator=(const MemberOutput&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // False on a write error. Bytes past the limit are dropped and mark the output as cut.
  bool Append(std::span<const uint8_t> data);
  bool IsCut() const { return cut_; }
  uint64_t SizeBytes() const { return sizeBytes_; }
  // Empties the file for another attempt.
  bool Reset();

 private:
  friend class WorkDir;
  bool Close(std::string& error);
  WorkDir& work_;
  int fd_ = -1;
  uint64_t sizeBytes_ = 0;
  bool cut_ = false;
  bool placed_ = false;
};

// Removes name in dirFd: a file or link itself, or a directory with everything below it. Links
// are never followed.
void RemoveTree(int dirFd, const std::string& name);

// The tool running in the private directory (RunTool), or the negated process group of a decoder
// (everything it started with it), 0 when none. While a WorkDir exists, an
// end by SIGTERM, SIGHUP or SIGINT (the parent stopping the run) first stops that tool, then
// removes the private directory, and then ends the process by the signal as it would have.
void SetRunningTool(pid_t pid);
// The processes that wait to fork decoders (a zygote: their negated process groups, at most
// kMaxWaitingDecoders of them): such an end stops them as well.
inline constexpr size_t kMaxWaitingDecoders = 2;
void SetWaitingDecoders(const std::vector<pid_t>& groups);

}  // namespace archivers
