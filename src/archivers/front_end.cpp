#include "archivers/front_end.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archivers/archive_kind.h"
#include "archivers/command_line.h"
#include "archivers/readers.h"

namespace archivers {
namespace {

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
  }
  return "damaged";
}

struct MemberLine {
  std::string text;
  int exitCode = kExitExtracted;
};

// Everything about one member: the entry that stands for it, whether it may be taken, its data
// and its place in the target directory.
MemberLine ExtractOne(ArchiveReader& reader, const std::vector<ArchiveEntry>& entries, WorkDir& work,
                      const std::string& member) {
  std::optional<size_t> index = ChooseEntry(entries, member);
  if (!index) return {"not in the archive", kExitMemberMissing};
  const ArchiveEntry& entry = entries[*index];
  if (entry.type == EntryType::kLink) return {"is a link, not extracted", kExitArchiveUnreadable};
  if (entry.type != EntryType::kFile) return {"is not a regular file, not extracted", kExitArchiveUnreadable};
  if (IsUnsafePath(entry.storedPath)) return {"has an unsafe path, not extracted", kExitArchiveUnreadable};
  if (entry.encrypted) return {"is encrypted, not extracted", kExitArchiveUnreadable};
  MemberOutput output(work);
  if (!output.IsOpen())
    return {std::string("cannot be written: ") + std::strerror(errno), kExitArchiveUnreadable};
  DataResult data = reader.ReadData(*index, output);
  if (data.status != DataStatus::kComplete && data.status != DataStatus::kFirstPart) {
    std::string text(StatusText(data.status));
    if (!data.detail.empty()) text += " (" + data.detail + ")";
    return {text, kExitArchiveUnreadable};
  }
  std::string error;
  if (!work.Place(output, member, error)) return {"cannot be written: " + error, kExitArchiveUnreadable};
  return {std::string(StatusText(data.status)), kExitExtracted};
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
int AllMembers(Printer& print, const Request& request, std::string_view reason, int exitCode) {
  for (const std::string& member : request.members)
    print.Line("Extracting " + member + " ... " + std::string(reason));
  return exitCode;
}

}  // namespace

int RunFrontEnd(const std::vector<std::string>& argv, const PathResolver& toHost, std::FILE* out,
                std::FILE* err) {
  Printer print(out);
  Printer printError(err);
  std::optional<Archiver> archiver = ArchiverForProgramName(argv.empty() ? "" : argv[0]);
  if (!archiver) {
    printError.Line("Run this program as PKUNZIP.EXE, ARJ.EXE, LHA.EXE, RAR.EXE or PKXARC.COM.");
    return kExitBadCommandLine;
  }
  ParsedCommandLine parsed = ParseCommandLine(*archiver, {argv.begin() + 1, argv.end()});
  if (!parsed.request) {
    printError.Line(std::string(ProgramName(*archiver)) + ": " + parsed.error);
    std::string usage = UsageText(*archiver);
    std::fputs(usage.c_str(), err);
    return kExitBadCommandLine;
  }
  const Request& request = *parsed.request;
  print.Line("Morvelan " + std::string(ProgramName(*archiver)) + " " MORVELAN_VERSION " - " +
             request.archivePath);

  std::optional<std::string> targetDir = toHost(request.targetDir.empty() ? "./" : request.targetDir);
  int targetFd = targetDir ? open(targetDir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  if (targetFd < 0) {
    printError.Line(std::string(ProgramName(*archiver)) + ": no such directory: " + request.targetDir);
    return kExitBadCommandLine;
  }
  int exitCode = kExitExtracted;
  std::optional<std::string> archivePath = toHost(request.archivePath);
  std::vector<uint8_t> head(kSignatureBytes);
  int archiveFd = archivePath ? open(archivePath->c_str(), O_RDONLY | O_CLOEXEC) : -1;
  ssize_t headBytes = archiveFd >= 0 ? read(archiveFd, head.data(), head.size()) : -1;
  if (archiveFd >= 0) close(archiveFd);
  ArchiveKind kind = headBytes > 0 ? KindOfSignature(std::span(head).first(static_cast<size_t>(headBytes)))
                                   : ArchiveKind::kUnknown;
  std::string error;
  std::unique_ptr<WorkDir> work;
  std::unique_ptr<ArchiveReader> reader;
  std::vector<ArchiveEntry> entries;
  if (archiveFd < 0) {
    exitCode = AllMembers(print, request, "archive not found", kExitArchiveUnreadable);
  } else if (headBytes < 0) {
    exitCode = AllMembers(print, request, "archive cannot be read", kExitArchiveUnreadable);
  } else if (kind == ArchiveKind::kUnknown) {
    exitCode = AllMembers(print, request, "not an archive of a known kind", kExitArchiveUnreadable);
  } else if (kind == ArchiveKind::kRar14) {
    exitCode = AllMembers(print, request, "a RAR 1.4 archive, which cannot be read", kExitArchiveUnreadable);
  } else if (!(work = WorkDir::Create(targetFd, error))) {
    exitCode = AllMembers(print, request, "cannot be written: " + error, kExitArchiveUnreadable);
  } else if (!(reader = MakeReader(kind, *archivePath, *work))->List(entries, error)) {
    std::string reason = std::string(KindName(kind)) + " archive cannot be read: " + error;
    exitCode = AllMembers(print, request, reason, kExitArchiveUnreadable);
  } else {
    for (const std::string& member : request.members) {
      MemberLine line = ExtractOne(*reader, entries, *work, member);
      print.Line("Extracting " + member + " ... " + line.text);
      exitCode = std::max(exitCode, line.exitCode);
    }
  }
  reader.reset();
  work.reset();
  close(targetFd);
  return exitCode;
}

}  // namespace archivers
