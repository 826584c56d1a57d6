#include "platform/mount_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {
namespace {

int LetterIndex(char letter) {
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  return -1;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LetterIndex(a[i]) >= 0 ? LetterIndex(a[i]) != LetterIndex(b[i]) : a[i] != b[i]) return false;
  return true;
}

// The words of a line; a word in double quotes may hold blanks. False for an unclosed quote.
bool SplitWords(std::string_view line, std::vector<std::string>& words) {
  std::size_t pos = 0;
  while (true) {
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    if (pos == line.size()) return true;
    std::string word;
    if (line[pos] == '"') {
      const auto close = line.find('"', pos + 1);
      if (close == std::string_view::npos) return false;
      word = line.substr(pos + 1, close - pos - 1);
      pos = close + 1;
      if (pos < line.size() && !IsBlank(line[pos])) return false;
    } else {
      const auto start = pos;
      while (pos < line.size() && !IsBlank(line[pos])) ++pos;
      word = line.substr(start, pos - start);
    }
    words.push_back(std::move(word));
  }
}

bool IsComment(std::string_view line) {
  if (line.empty() || line[0] == '#') return true;
  return line.size() >= 3 && EqualsIgnoringCase(line.substr(0, 3), "rem") &&
         (line.size() == 3 || IsBlank(line[3]));
}

}  // namespace

MountTable::MountTable() { Set('Z', Mount{"/", "/"}); }

const Mount* MountTable::Find(char letter) const {
  const int index = LetterIndex(letter);
  if (index < 0 || !mounts_[index]) return nullptr;
  return &*mounts_[index];
}

void MountTable::Set(char letter, Mount mount) {
  if (const int index = LetterIndex(letter); index >= 0) mounts_[index] = std::move(mount);
}

void MountTable::Remove(char letter) {
  if (const int index = LetterIndex(letter); index >= 0) mounts_[index].reset();
}

std::string CleanHostPath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    auto slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    const auto part = path.substr(pos, slash - pos);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = slash + 1;
  }
  std::string clean;
  for (const auto part : parts) {
    clean += '/';
    clean += part;
  }
  return clean.empty() ? "/" : clean;
}

MountTableResult ParseMountTable(std::string_view text, std::string_view fileName) {
  MountTable table;
  std::array<int, 26> mountedOnLine{};
  int lineNumber = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNumber;

    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
    if (IsComment(line)) continue;

    auto fail = [&](const std::string& what) {
      MountTableResult result;
      result.error =
          "Error in " + std::string(fileName) + ", line " + std::to_string(lineNumber) + ": " + what + "\r\n";
      return result;
    };
    std::vector<std::string> words;
    if (!SplitWords(line, words)) return fail("a double quote is not closed.");
    if (!EqualsIgnoringCase(words[0], "mount"))
      return fail("\"" + words[0] + "\" is not a mount line (mount D /srv/bbs/files).");
    if (words.size() < 2) return fail("the drive letter is missing (mount D /srv/bbs/files).");
    const std::string& drive = words[1];
    const int index = LetterIndex(drive[0]);
    if (index < 0 || drive.size() > 2 || (drive.size() == 2 && drive[1] != ':'))
      return fail("\"" + drive + "\" is not a drive letter A to Z.");
    if (words.size() < 3 || words[2].empty())
      return fail("the host directory for drive " + std::string(1, char('A' + index)) + ": is missing.");
    if (words.size() > 3)
      return fail("unexpected \"" + words[3] +
                  "\" after the host directory (put a path with spaces in quotes).");
    if (mountedOnLine[index] != 0)
      return fail("drive " + std::string(1, char('A' + index)) + ": is already mounted on line " +
                  std::to_string(mountedOnLine[index]) + ".");
    const std::string& given = words[2];
    if (given[0] != '/') return fail("the host directory \"" + given + "\" is not an absolute path.");
    // A NUL would end the path the system looks at early: another directory than the mount's.
    if (given.find('\0') != std::string::npos) return fail("the host directory holds a NUL character.");
    // The directory looked at is the one mounted: ".." taken back as the mapping takes it, not
    // through a link.
    const std::string hostDir = CleanHostPath(given);
    struct stat info {};
    char real[PATH_MAX];
    if (stat(hostDir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        realpath(hostDir.c_str(), real) == nullptr)
      return fail("the host directory \"" + given + "\" does not exist.");
    mountedOnLine[index] = lineNumber;
    table.Set(char('A' + index), Mount{hostDir, real});
  }
  MountTableResult result;
  result.table = std::move(table);
  return result;
}

MountTableResult LoadMountTable(const std::string& hostPath) {
  const int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return MountTableResult{MountTable{}, {}};
    return MountTableResult{
        std::nullopt, "Error in " + hostPath + ": it cannot be read (" + std::strerror(errno) + ").\r\n"};
  }
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
  const int readErrno = errno;
  close(fd);
  if (got < 0)
    return MountTableResult{
        std::nullopt, "Error in " + hostPath + ": it cannot be read (" + std::strerror(readErrno) + ").\r\n"};
  auto result = ParseMountTable(text, hostPath);
  if (result.table) result.table->SetSourcePath(hostPath);
  return result;
}

}  // namespace platform
