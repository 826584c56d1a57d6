/*
 * Builds a throwaway directory tree that stands for a DOS machine's drives, fills it with binary
 * and text files, and starts programs in it. Each drive is a directory under one temporary root,
 * and DOS paths are turned into host paths by one mapping that the file helpers share.
 * Constructing a board mounts C and links the program in; tests then add files and run it, either
 * through pipes that collect output and exit code, or by handing a prepared description to the
 * terminal runner. The tree goes away with the board unless the environment asks to keep it.
 */
#include "testing/board_builder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testing_support {
namespace {

constexpr std::size_t kAreaRecordBytes = 132;
constexpr std::size_t kListRecordBytes = 147;

// Stores a length byte followed by the text, cut to fieldBytes - 1 characters. "TOOL.ZIP" in a
// 13-byte field becomes the byte 8, eight characters and four untouched zeros. Equal lengths are
// replaced, so the record never changes size.
void PutText(std::string& record, std::size_t offset, std::size_t fieldBytes, std::string_view text) {
  const std::size_t length = std::min(text.size(), fieldBytes - 1);
  record[offset] = static_cast<char>(length);
  record.replace(offset + 1, length, text.substr(0, length));
}

// Low byte first: 300 is stored as 0x2C, 0x01.
void PutWord(std::string& record, std::size_t offset, uint16_t value) {
  record[offset] = static_cast<char>(value & 0xFF);
  record[offset + 1] = static_cast<char>(value >> 8);
}

std::string GetText(std::string_view record, std::size_t offset, std::size_t fieldBytes) {
  // The length byte is read as unsigned and capped, so a damaged value of 200 in a 13-byte field
  // yields 12 characters and never runs into the next field.
  const std::size_t length = std::min<std::size_t>(static_cast<uint8_t>(record[offset]), fieldBytes - 1);
  return std::string(record.substr(offset + 1, length));
}

uint16_t GetWord(std::string_view record, std::size_t offset) {
  return static_cast<uint16_t>(static_cast<uint8_t>(record[offset]) |
                               (static_cast<uint8_t>(record[offset + 1]) << 8));
}

void WriteHostFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A running process's peak resident memory; 0 once it has ended.
long PeakKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // The number follows the six characters of the label; strtol skips the blanks before it and
  // stops at the unit. An ended process has no such line, and RunProgram keeps the largest sample,
  // so a late 0 does no harm.
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

std::string Quoted(const std::filesystem::path& path) {
  const std::string text = path.string();
  return text.find(' ') == std::string::npos ? text : "\"" + text + "\"";
}

}  // namespace

// The fields fill bytes 0 to 127 without gaps; the last four bytes of the 132 stay zero.
std::string AreaRecordBytes(const Area& area) {
  std::string record(kAreaRecordBytes, '\0');
  PutText(record, 0, 40, area.name);
  PutText(record, 40, 9, area.listBaseName);
  PutText(record, 49, 78, area.path);
  record[127] = static_cast<char>(area.flags);
  return record;
}

// Bytes 92 to 94 and the last two, 145 and 146, belong to no field here and stay zero.
// ParseFileList reads the same offsets, so change both together.
std::string FileListRecordBytes(const ListEntry& entry) {
  std::string record(kListRecordBytes, '\0');
  PutText(record, 0, 13, entry.fileName);
  PutText(record, 13, 79, entry.description);
  PutWord(record, 95, entry.blocks);
  PutText(record, 97, 37, entry.uploader);
  PutText(record, 134, 9, entry.dateText);
  PutWord(record, 143, entry.dayNumber);
  return record;
}

std::string FileListBytes(const std::vector<ListEntry>& entries) {
  std::string bytes = HeaderBytes(static_cast<uint16_t>(entries.size()));
  for (const ListEntry& entry : entries) bytes += FileListRecordBytes(entry);
  return bytes;
}

// The header is as long as an entry and keeps the count at offset 95, where an entry has its
// blocks. A list of two entries is therefore 3 x 147 = 441 bytes.
std::string HeaderBytes(uint16_t count) {
  std::string header(kListRecordBytes, '\0');
  PutWord(header, 95, count);
  return header;
}

UploadStamp TodayStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%m/%d/%y", &local);
  using namespace std::chrono;
  // Text and day number come from the same local time, so they agree even when midnight passes
  // during the call. Day 0 is 1 January 1985, which makes 1 January 1986 day 365.
  const year_month_day day{year{local.tm_year + 1900}, month{unsigned(local.tm_mon + 1)},
                           std::chrono::day{unsigned(local.tm_mday)}};
  return {text, static_cast<uint16_t>((sys_days{day} - sys_days{1985y / January / 1}).count())};
}

