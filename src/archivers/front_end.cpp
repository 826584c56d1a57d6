#include "archivers/front_end.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "archivers/archive_kind.h"
#include "archivers/command_line.h"
#include "archivers/rar_headers.h"
#include "archivers/readers.h"
#include "archivers/sandboxed_decode.h"

namespace archivers {
namespace {

// The bound in all leaves room for what a decoder has reason to write at once: an upload's copy
// and unar's whole member, each up to the file-size limit, and members kept beside them.
static_assert(kPrivateDirBytes >= 2 * kDecoderFileBytes + 64 * kMaxMemberBytes);

std::string_view StatusText(DataStatus status) {
  switch (status) {
    case DataStatus::kComplete:
      return "OK";
    case DataStatus::kFirstPart:
      return "OK, its first 65536 bytes";
    case DataStatus::kDamaged:
      return "damaged";
    case DataStatus::kUnsupported:
      return "cannot be read here";
    case DataStatus::kWriteFailed:
      return "cannot be written";
    case DataStatus::kToolFailed:
      return "not read";
  }
  return "damaged";
}

// The exit code of a member whose data did not come out whole.
int ExitCodeOf(const DataResult& data) {
  switch (data.status) {
    case DataStatus::kUnsupported:
      return kExitMethodNotReadable;
    case DataStatus::kWriteFailed:
      return kExitNotWritten;
    case DataStatus::kToolFailed:
      if (data.toolSignal == SIGSYS) return kExitDecoderBrokeRule;
      if (data.toolSignal == SIGXCPU) return kExitDecoderOutOfTime;
      return kExitDecoderFailed;
    default:
      return kExitArchiveUnreadable;
  }
}

// Everything about one member inside the decoder: the entry that stands for it, whether it may be
// taken, and its data, kept in the private directory for the front end to place.
DecodedMember ExtractOne(ArchiveReader& reader, const std::vector<ArchiveEntry>& entries, WorkDir& work,
                         const std::string& member, size_t memberIndex) {
  std::optional<size_t> index = ChooseEntry(entries, member);
  if (!index) return {"not in the archive", kExitMemberMissing};
  const ArchiveEntry& entry = entries[*index];
  if (entry.type == EntryType::kLink) return {"is a link, not extracted", kExitMemberRefused};
  if (entry.type != EntryType::kFile) return {"is not a regular file, not extracted", kExitMemberRefused};
  if (IsUnsafePath(entry.storedPath)) return {"has an unsafe path, not extracted", kExitMemberRefused};
  if (entry.encrypted) return {"is encrypted, not extracted", kExitEncrypted};
  MemberOutput output(work);
  if (!output.IsOpen()) return {std::string("cannot be written: ") + std::strerror(errno), kExitNotWritten};
  DataResult data = reader.ReadData(*index, output);
  if (data.status == DataStatus::kUnsupported && !data.detail.empty())
    return {data.detail, kExitMethodNotReadable};
  if (data.status != DataStatus::kComplete && data.status != DataStatus::kFirstPart) {
    std::string text(StatusText(data.status));
    if (data.status == DataStatus::kToolFailed)
      text += ": " + data.detail;
    else if (!data.detail.empty())
      text += " (" + data.detail + ")";
    return {text, ExitCodeOf(data)};
  }
  std::string error;
  if (!work.Keep(output, KeptName(memberIndex), error))
    return {"cannot be written: " + error, kExitNotWritten};
  return {std::string(StatusText(data.status)), kExitExtracted, true};
}

// The part of the front end that reads the archive: it runs in the decoder's sandbox.
std::vector<DecodedMember> DecodeMembers(const ArchiveLocation& location, const std::string& archivePath,
                                         WorkDir& work, const std::vector<std::string>& members) {
  const ArchiveKind kind = location.kind;
  std::unique_ptr<ArchiveReader> reader = MakeReader(location, archivePath, work);
  reader->WillRead(members);
  std::vector<ArchiveEntry> entries;
  std::string error;
  if (!reader->List(entries, error)) {
    const std::string reason = std::string(KindName(kind)) + " archive cannot be read: " + error;
    const int exitCode = error == kRarHeadersEncrypted ? kExitEncrypted : kExitArchiveUnreadable;
    return std::vector<DecodedMember>(members.size(), DecodedMember{reason, exitCode});
  }
  std::vector<DecodedMember> decoded;
  for (size_t i = 0; i < members.size(); ++i)
    decoded.push_back(ExtractOne(*reader, entries, work, members[i], i));
  return decoded;
}

class Printer {
 public:
  explicit Printer(std::FILE* out) : out_(out) {}
  void Line(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
  }

