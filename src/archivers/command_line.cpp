#include "archivers/command_line.h"

namespace archivers {
namespace {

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
  for (const Archiver& archiver : platform::kFrontEnds) {
    const std::string_view baseName = archiver.program.substr(0, archiver.program.find('.'));
    if (EqualsIgnoringCase(name, archiver.program) || EqualsIgnoringCase(name, baseName)) return archiver;
  }
  return std::nullopt;
}

std::string ProgramNamesInWords() {
  std::string words;
  for (size_t i = 0; i < platform::kFrontEnds.size(); ++i) {
    if (i > 0) words += i + 1 == platform::kFrontEnds.size() ? " or " : ", ";
    words += platform::kFrontEnds[i].program;
  }
  return words;
}

bool IsPlainMemberName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\:*?") == std::string_view::npos;
}

ParsedCommandLine ParseCommandLine(Archiver archiver, const std::vector<std::string>& args) {
  std::vector<std::string_view> words;
  for (const std::string& arg : args) {
    if (!arg.empty()) words.push_back(arg);
  }
  size_t next = 0;
  if (!archiver.command.empty()) {
    if (words.empty() || !EqualsIgnoringCase(words[0], archiver.command)) {
      return {std::nullopt,
              std::string(archiver.program) + " needs the command " + std::string(archiver.command)};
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
  std::string usage = "Usage: " + std::string(archiver.program);
  if (!archiver.command.empty()) {
    // Appended piece by piece: GCC 12 at -O3 takes "literal" + a temporary for an overlapping copy.
    usage += ' ';
    usage += archiver.command;
  }
  return usage + " ARCHIVE [TARGETDIR\\] MEMBER...\n";
}

}  // namespace archivers