// Pads or cuts to eight and three characters around the first dot: "TOOL.ZIP" gives "TOOL
// .ZIP", and a name without a dot gets three blanks after it.
std::string DirName(std::string_view name83) {
  const auto dot = name83.find('.');
  std::string name(name83.substr(0, dot));
  std::string ext(dot == std::string_view::npos ? std::string_view() : name83.substr(dot + 1));
  name.resize(8, ' ');
  ext.resize(3, ' ');
  return name + "." + ext;
}

// The header comes back as the first element, with the count in its blocks, so entries proper
// start at index 1. An incomplete record at the end is dropped.
std::vector<ListEntry> ParseFileList(std::string_view bytes) {
  std::vector<ListEntry> entries;
  for (std::size_t at = 0; at + kListRecordBytes <= bytes.size(); at += kListRecordBytes) {
    const std::string_view record = bytes.substr(at, kListRecordBytes);
    entries.push_back({GetText(record, 0, 13), GetText(record, 13, 79), GetWord(record, 95),
                       GetText(record, 97, 37), GetText(record, 134, 9), GetWord(record, 143)});
  }
  return entries;
}

Board::Board() {
  std::string pattern = (std::filesystem::temp_directory_path() / "morvelan-board-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  // Mounting comes before linking: writing the mount table creates the directory that the link is
  // placed in.
  Mount('C');
  std::filesystem::create_symlink(ProgramUnderTest(), ProgramPath());
}

Board::~Board() {
  const char* keep = std::getenv("MORVELAN_KEEP_BOARD");
  if (keep && *keep) return;
  std::error_code ignored;
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(root_, ignored);
}

void Board::Mount(char letter) {
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  // Mounting a letter twice adds no second line to the table, which is rewritten whole from
  // drives_ each time.
  if (std::find(drives_.begin(), drives_.end(), letter) == drives_.end()) drives_.push_back(letter);
  std::filesystem::create_directories(root_ / std::string(1, letter));
  WriteMountTable();
}

void Board::WriteMountTable() const {
  std::string table;
  for (char letter : drives_)
    table += std::string("mount ") + letter + " " + Quoted(root_ / std::string(1, letter)) + "\n";
  WriteHostFile(HostPath(std::string(kUtilDir) + "MORVELAN.DRV"), table);
}

// "c:\BBS\\NEW" becomes root_/C/BBS/NEW: the drive letter is raised to upper case, empty parts are
// skipped, and the rest keeps its case, which matters on a case-sensitive host.
std::filesystem::path Board::HostPath(std::string_view dosPath) const {
  assert(dosPath.size() >= 2 && dosPath[1] == ':');
  std::filesystem::path path = root_ / std::string(1, static_cast<char>(std::toupper(dosPath[0])));
  std::string rest(dosPath.substr(2));
  std::istringstream parts(rest);
  for (std::string part; std::getline(parts, part, '\\');)
    if (!part.empty()) path /= part;
  return path;
}

void Board::MakeDir(std::string_view dosPath) { std::filesystem::create_directories(HostPath(dosPath)); }

void Board::WriteFile(std::string_view dosPath, std::string_view bytes) {
  WriteHostFile(HostPath(dosPath), bytes);
}

std::string Board::ReadFile(std::string_view dosPath) const {
  std::ifstream in(HostPath(dosPath), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + std::string(dosPath));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool Board::Exists(std::string_view dosPath) const { return std::filesystem::exists(HostPath(dosPath)); }

std::map<std::string, std::string> Board::Snapshot() const {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
    // is_regular_file follows links, so the second test is what keeps the linked program out of
    // the snapshot. Directories are not recorded either, so a new empty one goes unnoticed.
    if (!entry.is_regular_file() || entry.is_symlink()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[entry.path().string()] = bytes.str();
  }
  return files;
}

void Board::WriteConfig(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  WriteFile(std::string(kUtilDir) + "MORVELAN.CFG", text);
}

// Appends, so areas stand in the file in the order of the calls. The directory must end in a
// backslash, since the file name is simply joined on.
void Board::AddArea(const Area& area, std::string_view fboardsDir) {
  const auto path = HostPath(std::string(fboardsDir) + "FBOARDS.DAT");
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::app);
  const std::string record = AreaRecordBytes(area);
  out.write(record.data(), static_cast<std::streamsize>(record.size()));
}

void Board::WriteFileList(std::string_view dirBase, const std::vector<ListEntry>& entries) {
  WriteFile(std::string(dirBase) + ".DIR", FileListBytes(entries));
}

std::filesystem::path Board::ProgramPath() const { return HostPath(std::string(kUtilDir) + "morvelan"); }

std::filesystem::path Board::ProgramUnderTest() { return BinDir() / "morvelan-for-tests"; }

std::filesystem::path Board::BinDir() {
  const char* dir = std::getenv("MORVELAN_BIN_DIR");
  if (!dir || !*dir) throw std::runtime_error("MORVELAN_BIN_DIR is not set");
  return dir;
}

// Puts BinDir ahead of the caller's PATH so that tools there are found first, and drops an
// inherited MORVELAN_DRV. An extra entry replaces one of the same name, PATH included, and the
// last of several wins.
std::vector<std::string> Board::RunEnvironment(const std::vector<std::string>& extra) {
  // The "=" is kept in the name, so "A=1" replaces "A=0" but leaves "AB=0" alone.
  auto nameOf = [](std::string_view entry) { return entry.substr(0, entry.find('=') + 1); };
  std::vector<std::string> env;
  std::string path = "PATH=" + BinDir().string();
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    if (entry.starts_with("PATH=")) {
      // Appended piece by piece: GCC 12 at -O3 takes ":" + a temporary for an overlapping copy.
      path += ':';
      path += entry.substr(5);
    } else if (!entry.starts_with("MORVELAN_DRV=")) {
      env.emplace_back(entry);
    }
  }
  env.push_back(path);
  for (const std::string& entry : extra) {
    std::erase_if(env, [&](const std::string& e) { return nameOf(e) == nameOf(entry); });
    env.push_back(entry);
  }
  return env;
}

