#include "archivers/command_line.h"

#include <array>

namespace archivers {
namespace {

struct ArchiverInfo {
  Archiver archiver;
  std::string_view programName;
  std::string_view baseName;
  std::string_view command;  // the one switch this archiver needs; empty for none
};

constexpr std::array<ArchiverInfo, 5> kArchivers = {{
    {Archiver::kPkunzip, "PKUNZIP.EXE", "PKUNZIP", ""},
    {Archiver::kArj, "ARJ.EXE", "ARJ", "e"},
    {Archiver::kLha, "LHA.EXE", "LHA", "e"},
    {Archiver::kRar, "RAR.EXE", "RAR", "x"},
    {Archiver::kPkxarc, "PKXARC.COM", "PKXARC", ""},
}};

const ArchiverInfo& InfoOf(Archiver archiver) {
  for (const ArchiverInfo& info : kArchivers) {
    if (info.archiver == archiver) return info;
  }
  return kArchivers[0];
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool EndsInSeparator(std::string_view path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

}  // namespace

std::optional<Archiver> ArchiverForProgramName(std::string_view argv0) {
  size_t slash = argv0.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
  for (const ArchiverInfo& info : kArchivers) {
    if (EqualsIgnoringCase(name, info.programName) || EqualsIgnoringCase(name, info.baseName)) {
      return info.archiver;
    }
  }
  return std::nullopt;
}

std::string_view ProgramName(Archiver archiver) { return InfoOf(archiver).programName; }

bool IsPlainMemberName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\:*?") == std::string_view::npos;
}

ParsedCommandLine ParseCommandLine(Archiver archiver, const std::vector<std::string>& args) {
  std::vector<std::string_view> words;
  for (const std::string& arg : args) {
    if (!arg.empty()) words.push_back(arg);
  }
  const ArchiverInfo& info = InfoOf(archiver);
  size_t next = 0;
  if (!info.command.empty()) {
    if (words.empty() || !EqualsIgnoringCase(words[0], info.command)) {
      return {std::nullopt,
              std::string(info.programName) + " needs the command " + std::string(info.command)};
    }
    next = 1;
  }
  if (next >= words.size()) return {std::nullopt, "no archive given"};
  Request request;
  request.archiver = archiver;
  request.archivePath = words[next++];
  if (EndsInSeparator(request.archivePath)) return {std::nullopt, "the archive is a directory"};
  if (next < words.size() && EndsInSeparator(words[next])) request.targetDir = words[next++];
  for (; next < words.size(); ++next) {
    if (!IsPlainMemberName(words[next])) {
      return {std::nullopt, "not a plain member name: " + std::string(words[next])};
    }
    request.members.emplace_back(words[next]);
  }
  if (request.members.empty()) return {std::nullopt, "no member name given"};
  return {std::move(request), ""};
}

std::string UsageText(Archiver archiver) {
  const ArchiverInfo& info = InfoOf(archiver);
  std::string usage = "Usage: " + std::string(info.programName);
  if (!info.command.empty()) {
    // Appended piece by piece: GCC 12 at -O3 takes "literal" + a temporary for an overlapping copy.
    usage += ' ';
    usage += info.command;
  }
  return usage + " ARCHIVE [TARGETDIR\\] MEMBER...\n";
}

}  // namespace archivers
