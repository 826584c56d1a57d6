#include "platform/mount_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/retried_io.h"

namespace platform {
namespace {

constexpr std::string_view kExampleMount = "(mount D /srv/bbs/files)";

int LetterIndex(char letter) {
  if (letter >= 'a' && letter <= 'z') return letter - 'a';
  if (letter >= 'A' && letter <= 'Z') return letter - 'A';
  return -1;
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

std::string DriveName(int index) { return std::string(1, char('A' + index)) + ":"; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LetterIndex(a[i]) >= 0 ? LetterIndex(a[i]) != LetterIndex(b[i]) : a[i] != b[i]) return false;
  return true;
}

std::string_view Trimmed(std::string_view line) {
  while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
  while (!line.empty() && IsBlank(line.back())) line.remove_suffix(1);
  return line;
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

bool IsNumber(std::string_view word) {
  return !word.empty() && word.find_first_not_of("0123456789") == std::string_view::npos;
}

// Each line of a text with its number from 1; a CR before the LF is not part of the line.
template <typename Visit>
bool ForEachLine(std::string_view text, Visit visit) {
  int lineNumber = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!visit(line, ++lineNumber)) return false;
  }
  return true;
}

// Far more than any emulator configuration holds; a name that stands for a device or a huge
// file must not hold the run.
constexpr std::size_t kMaxTableFileBytes = 1 << 20;

// A regular file's bytes, or nullopt with why not in the host's words (missing: it does not
// exist).
std::optional<std::string> ReadTableFile(const std::string& hostPath, bool& missing, std::string& why) {
  missing = false;
  // Non-blocking, so the open of a FIFO does not wait for a writer.
  const int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    missing = errno == ENOENT;
    why = std::strerror(errno);
    return std::nullopt;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    why = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    close(fd);
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = ReadRetried(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > kMaxTableFileBytes) {
      close(fd);
      why = "larger than 1 MiB";
      return std::nullopt;
    }
  }
  why = std::strerror(errno);
  close(fd);
  if (got < 0) return std::nullopt;
  return text;
}

// The table being built, line by line, from MORVELAN.DRV and the emulator configurations it
// names. Each mount remembers where it came from, for the "already mounted" rule.
class TableBuilder {
 public:
  // A line of the table itself (inEmulator false) or of an emulator's [autoexec] section.
  bool Line(std::string_view line, std::string_view fileName, int lineNumber, bool inEmulator) {
    file_ = fileName;
    lineNumber_ = lineNumber;
    line = Trimmed(line);
    // "@" keeps a batch line from being echoed; the command is the same.
    if (!line.empty() && line.front() == '@') line = Trimmed(line.substr(1));
    if (IsComment(line)) return true;
    std::vector<std::string> words;
    if (!SplitWords(line, words)) {
      // An emulator command of another kind is not for this table to judge.
      if (inEmulator && !StartsWithMount(line)) return true;
      return Fail("a double quote is not closed.");
    }
    if (EqualsIgnoringCase(words[0], "mount")) return MountLine(words, inEmulator);
    // The emulator's other commands (imgmount, the drive change, echo, config -set, ...) are
    // its own business.
    if (inEmulator) return true;
    if (EqualsIgnoringCase(words[0], "config")) return ConfigLine(words);
    if (EqualsIgnoringCase(words[0], "imgmount"))
      return Fail(
          "imgmount mounts a disk image, which Morvelan cannot read; only directory mounts can be used " +
          std::string(kExampleMount) + ".");
    return Fail("\"" + words[0] + "\" is not a mount line; only directory mounts can be used " +
                std::string(kExampleMount) + ".");
  }

  MountTable& Table() { return table_; }
  std::string& Error() { return error_; }

 private:
  struct Origin {
    std::string file;
    int line = 0;
    bool inEmulator = false;
  };

  static bool StartsWithMount(std::string_view line) {
    return line.size() >= 5 && EqualsIgnoringCase(line.substr(0, 5), "mount") &&
           (line.size() == 5 || IsBlank(line[5]));
  }

  bool Fail(const std::string& what) {
    error_ = "Error in " + file_ + ", line " + std::to_string(lineNumber_) + ": " + what + "\r\n";
    return false;
  }

