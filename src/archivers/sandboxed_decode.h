#pragma once
// Decoding an archive in a process of its own under EnterSandbox, and judging how it ended. The
// decoder lists the archive and decodes the members into the private directory; the caller,
// outside the sandbox, checks and places what it kept. A decoder the kernel ends (a broken rule,
// a crash, memory past its limit) costs that archive alone: its members are reported not read.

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

// Decode runs in the child, in the sandbox, and gives one outcome per member (memberCount of them).
// The decoder is its own process group, which is ended with it, so nothing it started outlives it.
// What the group writes to standard output and error (a crash's last words) is handed to
// decoderOutput in its order, before this returns.
using DecodeFunction = std::function<std::vector<DecodedMember>(WorkDir& work)>;
std::vector<DecodedMember> DecodeSandboxed(const SandboxRules& rules, WorkDir& work, size_t memberCount,
                                           const DecodeFunction& decode,
                                           const std::function<void(std::string_view)>& decoderOutput);

// LocateArchive on an open file, as the front end's first look at an upload. An archive that
// starts with its signature is taken at once; for any other, the search after a self-extractor,
// which parses the upload's bytes, runs in a process of its own under EnterBytesSandbox. Nullopt
// when the file cannot be read (not a regular file), or that process did not answer.
std::optional<ArchiveLocation> LocateArchiveApart(int fd);

// What a decoder is to do, as data, so that a decoder forked before its archive is known can be
// handed it: the rules of its sandbox, where the archive lies, the members, and the environment it
// runs in ("NAME=value", for the tool it may start).
struct DecodeJob {
  SandboxRules rules;
  ArchiveLocation location;
  std::vector<std::string> members;
  std::vector<std::string> environment;
};
using JobDecoder = std::vector<DecodedMember> (*)(const DecodeJob& job, WorkDir& work);

// DecodeSandboxed for a job, decoded by decodeJob. Where a decoder was prepared for the work
// directory (PrepareDecoder), it is handed the job; otherwise one is forked now.
std::vector<DecodedMember> DecodeJobSandboxed(const DecodeJob& job, WorkDir& work, JobDecoder decodeJob,
                                              const std::function<void(std::string_view)>& decoderOutput);

// For a process that decodes one archive after another in the kept work directory (the front
// end's server): decoders forked now, while nothing waits for them, to wait for their jobs, until
// kMaxWaitingDecoders wait; a job goes to the one that has waited longest. Until it has one, a
// decoder is outside the decoders' sandbox, as a decoder just forked is, and holds nothing of any
// archive. They end with the process that made them.
void PrepareDecoder(WorkDir& kept, JobDecoder decodeJob);
// The prepared decoders ended, if there are any.
void DropPreparedDecoder();

// Makes entries ("NAME=value"; any without '=' left out) the process's environment as they stand,
// as a process started with them sees them (the first of a name is the one found). Entries and
// pointers must outlive that environment.
void UseEnvironment(std::vector<std::string>& entries, std::vector<char*>& pointers);

// The job as the prepared decoder is given it:
//   "MVJ1", kind (8), offset (64-bit LE), archive path, tool name, tool path, tool interpreter,
//   member count (32-bit LE) and members, environment count (32-bit LE) and entries; every text a
//   32-bit LE length and bytes. The kind is its number in the table (platform/archive_kinds.h).
std::string EncodeJob(const DecodeJob& job);
// Nullopt unless the bytes are a whole job; the private directory is not part of it.
std::optional<DecodeJob> ParseJob(std::string_view bytes);

}  // namespace archivers
