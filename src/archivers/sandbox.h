#pragma once
// The sandbox a decoder runs in: the code that reads an uploaded archive and decodes its members
// (libarchive, liblhasa, libunarr), and the Debian tool it starts (arj, nomarch, unzip), which
// inherits every rule. The rules that need nothing of an archive (EnterZygoteSandbox) are entered
// once by the zygote a server forks its decoders from, which they inherit; EnterSandbox adds the
// rest in a process made for one archive, which is handed the archive open, and lasts for that
// process's life:
//   - no new privileges;
//   - Landlock, where the kernel offers it, in two layers: the zygote's (write, make and remove
//     inside the private directory, write /dev/null, nothing else; no TCP or UDP; where the kernel
//     has scopes, no signal and no abstract socket that leaves the sandbox) and the decoder's
//     (read and write inside the private directory and /dev/null and, for a kind with a tool, read
//     the archive's path, the tool's binary, its ELF interpreter and the system library
//     directories; nothing else on the file system);
//   - no capabilities at all (but toolReadsPastModes: CAP_DAC_READ_SEARCH alone); as root the
//     bounding set emptied and the securebits locked so that a tool started as uid 0 gets nothing
//     back;
//   - seccomp: the process is ended for making a socket, tracing another process, mounting,
//     changing user, group or capabilities, entering or making a namespace, leaving its process
//     group, using io_uring (which would run calls past the filter), raising its address-space or
//     descriptor limit, a call that acts on the kernel or the machine as a whole (modules, kexec,
//     reboot, bpf, keys, clocks, swap, devices and FIFOs, ...), and for any execve but the start
//     of the one tool pinned for the archive (where its kind has none, the descriptor that start
//     names cannot exist: the descriptor limit stands below it); a change of any file's mode,
//     owner, times or extended attributes fails with EPERM (Landlock does not cover them, and a
//     filter cannot tell a file inside the private directory from one outside);
//   - an address-space limit of kAddressSpaceHeadroomBytes beyond what the process had mapped,
//     and kDecoderCpuSeconds of processor time, as a tool has.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace archivers {

inline constexpr uint64_t kAddressSpaceHeadroomBytes = 512ull * 1024 * 1024;
// The largest file a decoder or its tool may write (RLIMIT_FSIZE, hard): a member is kept to its
// first 64 KiB, and an ARC entry's copy is bounded far below this.
inline constexpr uint64_t kDecoderFileBytes = 8ull * 1024 * 1024;
// SIGXCPU then, and SIGKILL a second later should the decoder ignore that.
inline constexpr unsigned kDecoderCpuSeconds = 60;

struct SandboxRules {
  std::string archivePath;  // host path of the archive, for a tool, which is given a path
  int privateDirFd = -1;    // the private directory, the one place written
  // The archive opened by the caller, which the decoder reads it through (OpenArchive).
  int archiveFd = -1;
  // The decoding tool the archive's kind needs ("arj", "nomarch", "unzip"), found on PATH; empty
  // for a kind decoded in the process itself. It is the only program the sandbox can start.
  std::string toolName;
  // Where FindTool found it, when the caller looked (empty: EnterSandbox looks on PATH itself).
  std::string toolPath;
  std::string toolInterpreter;
  // That file opened (O_PATH) by the caller, who may reach it where the decoders' user may not;
  // -1: EnterSandbox opens toolPath itself.
  int toolFd = -1;
  // As root, for an upload longer than the copy limit that the decoders' user may not read by its
  // path (ToolMustReadPastModes): the decoder and its tool keep CAP_DAC_READ_SEARCH, alone, and
  // Landlock bounds what it reads. A zygote's decoders never have it.
  bool toolReadsPastModes = false;
};

// True where a tool could not read the job's archive without reading past the file's modes: the
// process is root with a user for its decoders, the kind has a tool, Landlock is offered, the
// handed archive is the file at its path, longer than a copy may be (kDecoderFileBytes), and that
// user may not open it (its own modes, or a directory on the way it may not search). Only then is
// a decoder forked with toolReadsPastModes.
bool ToolMustReadPastModes(const SandboxRules& rules);

// A decoding tool as EnterSandbox pins it: the first executable regular file of its name on PATH,
// and the ELF interpreter that file names (empty for a static one). Path empty: not found.
struct FoundTool {
  std::string path;
  std::string interpreter;
};
// For a process that looks again and again (the front end's server): what was found is kept, and
// given again for the same name and PATH while that file is the same one, by device, inode, mode,
// size and modification and change times (one stat); else, and for a tool not found, PATH is
// searched again.
FoundTool FindTool(const std::string& name);

struct SandboxResult {
  bool ok = false;
  std::string error;    // why not, when !ok
  int landlockAbi = 0;  // the Landlock ABI applied; 0 where the kernel has none
};

// Applies every rule to the calling process, which must be single-threaded. Fails closed: when a
// rule the kernel offers cannot be applied, !ok and the caller must not decode.
SandboxResult EnterSandbox(const SandboxRules& rules);

