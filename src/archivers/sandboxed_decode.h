#pragma once
// Decoding an archive in a process of its own under EnterSandbox, and judging how it ended. The
// decoder lists the archive and decodes the members into the private directory; the caller,
// outside the sandbox, checks and places what it kept. A decoder the kernel ends (a broken rule,
// a crash, memory past its limit) costs that archive alone: its members are reported not read.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archivers/archive_kind.h"
#include "archivers/sandbox.h"
#include "archivers/work_dir.h"

namespace archivers {

// One member's outcome, as it is printed after "Extracting NAME ... ".
struct DecodedMember {
  std::string text;
  int exitCode = 0;   // one of front_end_exit.h
  bool kept = false;  // its data lies in the private directory under KeptName(its index)
};

// The name in the private directory under which the member at index is kept.
std::string KeptName(size_t index);

// The wall-clock time a decoder has for its archive, with all it starts: kDefaultDecoderSeconds,
// or MORVELAN_DECODER_SECONDS (1 to 86400) where the environment sets it. A decoder still at work
// then is ended with its process group, and each member is "not read: " kOutOfTimeReason.
inline constexpr unsigned kDefaultDecoderSeconds = 120;
unsigned DecoderSeconds();
inline constexpr const char* kOutOfTimeReason = "its decoder ran out of time";

// The part of a decoder that reads its archive, in the sandbox: one outcome per member
// (memberCount of them).
using DecodeFunction = std::function<std::vector<DecodedMember>(WorkDir& work)>;

// LocateArchive on an open file, as the front end's first look at an upload. An archive that
// starts with its signature is taken at once; for any other, the search after a self-extractor,
// which parses the upload's bytes, runs in a process of its own under EnterBytesSandbox. Nullopt
// when the file cannot be read (not a regular file), or that process did not answer.
std::optional<ArchiveLocation> LocateArchiveApart(int fd);

// What a decoder is to do, as data, so that the zygote can be handed it: the rules of its sandbox,
// where the archive lies, the members, and the environment it runs in ("NAME=value", for the tool
// it may start).
struct DecodeJob {
  SandboxRules rules;
  ArchiveLocation location;
  std::vector<std::string> members;
  std::vector<std::string> environment;
};
using JobDecoder = std::vector<DecodedMember> (*)(const DecodeJob& job, WorkDir& work);

// How a front end has the members of an archive decoded: in a decoder process of its own in the
// sandbox (DecoderPool), the program's one way; the fuzz targets have their own, in process.
class Decoders {
 public:
  virtual ~Decoders() = default;
  // One outcome per member of job (its rules.archiveFd the archive, open, which stays the
  // caller's), the members kept in work. What the decoder and all it starts write to standard
  // output and error is handed to decoderOutput in its order, before this returns.
  virtual std::vector<DecodedMember> Decode(const DecodeJob& job, WorkDir& work,
                                            const std::function<void(std::string_view)>& decoderOutput) = 0;
  // Where the archive in the open file lies (LocateArchiveApart).
  virtual std::optional<ArchiveLocation> Locate(int fd) = 0;
};

// The decoders of a front end. Each archive is decoded by a process of its own, its own process
// group, which is ended with all it started before Decode returns, so nothing of one archive
// reaches the next; a crash, a broken rule, memory or processor time past the limit, or
// MORVELAN_DECODER_SECONDS of wall-clock time cost that archive alone ("not read: ...").
//
// Without a zygote, Decode forks a decoder that enters every rule itself (EnterSandbox). With
// one (StartZygote, for a process that decodes one archive after another in the kept private
// directory: the front end's server), the zygote has entered every rule that needs nothing of an
// archive once (EnterZygoteSandbox: as root the decoders' user, no capability, the Landlock layer
// on writes, the decoders' seccomp filter, the address-space and file-size limits), and keeps one
// decoder forked ahead for the next archive, which inherits those rules and adds only the
// archive's own. The archive reaches that decoder as a descriptor, opened here, sent with its two
// pipes and its tool over the zygote's channel (SCM_RIGHTS), which the decoder alone reads until
// it has its job; the zygote never reads a byte of an archive. The decoder is forked as this
// process's child (CLONE_PARENT), so it is waited for, ended and reaped here as one forked here
// is. A zygote that has gone is made again for the next archive; when
// none can be had, each archive gets a decoder of its own forked here.
class DecoderPool final : public Decoders {
 public:
  // DecodeJob runs in each decoder, in the sandbox.
  explicit DecoderPool(JobDecoder decodeJob) : decodeJob_(decodeJob) {}
  ~DecoderPool() override;
  DecoderPool(const DecoderPool&) = delete;
  DecoderPool& operator=(const DecoderPool&) = delete;

  // The zygote for the kept private directory (WorkDir::KeepOne), forked now; the private
  // directory is given to the decoders' user. False when it could not be had.
  bool StartZygote(WorkDir& kept);
  // The zygote's pid, -1 when there is none.
  pid_t ZygotePid() const { return zygote_; }

  std::vector<DecodedMember> Decode(const DecodeJob& job, WorkDir& work,
                                    const std::function<void(std::string_view)>& decoderOutput) override;
  std::optional<ArchiveLocation> Locate(int fd) override;

 private:
  // The zygote's decoder for the job, with the pipes' write ends: its pid; 0 when the zygote
  // could not fork one (why: errno); -1 when the zygote has gone.
  pid_t ForkByZygote(const DecodeJob& job, int outputFd, int resultFd, int& why);
  void EndZygote();
  void ReapEnded();

  JobDecoder decodeJob_;
  WorkDir* zygoteWork_ = nullptr;
  pid_t zygote_ = -1;
  int channel_ = -1;
  // Decoders that closed their pipes and were ended, not yet reaped: reaped at the next archive.
  std::vector<pid_t> unreaped_;
};

// Makes entries ("NAME=value"; any without '=' left out) the process's environment as they stand,
// as a process started with them sees them (the first of a name is the one found). Entries and
// pointers must outlive that environment.
void UseEnvironment(std::vector<std::string>& entries, std::vector<char*>& pointers);

// The job as the zygote is given it:
//   "MVJ1", kind (8), offset (64-bit LE), archive path, tool name, tool path, tool interpreter,
//   member count (32-bit LE) and members, environment count (32-bit LE) and entries; every text a
//   32-bit LE length and bytes. The kind is its number in the table (platform/archive_kinds.h).
std::string EncodeJob(const DecodeJob& job);
// Nullopt unless the bytes are a whole job; the private directory and the archive's descriptor
// are not part of it.
std::optional<DecodeJob> ParseJob(std::string_view bytes);

}  // namespace archivers
