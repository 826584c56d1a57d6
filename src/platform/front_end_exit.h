#pragma once
// The exit codes of Morvelan's archiver front end: what its command line promises whoever runs it
// (a sysop's script as much as the main program, which reads an archive's outcome back from
// them). One code per reason; with several members named, the highest code of theirs. A new
// reason takes the next free number: the numbers are kept for good.

namespace platform {

inline constexpr int kExitExtracted = 0;          // every named member was placed
inline constexpr int kExitMemberMissing = 1;      // a named member is not in the archive
inline constexpr int kExitArchiveUnreadable = 2;  // the archive is damaged, or no archive of a known kind
inline constexpr int kExitBadCommandLine = 3;
inline constexpr int kExitEncrypted = 4;  // the member is encrypted
inline constexpr int kExitMethodNotReadable =
    5;  // the member's method (or the archive's kind) cannot be read here
inline constexpr int kExitMemberRefused = 6;  // the member is a link, a device or has an unsafe path
inline constexpr int kExitNotWritten = 7;     // the member could not be written or placed
// The decoder did not finish: it crashed, was ended by a signal or could not be started.
inline constexpr int kExitDecoderFailed = 8;
inline constexpr int kExitDecoderBrokeRule = 9;     // it broke a rule of the decoders' sandbox
inline constexpr int kExitDecoderOutOfMemory = 10;  // it ran out of its memory
inline constexpr int kExitDecoderOutOfTime = 11;    // it ran out of its processor time
// It, with all it started, was still at work when its wall-clock time was up.
inline constexpr int kExitDecoderTimedOut = 12;
// The archive is there but could not be opened (no permission to read it, say).
inline constexpr int kExitArchiveNotOpened = 13;

// It, with all it started, filled the disk space its private directory is bounded to.
inline constexpr int kExitDecoderOutOfDisk = 14;

// The highest code in use; a new reason moves it.
inline constexpr int kExitLastCode = kExitDecoderOutOfDisk;

// A code a decoder may give for a member (the end of the tool it ran among them): any but the
// command line's. A decoder taken over can say any of them; none gives it more than its archive.
inline constexpr bool IsDecoderExitCode(int code) {
  return code >= kExitExtracted && code <= kExitLastCode && code != kExitBadCommandLine;
}

}  // namespace platform
