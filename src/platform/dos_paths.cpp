#include "platform/dos_paths.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace platform {
namespace {

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Absolute(std::string_view hostPath) {
  if (!hostPath.empty() && hostPath[0] == '/') return CleanHostPath(hostPath);
  return CleanHostPath(HostCwd() + "/" + std::string(hostPath));
}

// After a path whose directory the host does not spell as given, so many more paths of the
// drive take the walk alone.
constexpr int kVerbatimPassByAfterMiss = 64;

std::string JoinHost(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// Host directory of a mount and the components below it that the host cwd has, when the cwd
// lies on that mount.
std::optional<std::vector<std::string>> CwdComponentsOn(const Mount& mount) {
  const std::string cwd = CleanHostPath(HostCwd());
  for (const std::string* prefix : {&mount.hostDir, &mount.realDir}) {
    std::string_view rest;
    if (*prefix == "/") {
      rest = std::string_view(cwd).substr(1);
    } else if (cwd == *prefix) {
      rest = {};
    } else if (cwd.starts_with(*prefix + "/")) {
      rest = std::string_view(cwd).substr(prefix->size() + 1);
    } else {
      continue;
    }
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos < rest.size()) {
      auto slash = rest.find('/', pos);
      if (slash == std::string_view::npos) slash = rest.size();
      parts.emplace_back(rest.substr(pos, slash - pos));
      pos = slash + 1;
    }
    return parts;
  }
  return std::nullopt;
}

char FreeLetterForSuggestion(const MountTable& mounts) {
  if (!mounts.Find('U')) return 'U';
  for (char letter = 'C'; letter <= 'Y'; ++letter)
    if (!mounts.Find(letter)) return letter;
  return 'U';
}

// What HostCwd keeps; empty until it is first asked, and again in a forked child.
std::string& KeptCwd() {
  static std::string kept;
  return kept;
}

// A forked child may change its directory (a decoder does, into its private one): it asks the
// host again rather than trust its parent's answer. No allocation: only the length is set. A
// bare clone() runs no such handler and takes what its parent kept; the decoders' zygote, which
// clones them, is forked itself and never asks.
extern "C" void ForgetKeptCwd() { KeptCwd().clear(); }

// This process's id, asked once: the host paths of every child's command line are signed with it.
// Forgotten in a forked child as the directory is, since the child is another process.
pid_t& KeptPid() {
  static pid_t kept = 0;
  return kept;
}
extern "C" void ForgetKeptPid() { KeptPid() = 0; }

pid_t OwnPid() {
  static const bool forgottenInChildren = pthread_atfork(nullptr, nullptr, ForgetKeptPid) == 0;
  pid_t& kept = KeptPid();
  if (kept == 0 || !forgottenInChildren) kept = getpid();
  return kept;
}

}  // namespace

std::string HostCwd() {
  static const bool forgottenInChildren = pthread_atfork(nullptr, nullptr, ForgetKeptCwd) == 0;
  std::string& kept = KeptCwd();
  if (!kept.empty() && forgottenInChildren) return kept;
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return {};
  kept = buffer;
  return kept;
}

bool ChangeHostCwd(const std::string& hostDir) {
  const bool changed = chdir(hostDir.c_str()) == 0;
  KeptCwd().clear();
  return changed;
}

DriveMap::DriveMap(MountTable mounts, HostDirIndex::ChangeWatch watch)
    : mounts_(std::move(mounts)), index_(std::make_shared<HostDirIndex>(watch)) {}

const Mount* DriveMap::DriveMount(int drive) const {
  if (drive < 1 || drive > 26) return nullptr;
  return mounts_.Find(static_cast<char>('A' + drive - 1));
}

const Mount* DriveMap::MountOf(std::string_view dosPath) const {
  if (dosPath.size() < 2 || dosPath[1] != ':') return DriveMount(CurrentDrive());
  const char letter = UpperAscii(dosPath[0]);
  return letter >= 'A' && letter <= 'Z' ? DriveMount(letter - 'A' + 1) : nullptr;
}