 private:
  std::FILE* out_;
};

// Reports every member with the same reason and gives the exit code for it.
int SameForEveryMember(Printer& print, const Request& request, std::string_view reason, int exitCode) {
  for (const std::string& member : request.members)
    print.Line("Extracting " + member + " ... " + std::string(reason));
  return exitCode;
}

}  // namespace

std::vector<DecodedMember> DecodeJobMembers(const DecodeJob& job, WorkDir& work) {
  // The readers in the process read the handed descriptor; a tool's path is chosen where one starts.
  return DecodeMembers(job.location, job.rules.archivePath, work, job.members);
}

int RunFrontEnd(const std::vector<std::string>& argv, const PathResolver& toHost, std::FILE* out,
                std::FILE* err, MembersBack* membersBack, Decoders* decoders) {
  Printer print(out);
  Printer printError(err);
  std::optional<Archiver> archiver = ArchiverForProgramName(argv.empty() ? "" : argv[0]);
  if (!archiver) {
    printError.Line("Run this program as " + ProgramNamesInWords() + ".");
    return kExitBadCommandLine;
  }
  ParsedCommandLine parsed = ParseCommandLine(*archiver, {argv.begin() + 1, argv.end()});
  if (!parsed.request) {
    printError.Line(std::string(archiver->program) + ": " + parsed.error);
    std::string usage = UsageText(*archiver);
    std::fputs(usage.c_str(), err);
    return kExitBadCommandLine;
  }
  const Request& request = *parsed.request;
  print.Line("Morvelan " + std::string(archiver->program) + " " MORVELAN_VERSION " - " + request.archivePath);

  std::optional<std::string> targetDir = toHost(request.targetDir.empty() ? "./" : request.targetDir);
  int targetFd = targetDir ? open(targetDir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (targetFd < 0) {
    printError.Line(std::string(archiver->program) + ": no such directory: " + request.targetDir);
    return kExitBadCommandLine;
  }
  int exitCode = kExitExtracted;
  std::optional<std::string> archivePath = toHost(request.archivePath);
  // Not blocked by a FIFO put at the name: only a regular file is read.
  int archiveFd = archivePath ? open(archivePath->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY) : -1;
  const int openError = archiveFd < 0 && archivePath ? errno : ENOENT;
  std::optional<DecoderPool> ownDecoders;
  if (decoders == nullptr) decoders = &ownDecoders.emplace(DecodeJobMembers);
  std::optional<ArchiveLocation> location;
  // Kept open: the decoder reads the archive through it.
  if (archiveFd >= 0) location = decoders->Locate(archiveFd);
  const ArchiveKind kind = location ? location->kind : ArchiveKind::kUnknown;
  std::string error;
  std::unique_ptr<WorkDir> work;
  if (archiveFd < 0 && openError != ENOENT && openError != ENOTDIR) {
    // There, but not to be read by whoever runs it: the sysop's to mend, not a damaged upload.
    exitCode = SameForEveryMember(print, request,
                                  std::string("archive cannot be opened: ") + std::strerror(openError),
                                  kExitArchiveNotOpened);
  } else if (archiveFd < 0) {
    exitCode = SameForEveryMember(print, request, "archive not found", kExitArchiveUnreadable);
  } else if (!location) {
    exitCode = SameForEveryMember(print, request, "archive cannot be read", kExitArchiveUnreadable);
  } else if (kind == ArchiveKind::kUnknown) {
    exitCode = SameForEveryMember(print, request, "not an archive of a known kind", kExitArchiveUnreadable);
  } else if (!HasReader(kind)) {
    exitCode = SameForEveryMember(print, request,
                                  "a " + std::string(KindName(kind)) + " archive, which cannot be read",
                                  kExitMethodNotReadable);
  } else if (!(work = WorkDir::Create(targetFd, error))) {
    exitCode = SameForEveryMember(print, request, "cannot be written: " + error, kExitNotWritten);
  } else {
    if (FirstNoticeOfNoLandlock()) print.Line(kNoLandlockNotice);
    DecodeJob job{
        {*archivePath, work->Fd(), archiveFd, ToolOfKind(kind), {}, {}}, *location, request.members, {}};
    // Looked up here, where a server keeps what it found for the archives after this one.
    if (!job.rules.toolName.empty()) {
      FoundTool tool = FindTool(job.rules.toolName);
      job.rules.toolPath = std::move(tool.path);
      job.rules.toolInterpreter = std::move(tool.interpreter);
      // Opened here, where the decoders' user may not search the directories it lies in.
      if (!job.rules.toolPath.empty())
        job.rules.toolFd = open(job.rules.toolPath.c_str(), O_PATH | O_CLOEXEC);
    }
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
      job.environment.emplace_back(*entry);
    std::vector<DecodedMember> decoded = decoders->Decode(job, *work, [out](std::string_view said) {
      std::fwrite(said.data(), 1, said.size(), out);
      std::fflush(out);
    });
    if (job.rules.toolFd >= 0) close(job.rules.toolFd);
    // A decoder that filled its private directory passed its bound, whatever it said of its members.
    if (work->BoundFilled())
      decoded.assign(decoded.size(),
                     DecodedMember{"not read: its decoder ran out of disk space", kExitDecoderOutOfDisk});
    // Placing stays out here, after the decoder has ended.
    if (membersBack != nullptr) membersBack->assign(decoded.size(), std::nullopt);
    for (size_t i = 0; i < decoded.size(); ++i) {
      DecodedMember& outcome = decoded[i];
      std::string bytes;
      if (outcome.kept && membersBack != nullptr) {
        if (work->TakeKept(KeptName(i), bytes, error))
          (*membersBack)[i] = std::move(bytes);
        else
          outcome = {"cannot be written: " + error, kExitNotWritten};
      } else if (outcome.kept && !work->PlaceKept(KeptName(i), request.members[i], error)) {
        outcome = {"cannot be written: " + error, kExitNotWritten};
      }
      print.Line("Extracting " + request.members[i] + " ... " + outcome.text);
      exitCode = std::max(exitCode, outcome.exitCode);
    }
  }
  work.reset();
  if (archiveFd >= 0) close(archiveFd);
  close(targetFd);
  return exitCode;
}

}  // namespace archivers