  // "~" and "~/..." stand for HOME, as the emulator takes them.
  bool ExpandHome(const std::string& given, std::string& path, std::string_view what) {
    path = given;
    if (given != "~" && !given.starts_with("~/")) return true;
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0')
      return Fail(std::string(what) + " \"" + given +
                  "\" starts with ~, the home directory, but HOME is not set.");
    path = std::string(home) + given.substr(1);
    return true;
  }

  // An absolute host path, or why not; given is the path as the line wrote it.
  bool CheckAbsolute(const std::string& given, const std::string& path, std::string_view what) {
    if (path.empty() || path[0] != '/')
      return Fail(std::string(what) + " \"" + given + "\" is not an absolute path.");
    // A NUL would end the path the system looks at early: another file than the one named.
    if (path.find('\0') != std::string::npos) return Fail(std::string(what) + " holds a NUL character.");
    return true;
  }

  bool MountLine(const std::vector<std::string>& words, bool inEmulator) {
    std::vector<std::string> positional;
    std::string type = "dir";
    bool readOnlyOption = false;
    bool unmount = false;
    for (std::size_t i = 1; i < words.size(); ++i) {
      const std::string& word = words[i];
      if (word.size() < 2 || word[0] != '-') {
        positional.push_back(word);
        continue;
      }
      const std::string option = LowerAscii(word);
      if (option == "-t" || option == "-label" || option == "-freesize" || option == "-size" ||
          option == "-usecd") {
        if (i + 1 == words.size()) return Fail("\"" + word + "\" needs a value.");
        const std::string& value = words[++i];
        if (option == "-t") {
          type = LowerAscii(value);
          if (type != "dir" && type != "cdrom" && type != "floppy" && type != "overlay")
            return Fail("the drive type \"" + value +
                        "\" is not dir, cdrom, floppy or overlay; only directory mounts can be used.");
        } else if ((option == "-freesize" || option == "-usecd") && !IsNumber(value)) {
          return Fail("\"" + word + "\" takes a number, not \"" + value + "\".");
        }
      } else if (option == "-ro") {
        readOnlyOption = true;
      } else if (option == "-u") {
        unmount = true;
      } else if (option != "-ioctl" && option != "-noioctl" && option != "-aspi") {
        return Fail("\"" + word +
                    "\" is not an option of mount (-t, -label, -freesize, -size, -ioctl, -noioctl, -aspi, "
                    "-usecd, -ro, -u).");
      }
    }

    if (positional.empty()) return Fail("the drive letter is missing " + std::string(kExampleMount) + ".");
    const std::string& drive = positional[0];
    const int index = drive.empty() ? -1 : LetterIndex(drive[0]);
    if (index < 0 || drive.size() > 2 || (drive.size() == 2 && drive[1] != ':'))
      return Fail("\"" + drive + "\" is not a drive letter A to Z.");
    if (unmount) {
      if (positional.size() > 1)
        return Fail("unexpected \"" + positional[1] + "\" after the drive of mount -u.");
      table_.Remove(char('A' + index));
      origins_[index].reset();
      missing_[index] = false;
      return true;
    }
    if (positional.size() < 2 || positional[1].empty())
      return Fail("the host directory for drive " + DriveName(index) + " is missing.");
    if (positional.size() > 2)
      return Fail("unexpected \"" + positional[2] +
                  "\" after the host directory (put a path with spaces in quotes).");

    const std::string& given = positional[1];
    std::string path;
    if (!ExpandHome(given, path, "the host directory") || !CheckAbsolute(given, path, "the host directory"))
      return false;
    // The directory looked at is the one mounted: ".." taken back as the mapping takes it, not
    // through a link.
    const std::string hostDir = CleanHostPath(path);
    struct stat info {};
    char real[PATH_MAX];
    std::string reason;
    int error = 0;
    if (stat(hostDir.c_str(), &info) != 0) {
      error = errno;
      reason = error == EACCES || error == EPERM ? "permission" : "not-found";
    } else if (!S_ISDIR(info.st_mode)) {
      error = ENOTDIR;
      reason = "not-a-directory";
    } else if (realpath(hostDir.c_str(), real) == nullptr) {
      error = errno;
      reason = error == EACCES || error == EPERM ? "permission" : "not-found";
    }

    // The emulator shows an overlay's own files first and writes there; Morvelan keeps to the
    // directory underneath, so an overlay that is not there changes nothing.
    if (type == "overlay") {
      if (missing_[index]) return true;
      if (!table_.Find(char('A' + index)))
        return Fail("drive " + DriveName(index) + " has no mount for the overlay to lie over.");
      return true;
    }
    if (const auto& earlier = origins_[index]; earlier && !(earlier->inEmulator && !inEmulator)) {
      return Fail("drive " + DriveName(index) + " is already mounted on line " +
                  std::to_string(earlier->line) + (earlier->file == file_ ? "" : " of " + earlier->file) +
                  ".");
    }
    origins_[index] = Origin{file_, lineNumber_, inEmulator};
    missing_[index] = !reason.empty();
    if (!reason.empty()) {
      // A line of the table that overrides the emulator's mount leaves the drive without one.
      table_.Remove(char('A' + index));
      table_.AddMissing({char('A' + index), given, file_, lineNumber_, reason, std::strerror(error)});
      return true;
    }
    table_.Set(char('A' + index), Mount{hostDir, real, type == "cdrom" || readOnlyOption});
    return true;
  }