std::optional<std::string> DriveMap::VerbatimToHost(int drive, const Mount& mount, std::string_view rest,
                                                    Leaf leaf) const {
  std::vector<std::string_view> parts;
  for (std::size_t pos = 0; pos <= rest.size();) {
    std::size_t end = rest.find_first_of("\\/", pos);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view part = rest.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;
    // "." and ".." climb, and a trailing full stop is dropped: only the walk resolves those.
    if (part.back() == '.') return std::nullopt;
    parts.push_back(part);
  }
  // One level is the walk's own single look.
  if (parts.size() < 2) return std::nullopt;
  const std::size_t dirParts = leaf == Leaf::kDirectory ? parts.size() : parts.size() - 1;
  int& passBy = (*verbatimRest_)[static_cast<std::size_t>(drive)];
  if (passBy > 0) {
    --passBy;
    return std::nullopt;
  }
  std::string dir = mount.hostDir;
  for (std::size_t at = 0; at < dirParts; ++at) dir = JoinHost(dir, parts[at]);
  // The whole path there as given: no listing is looked at, so the queued changes wait too.
  if (leaf == Leaf::kLikelyThere) {
    std::string whole = JoinHost(dir, parts.back());
    if (index_->EntryExists(whole, false)) return whole;
  }
  if (!index_->EntryExists(dir, true)) {
    passBy = kVerbatimPassByAfterMiss;
    return std::nullopt;
  }
  if (leaf == Leaf::kDirectory) return dir;
  // The last name as the walk's last step finds it in that directory.
  const std::string_view last = parts.back();
  const std::optional<std::string> name = index_->FindEntryName(dir, last);
  return JoinHost(dir, name ? std::string_view(*name) : last);
}

std::optional<std::string> DriveMap::ToHost(std::string_view dosPath, Leaf leaf) const {
  // A NUL would end the host path early and name another file.
  if (dosPath.find('\0') != std::string_view::npos) return std::nullopt;
  int drive = 0;
  std::string_view rest = dosPath;
  if (dosPath.size() >= 2 && dosPath[1] == ':') {
    const char letter = UpperAscii(dosPath[0]);
    if (letter < 'A' || letter > 'Z') return std::nullopt;
    drive = letter - 'A' + 1;
    rest.remove_prefix(2);
  }
  const bool absolute = !rest.empty() && (rest[0] == '\\' || rest[0] == '/');
  // Asked of the host only where the path needs it: a full path names its drive and root.
  const int currentDrive = drive == 0 || !absolute ? CurrentDrive() : 0;
  if (drive == 0) drive = currentDrive;
  const Mount* mount = DriveMount(drive);
  if (mount == nullptr) return std::nullopt;

  const HostDirIndex::Walk walk(*index_);
  if (absolute && !mount->rootStandIn) {
    if (auto verbatim = VerbatimToHost(drive, *mount, rest, leaf)) return verbatim;
  }
  // The host path is built as the parts are found; a ".." cuts it back to where its part began.
  std::string path = mount->hostDir;
  std::vector<std::size_t> partStarts;
  const auto push = [&](std::string_view part) {
    partStarts.push_back(path.size());
    if (path.empty() || path.back() != '/') path += '/';
    path += part;
  };
  if (!absolute && drive == currentDrive) {
    if (auto cwdParts = CwdComponentsOn(*mount))
      for (const std::string& part : *cwdParts) push(part);
  }
  std::size_t foundParts = partStarts.size();  // the leading parts that exist on the host

  std::size_t pos = 0;
  while (pos <= rest.size()) {
    std::size_t end = rest.find_first_of("\\/", pos);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!partStarts.empty()) {
        path.resize(partStarts.back());
        partStarts.pop_back();
      }
      foundParts = std::min(foundParts, partStarts.size());
      continue;
    }
    while (!part.empty() && part.back() == '.') part.remove_suffix(1);
    if (part.empty()) continue;
    if (foundParts == partStarts.size()) {
      if (auto name = index_->FindEntryName(path, part)) {
        push(*name);
        ++foundParts;
        continue;
      }
    }
    push(part);
  }
  return path;
}

std::optional<std::string> DriveMap::ToDos(std::string_view hostPath) const {
  const std::string path = Absolute(hostPath);
  char bestLetter = 0;
  std::size_t bestLength = 0;
  std::string_view rest;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const Mount* mount = mounts_.Find(letter);
    if (mount == nullptr) continue;
    for (const std::string* prefix : {&mount->hostDir, &mount->realDir}) {
      const bool covers = *prefix == "/" || path == *prefix || path.starts_with(*prefix + "/");
      if (!covers || (bestLetter != 0 && prefix->size() <= bestLength)) continue;
      bestLetter = letter;
      bestLength = prefix->size();
      rest = std::string_view(path).substr(*prefix == "/" ? 1 : std::min(path.size(), prefix->size() + 1));
    }
  }
  if (bestLetter == 0) return std::nullopt;
  std::string dos{bestLetter, ':', '\\'};
  for (char c : rest) dos += c == '/' ? '\\' : UpperAscii(c);
  return dos;
}

