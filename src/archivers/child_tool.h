#pragma once
// The Debian programs that read what the linked libraries cannot (arj, nomarch, unzip), run in a
// directory of the private directory and judged by the file they leave there.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "archivers/readers.h"
#include "archivers/work_dir.h"

namespace archivers {

struct ToolRun {
  bool started = false;
  bool succeeded = false;     // ended by itself with exit code 0
  bool hitSizeLimit = false;  // stopped for writing past kMaxMemberBytes
  int endSignal = 0;          // the signal that ended it, 0 when it ended by itself
};

// A hostile archive must not keep a batch run waiting on a decoder that loops.
inline constexpr unsigned kToolCpuSeconds = 60;

// Runs argv (argv[0] searched on PATH) with its working directory at dirFd, standard input from
// /dev/null, output discarded, no file larger than kMaxMemberBytes and at most cpuSeconds of
// processor time. The environment is the host's less the variables that slip default switches
// into these programs (ARJ_SW, UNZIP, UNZIPOPT).
// MaxFileBytes raises the file-size limit for a tool whose whole output is checked here.
ToolRun RunTool(const std::vector<std::string>& argv, int dirFd, unsigned cpuSeconds = kToolCpuSeconds,
                uint64_t maxFileBytes = kMaxMemberBytes);

enum class LeftFile { kNone, kOne, kNotRegular, kSeveral };

// Judges what a tool left in dirFd: one regular file (its name in name), nothing, or else.
LeftFile FindLeftFile(int dirFd, std::string& name);

// FindLeftFile for a tool that keeps the member's stored directories: below dirFd, through
// directories that each hold nothing else (links never followed), the one regular file, as name
// in the directory that holds it, opened as containingFd (-1 unless kOne; the caller closes it).
LeftFile FindLeftFileBelow(int dirFd, int& containingFd, std::string& name);

// Makes linkName in dirFd a link to the archive (made absolute), so that the child program is
// given a fixed name: no path the sysop gave (a leading '-' or '@') can read as a switch to it.
// In a decoder it links the path the tool may read the archive by (ArchiveInSandbox).
bool LinkArchive(int dirFd, const std::string& hostPath, const char* linkName);

// Runs argv in a fresh directory subdir of the private directory and takes the one regular file it
// leaves as the member: whole when the tool succeeded, its first kMaxMemberBytes when the size
// limit stopped it on a member that is longer than that. Anything else is damage; the tool's exit
// code alone is never trusted, nor a file alone (nomarch leaves a member with a bad CRC).
DataResult ExtractWithTool(const std::vector<std::string>& argv, WorkDir& work, const char* subdir,
                           uint64_t memberSizeBytes, MemberOutput& output);

// Debian's unar, for an entry that no reader here decodes. It extracts the entry at index (as unar
// counts the entries: in archive order, directories too) of the archive at hostPath, linked as
// linkName, with a file-size limit of maxBytes (at least 1), and the one regular file it leaves
// is read whole through sink (false from sink stops it). Its exit code is not used: unar fails an
// entry whose time it cannot set, which the sandbox refuses; the caller judges the bytes by the
// archive's own check. Kept is the bytes read; endSignal the signal that ended unar (0 when it
// ended by itself), for a caller that reports a tool ended by one.
enum class UnarRun { kNotStarted, kNothingLeft, kRead, kWriteFailed };
UnarRun ExtractWithUnar(const std::string& hostPath, const char* linkName, size_t index, uint64_t maxBytes,
                        WorkDir& work, const std::function<bool(std::span<const uint8_t>)>& sink,
                        uint64_t& kept, int& endSignal);

// Copies the file name in dirFd into output, links not followed. False when it cannot be read or
// written.
bool CopyLeftFile(int dirFd, const std::string& name, MemberOutput& output);

}  // namespace archivers