  bool ConfigLine(const std::vector<std::string>& words) {
    if (words.size() < 2 || words[1].empty())
      return Fail("the emulator configuration to read is missing (config ~/.dosbox/dosbox.conf).");
    if (words.size() > 2)
      return Fail("unexpected \"" + words[2] +
                  "\" after the configuration file (put a path with spaces in quotes).");
    const std::string& given = words[1];
    std::string path;
    if (!ExpandHome(given, path, "the configuration file") ||
        !CheckAbsolute(given, path, "the configuration file"))
      return false;
    bool missing = false;
    std::string why;
    const auto text = ReadTableFile(path, missing, why);
    if (!text) return Fail("the configuration file \"" + given + "\" cannot be read (" + why + ").");

    const std::string tableFile = file_;
    const int tableLine = lineNumber_;
    bool inAutoexec = false;
    const bool parsed = ForEachLine(*text, [&](std::string_view line, int lineNumber) {
      const std::string_view trimmed = Trimmed(line);
      if (!trimmed.empty() && trimmed.front() == '[') {
        const auto close = trimmed.find(']');
        inAutoexec = EqualsIgnoringCase(
            Trimmed(trimmed.substr(1, close == trimmed.npos ? trimmed.npos : close - 1)), "autoexec");
        return true;
      }
      return !inAutoexec || Line(line, path, lineNumber, true);
    });
    file_ = tableFile;
    lineNumber_ = tableLine;
    return parsed;
  }

  MountTable table_;
  std::array<std::optional<Origin>, 26> origins_;
  std::array<bool, 26> missing_{};  // the drive's mount line names a directory that is not there
  std::string file_;
  int lineNumber_ = 0;
  std::string error_;
};

}  // namespace

MountTable::MountTable() { Set('Z', Mount{"/", "/", false, true}); }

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
  TableBuilder builder;
  const bool parsed = ForEachLine(text, [&](std::string_view line, int lineNumber) {
    return builder.Line(line, fileName, lineNumber, false);
  });
  MountTableResult result;
  if (parsed)
    result.table = std::move(builder.Table());
  else
    result.error = std::move(builder.Error());
  return result;
}

MountTableResult LoadMountTable(const std::string& hostPath) {
  bool missing = false;
  std::string why;
  const auto text = ReadTableFile(hostPath, missing, why);
  if (!text) {
    if (missing) return MountTableResult{MountTable{}, {}};
    return MountTableResult{std::nullopt, "Error in " + hostPath + ": it cannot be read (" + why + ").\r\n"};
  }
  auto result = ParseMountTable(*text, hostPath);
  if (result.table) result.table->SetSourcePath(hostPath);
  return result;
}

}  // namespace platform