std::string DriveMap::CurrentDirectory() const {
  const std::string cwd = HostCwd();
  if (auto dos = cwd.empty() ? std::nullopt : ToDos(cwd)) {
    if (dos->back() != '\\') *dos += '\\';
    return *dos;
  }
  for (char letter = 'A'; letter <= 'Z'; ++letter)
    if (mounts_.Find(letter)) return std::string{letter, ':', '\\'};
  return "Z:\\";
}

int DriveMap::CurrentDrive() const { return CurrentDirectory()[0] - 'A' + 1; }

std::string DriveMap::PathListToDos(std::string_view hostPathList) const {
  std::string dos;
  std::size_t pos = 0;
  while (pos <= hostPathList.size()) {
    auto colon = hostPathList.find(':', pos);
    if (colon == std::string_view::npos) colon = hostPathList.size();
    const auto entry = hostPathList.substr(pos, colon - pos);
    pos = colon + 1;
    if (auto mapped = ToDos(entry.empty() ? std::string_view(".") : entry)) {
      if (!dos.empty()) dos += ';';
      dos += *mapped;
    }
  }
  return dos;
}

ProgramFile FindProgramFile(const char* argv0) {
  ProgramFile program;
  if (argv0 != nullptr && std::strchr(argv0, '/') != nullptr) {
    program.hostPath = Absolute(argv0);
  } else {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    program.hostPath = length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : "/";
  }
  const auto slash = program.hostPath.rfind('/');
  program.hostDir = slash == 0 || slash == std::string::npos ? "/" : program.hostPath.substr(0, slash);
  char* fileDir = realpath("/proc/self/exe", nullptr);
  char* givenDir = realpath(program.hostDir.c_str(), nullptr);
  if (fileDir != nullptr && givenDir != nullptr) {
    if (char* last = std::strrchr(fileDir, '/'); last != nullptr) *(last == fileDir ? last + 1 : last) = '\0';
    program.inInstallDir = std::strcmp(fileDir, givenDir) == 0;
  }
  std::free(fileDir);
  std::free(givenDir);
  return program;
}

std::string ResolvedDosDir(const DriveMap& drives, const ProgramFile& program) {
  char* resolved = realpath(program.hostPath.c_str(), nullptr);
  if (resolved == nullptr) return {};
  const std::string file(resolved);
  std::free(resolved);
  const auto slash = file.rfind('/');
  const auto dosDir = drives.ToDos(slash == 0 ? "/" : file.substr(0, slash));
  if (!dosDir) return {};
  return dosDir->back() == '\\' ? *dosDir : *dosDir + '\\';
}

ProgramLocation LocateProgram(const DriveMap& drives, const ProgramFile& program) {
  ProgramLocation location;
  location.hostDir = program.hostDir;
  location.inInstallDir = program.inInstallDir;
  const auto dosPath = drives.ToDos(program.hostPath);
  const auto dosDir = drives.ToDos(program.hostDir);
  std::string problem;
  if (!dosPath || !dosDir) {
    problem = "its directory " + program.hostDir + " is on no drive";
  } else {
    location.dosPath = *dosPath;
    location.dosDir = *dosDir;
    if (location.dosDir.back() != '\\') location.dosDir += '\\';
    if (location.dosDir.size() > kMaxDosDirLength) {
      problem = "its directory " + location.dosDir + " is " + std::to_string(location.dosDir.size()) +
                " characters long, and DOS allows " + std::to_string(kMaxDosDirLength);
    } else if (location.dosPath.size() > kMaxDosPathLength) {
      problem = "its path " + location.dosPath + " is " + std::to_string(location.dosPath.size()) +
                " characters long, and DOS allows " + std::to_string(kMaxDosPathLength);
    } else if (location.dosDir.find(' ') != std::string::npos) {
      // The directory goes on archiver command lines, which are split at blanks.
      problem = "its directory " + location.dosDir + " holds a blank, which a command line would split";
    }
  }
  if (problem.empty()) {
    location.fileDosDir = ResolvedDosDir(drives, program);
    return location;
  }

  const char letter = FreeLetterForSuggestion(drives.Mounts());
  const bool quote = program.hostDir.find(' ') != std::string::npos;
  location.error = "The program cannot run where it is: " + problem + ".\r\n" +
                   "Mount its directory as a drive in " + JoinHost(program.hostDir, kMountTableFileName) +
                   ", for example\r\n  mount " + letter + ' ' + (quote ? "\"" : "") + program.hostDir +
                   (quote ? "\"" : "") + "\r\nmakes it " + letter + ":\\.\r\n";
  return location;
}