// The rules that need nothing of any archive (no new privileges, the address-space and file-size
// limits, as root the decoders' user, every capability given up, the Landlock layer on writes, and
// the seccomp rules but those on the descriptor limit and the process group, which wait for the
// tool's descriptor in a second filter stacked on the first), applied once; EnterSandbox applies
// them first unless this has. The zygote takes them before its first job, and each decoder it
// forks inherits them. Its failure is EnterSandbox's then.
SandboxResult EnterZygoteSandbox(int privateDirFd);

// The descriptors EnterZygoteSandbox opened (O_PATH) for the paths every decoder's own layer names
// that are no archive's (/dev/null, the library directories): a decoder forked after it keeps them
// until EnterSandbox, which names them by these and closes them once its layer holds.
std::vector<int> HeldRuleDescriptors();

// For a process forked to parse uploaded bytes it was handed open (where an archive starts after
// a self-extractor): as root it becomes the decoders' user; no capabilities at all; no path on
// the file system; no process started; no file written; the decoders' seccomp rules and limits.
SandboxResult EnterBytesSandbox();

// The rules of the front end's server (front_end_server.h), which outlives many decoders and
// places their members: no new privileges; Landlock, where offered: read and execute anything,
// read and write /dev/null, write only within workDir (where members are placed); seccomp: no
// sockets made, no tracing, mounting, user changes, namespaces, setsid, io_uring or execve; as
// root, the capability bounding set emptied but for CAP_DAC_READ_SEARCH (toolReadsPastModes). Each decoder it
// forks then enters its own sandbox as well, which narrows these. privateDir (inside workDir) is the one
// directory the server writes; with none given, the whole of workDir, as where members are placed.
SandboxResult EnterServerSandbox(const std::string& workDir, const std::string& privateDir = {});

// Where the process that forks decoders is root, each decoder runs as this system user (the
// package makes it), else as nobody; by anyone else, as that user. The dedicated user's process
// limit (RLIMIT_NPROC) bounds all its decoders and their tools together; as nobody, the same
// number beyond the processes nobody had when the user was looked up. It is a bound against a
// decoder that forks without end, not a budget: a run's twelve servers with their decoders
// waiting and their tools need about 60, and other runs on other boards share it.
inline constexpr const char* kDecoderUserName = "_morvelan";
inline constexpr unsigned kDecoderUserProcesses = 192;
// Looked up once, before decoders are forked (a decoder has no way to the user database).
void PrepareDecoderUser();
// The ids decoders change to; false where they stay as the process is.
bool DecoderUserIds(uid_t& uid, gid_t& gid);

// The kernel's Landlock ABI version, 0 where it has none or forbids it (a container's filter).
int LandlockAbi();

// True only the first time it is called in a process where LandlockAbi is 0: the front end says
// once that its decoders run without file-system rules.
bool FirstNoticeOfNoLandlock();

// For a process that forks a decoder for every request (the server): the decoders' seccomp
// filters made once, now, instead of in every decoder. The same filters as EnterSandbox would make.
void PrepareDecoderFilters();

// A server's next request is what a process of its own would have been: it says the note again.
void ForgetNoLandlockNotice();

// The note the front end prints then.
inline constexpr const char* kNoLandlockNotice =
    "Note: this kernel offers no Landlock; decoders run without file-system limits.";

// True once EnterSandbox succeeded in this process.
bool SandboxEntered();

// The environment entry EnterSandbox adds where TZ is unset (the zone a decoder, refused
// /etc/localtime, works in anyway), and whether it did: a tool is started without it.
inline constexpr const char* kSandboxTimeZone = "TZ=UTC0";
bool SandboxAddedTimeZone();

// The path a tool reads the archive given at that path by: after EnterSandbox, a copy in the
// private directory where the decoder's user could not read the upload itself; else the path.
// Chosen (and the copy made) the first time it is asked for, which only the start of a tool needs.
const std::string& ArchiveInSandbox(const std::string& given);
// A descriptor of the archive at path, of its own (close-on-exec), for a reader in the process:
// after EnterSandbox, the one the decoder was handed (path is the job's, or ArchiveInSandbox's),
// else the file opened without waiting on a FIFO; -1 when it cannot be. Reads at positions.
int OpenArchive(const std::string& path);
// For that copy's path, its name in the private directory (a tool is given a link to it there,
// which names it relative to the directory); else null.
const char* ArchiveCopyBeside(const std::string& path);

// After EnterSandbox, the descriptor of the pinned tool and its name; -1 when none is pinned (no
// sandbox, or a kind without a tool).
int PinnedToolFd();
const std::string& PinnedToolName();

// Starts the pinned tool: in the forked child, prepare() runs (descriptors, directory, limits),
// then the tool is executed with argv and envp. The child's pid, or -1.
int StartPinnedTool(char* const* argv, char* const* envp, const std::function<void()>& prepare);

}  // namespace archivers
