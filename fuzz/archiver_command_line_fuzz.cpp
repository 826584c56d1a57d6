// The archiver front ends' command lines and member choice on arbitrary bytes: a request accounts
// for every word and names only plain members; the command line the description pass builds
// comes back as the request it stands for; an entry whose path is not unsafe stays inside the
// directory it is extracted to; the chosen entry stands for the member.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "archivers/command_line.h"
#include "archivers/member_select.h"
#include "describe/archiver_select.h"
#include "fuzz_check.h"
#include "platform/child_process.h"
#include "platform/mount_table.h"

namespace {

using archivers::Archiver;
using fuzzing::Visible;

constexpr const auto& kArchivers = platform::kFrontEnds;

bool EndsInSeparator(std::string_view path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

void CheckParse(Archiver archiver, const std::vector<std::string>& args) {
  const archivers::ParsedCommandLine parsed = archivers::ParseCommandLine(archiver, args);
  FUZZ_CHECK(parsed.request.has_value() == parsed.error.empty());
  if (!parsed.request) return;
  const archivers::Request& request = *parsed.request;
  FUZZ_CHECK(request.archiver == archiver);
  FUZZ_CHECK(!request.archivePath.empty() && !EndsInSeparator(request.archivePath),
             Visible(request.archivePath));
  FUZZ_CHECK(request.targetDir.empty() || EndsInSeparator(request.targetDir), Visible(request.targetDir));
  FUZZ_CHECK(!request.members.empty());
  for (const std::string& member : request.members) {
    FUZZ_CHECK(archivers::IsPlainMemberName(member), Visible(member));
    FUZZ_CHECK(member.find_first_of("/\\:*?") == std::string::npos && member != "." && member != "..",
               Visible(member));
  }
  // Every word is the switch, the archive, the target or a member; nothing is dropped.
  const auto words =
      std::count_if(args.begin(), args.end(), [](const std::string& arg) { return !arg.empty(); });
  const bool hasSwitch = !archiver.command.empty();
  FUZZ_CHECK(static_cast<std::size_t>(words) ==
             hasSwitch + 1 + !request.targetDir.empty() + request.members.size());
}

// ExtractMember's command line, as the child runner splits it, is the request it stands for.
void CheckRoundTrip(const std::string& archive, const std::string& programDir) {
  if (archive.empty() || programDir.empty() || EndsInSeparator(archive)) return;
  // A DOS path holds no blank; the pass only names files the directory search found.
  if ((archive + programDir).find_first_of(" \t") != std::string::npos) return;
  const std::string directory = programDir.back() == '\\' ? programDir : programDir + '\\';
  for (const platform::ArchiveKindRow& row : platform::kArchiveKinds) {
    const std::string commandLine =
        describe::SwitchText({row.frontEnd, row.command}) + archive + " " + directory + " FILE_ID.DIZ";
    const auto program = archivers::ArchiverForProgramName(row.frontEnd);
    FUZZ_CHECK(program.has_value(), std::string(row.frontEnd));
    const archivers::ParsedCommandLine parsed =
        archivers::ParseCommandLine(*program, platform::SplitCommandLine(commandLine));
    FUZZ_CHECK(parsed.request.has_value(), Visible(commandLine) + ": " + parsed.error);
    FUZZ_CHECK(parsed.request->archivePath == archive && parsed.request->targetDir == directory &&
                   parsed.request->members == std::vector<std::string>{"FILE_ID.DIZ"},
               Visible(commandLine));
  }
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

void CheckProgramNames(const std::string& prefix) {
  for (const Archiver archiver : kArchivers) {
    const std::string name(archiver.program);
    for (const std::string& path : {prefix + "/" + name, prefix + "\\" + Lower(name)})
      FUZZ_CHECK(archivers::ArchiverForProgramName(path) == archiver, Visible(path));
  }
}

bool StaysInside(std::string_view storedPath) {
  std::string path(storedPath);
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::string clean = platform::CleanHostPath("/target/" + path);
  return clean == "/target" || clean.starts_with("/target/");
}

void CheckEntries(FuzzedDataProvider& input) {
  const std::string member = input.ConsumeRandomLengthString(16);
  std::vector<archivers::ArchiveEntry> entries;
  while (input.remaining_bytes() > 0 && entries.size() < 16) {
    archivers::ArchiveEntry entry;
    entry.type = static_cast<archivers::EntryType>(input.ConsumeIntegralInRange(0, 3));
    entry.storedPath = input.ConsumeRandomLengthString(64);
    FUZZ_CHECK(archivers::IsUnsafePath(entry.storedPath) || StaysInside(entry.storedPath),
               Visible(entry.storedPath) + " is taken as safe");
    FUZZ_CHECK(archivers::BaseName(entry.storedPath).find_first_of("/\\") == std::string_view::npos);
    entries.push_back(std::move(entry));
  }
  const auto chosen = archivers::ChooseEntry(entries, member);
  if (!chosen) return;
  FUZZ_CHECK(*chosen < entries.size() && entries[*chosen].type != archivers::EntryType::kDirectory);
  FUZZ_CHECK(Lower(archivers::BaseName(entries[*chosen].storedPath)) == Lower(member),
             Visible(entries[*chosen].storedPath) + " chosen for " + Visible(member));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const Archiver archiver = kArchivers[input.ConsumeIntegralInRange<std::size_t>(0, kArchivers.size() - 1)];
  // The arguments as the child runner makes them from a command line.
  const std::string commandLine = input.ConsumeRandomLengthString(300);
  CheckParse(archiver, platform::SplitCommandLine(commandLine));
  const std::string archive = input.ConsumeRandomLengthString(100);
  const std::string programDir = input.ConsumeRandomLengthString(100);
  CheckRoundTrip(archive, programDir);
  CheckProgramNames(programDir);
  CheckEntries(input);
  return 0;
}