DriveMapResult LoadDriveMap(const ProgramFile& program, MountTableSource source) {
  std::string tablePath;
  if (const char* parent = getenv(kMountTableVariable);
      source == MountTableSource::kParentThenBesideProgram && parent != nullptr && *parent != '\0') {
    tablePath = Absolute(parent);
    if (access(tablePath.c_str(), F_OK) != 0)
      return {std::nullopt,
              "Error in " + tablePath + " (named by " + kMountTableVariable + "): it does not exist.\r\n"};
  } else {
    // One look, nothing to keep watching.
    const auto name = HostDirIndex(HostDirIndex::ChangeWatch::kTimesOnly)
                          .FindEntryName(program.hostDir, kMountTableFileName);
    tablePath = JoinHost(program.hostDir, name ? *name : std::string(kMountTableFileName));
  }
  auto loaded = LoadMountTable(tablePath);
  if (!loaded.table) return {std::nullopt, std::move(loaded.error)};
  return {DriveMap(std::move(*loaded.table)), {}};
}

std::vector<std::string> ChildEnvironment(const MountTable& mounts) {
  const std::string prefix = std::string(kMountTableVariable) + "=";
  // What this program's own parent mapped is nothing to a child of this one.
  const std::string hints = std::string(kHostPathsVariable) + "=";
  std::vector<std::string> environment;
  std::size_t entries = 0;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) ++entries;
  // Room for the table's entry and the host paths a caller adds, so the vector grows only once.
  environment.reserve(entries + 2);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (!text.starts_with(prefix) && !text.starts_with(hints)) environment.emplace_back(text);
  }
  if (!mounts.SourcePath().empty()) environment.push_back(prefix + mounts.SourcePath());
  return environment;
}

std::string EncodeHostPaths(long makerPid, const std::vector<HostPathPair>& paths) {
  std::string value = std::to_string(makerPid);
  for (const HostPathPair& pair : paths) {
    for (const std::string* text : {&pair.dosPath, &pair.hostPath}) {
      value += ',';
      value += std::to_string(text->size());
      value += ':';
      value += *text;
    }
  }
  return value;
}

std::optional<std::vector<HostPathPair>> DecodeHostPaths(std::string_view value, long makerPid) {
  // The digits of a number up to `end`, or nullopt.
  auto number = [&](char end) -> std::optional<std::size_t> {
    const std::size_t stop = value.find(end);
    if (stop == 0 || stop == std::string_view::npos || stop > 18) return std::nullopt;
    std::size_t result = 0;
    for (const char c : value.substr(0, stop)) {
      if (c < '0' || c > '9') return std::nullopt;
      result = result * 10 + static_cast<std::size_t>(c - '0');
    }
    value.remove_prefix(stop + 1);
    return result;
  };
  const std::size_t comma = value.find(',');
  if (value.empty() || comma == std::string_view::npos) return std::nullopt;
  value = std::string(value.substr(0, comma)) == std::to_string(makerPid) ? value.substr(comma + 1) : "";
  if (value.empty()) return std::nullopt;
  std::vector<std::string> texts;
  while (!value.empty()) {
    const std::optional<std::size_t> length = number(':');
    if (!length || *length > value.size()) return std::nullopt;
    texts.emplace_back(value.substr(0, *length));
    value.remove_prefix(*length);
    if (!value.empty()) {
      if (value.front() != ',') return std::nullopt;
      value.remove_prefix(1);
      if (value.empty()) return std::nullopt;
    }
  }
  if (texts.size() % 2 != 0) return std::nullopt;
  std::vector<HostPathPair> paths;
  for (std::size_t at = 0; at < texts.size(); at += 2) paths.push_back({texts[at], texts[at + 1]});
  return paths;
}

std::string HostPathsEntry(const DriveMap& drives, const std::vector<std::string>& arguments,
                           const std::vector<HostPathPair>& mapped) {
  std::vector<HostPathPair> paths;
  for (const std::string& argument : arguments) {
    if (argument.size() < 2 || argument[1] != ':') continue;
    const auto known = std::find_if(mapped.begin(), mapped.end(),
                                    [&](const HostPathPair& pair) { return pair.dosPath == argument; });
    if (known != mapped.end()) {
      paths.push_back(*known);
    } else if (auto hostPath = drives.ToHost(argument, DriveMap::Leaf::kLikelyThere)) {
      paths.push_back({argument, std::move(*hostPath)});
    }
  }
  if (paths.empty()) return {};
  return std::string(kHostPathsVariable) + "=" + EncodeHostPaths(static_cast<long>(OwnPid()), paths);
}

std::vector<HostPathPair> HostPathsFromParent() {
  const char* value = getenv(kHostPathsVariable);
  if (value == nullptr) return {};
  return DecodeHostPaths(value, static_cast<long>(getppid())).value_or(std::vector<HostPathPair>{});
}

}  // namespace platform