RunResult Board::Run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) const {
  return RunProgram(ProgramPath(), args, extraEnv, runOptions_);
}

PtyRun Board::OnPty(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) const {
  PtyRun run;
  run.program = ProgramPath().string();
  run.args = args;
  run.cwd = HostPath(kUtilDir).string();
  run.env = PtyEnvironment(extraEnv);
  return run;
}

// Of the full environment only PATH and the caller's own entries are passed on, after a bare
// MORVELAN_DRV that carries no value.
std::vector<std::string> Board::PtyEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env{"MORVELAN_DRV"};
  for (const std::string& entry : RunEnvironment(extra))
    if (entry.starts_with("PATH=") || std::find(extra.begin(), extra.end(), entry) != extra.end())
      env.push_back(entry);
  return env;
}

RunResult Board::RunProgram(const std::filesystem::path& programPath, const std::vector<std::string>& args,
                            const std::vector<std::string>& extraEnv, const RunOptions& options) {
  const std::string program = programPath.string();
  std::vector<std::string> argStore{program};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers reach into argStore, which must not grow or go away before the spawn; envStore
  // below is bound by the same rule.
  for (std::string& arg : argStore) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore = RunEnvironment(extraEnv);
  std::vector<char*> envp;
  for (std::string& entry : envStore) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int outPipe[2];
  int errPipe[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies made by dup2 lose the
  // flag and survive as its standard output and error.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
  const std::string cwd = programPath.parent_path().string();
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's write ends left open, the reads below would never see end of file.
  close(outPipe[1]);
  close(errPipe[1]);
  if (spawned != 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    throw std::runtime_error("cannot start " + program);
  }

  RunResult result;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  // Counts pipes still open, not processes: the loop goes on after the child exits if a descendant
  // still holds a pipe, until the deadline.
  int open = 2;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  while (open > 0) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // A child killed here is reported with exit code 128 + 9 = 137.
      kill(pid, SIGKILL);
      break;
    }
    if (options.samplePeakMemory) {
      result.peakKib = std::max(result.peakKib, PeakKib(pid));
      // Short waits keep samples coming while the child is silent. The kernel's figure is itself a
      // high-water mark, so a peak between two samples still shows in the next.
      left = std::min(left, std::chrono::milliseconds(5));
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up is also answered with a read, since bytes may still wait in the pipe; it is
      // closed only when read gives nothing more.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
        // The callback gets all of standard error so far: pieces "ab" and "cd" arrive as "ab",
        // then "abcd". Its own running time counts against the deadline.
        if (i == 1 && options.onStderr) options.onStderr(result.err);
      } else {
        close(fds[i].fd);
        // poll ignores a negative descriptor, and the check above and the final cleanup skip it
        // too.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Call it once the board is complete, since adding a file renews its directory's time. Only
// directories are set back; files keep their times.
void LetSettle(const Board& board) {
  const auto anHourAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  // The recursive iterator does not yield its starting directory, so the root is set separately.
  std::filesystem::last_write_time(board.Root(), anHourAgo);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(board.Root()))
    if (entry.is_directory() && !entry.is_symlink())
      std::filesystem::last_write_time(entry.path(), anHourAgo);
}

}  // namespace testing_support
