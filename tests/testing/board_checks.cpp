#include "testing/board_checks.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace testing_support {
namespace {

constexpr std::size_t kRecordBytes = 147;
constexpr std::size_t kBlocksOffset = 95;
constexpr std::size_t kDescriptionOffset = 13;
constexpr std::size_t kDescriptionWidth = 78;

unsigned Byte(std::string_view bytes, std::size_t at) { return static_cast<uint8_t>(bytes[at]); }

std::string Describe(std::string_view record) {
  std::string text;
  for (char c : record.substr(0, 13 + 79)) text += (c >= 32 && c < 127) ? c : '.';
  return "\"" + text + "\"";
}

}  // namespace

::testing::AssertionResult ListIsWhole(std::string_view list) {
  if (list.size() < kRecordBytes || list.size() % kRecordBytes != 0)
    return ::testing::AssertionFailure() << "the list is " << list.size() << " bytes, not whole records";
  const std::size_t fileRecords = list.size() / kRecordBytes - 1;
  const unsigned blocks = Byte(list, kBlocksOffset) | Byte(list, kBlocksOffset + 1) << 8;
  if (blocks != std::min<std::size_t>(fileRecords, 65535))
    return ::testing::AssertionFailure()
           << "the header counts " << blocks << " records, the list holds " << fileRecords;
  for (std::size_t at = 0; at < kRecordBytes; ++at)
    if (at != kBlocksOffset && at != kBlocksOffset + 1 && list[at] != '\0')
      return ::testing::AssertionFailure() << "header byte " << at << " is " << Byte(list, at);
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ListKeepsRecords(std::string_view before, std::string_view after) {
  const std::size_t count = before.size() / kRecordBytes;
  if (after.size() < count * kRecordBytes)
    return ::testing::AssertionFailure()
           << "the list shrank from " << before.size() << " to " << after.size() << " bytes";
  for (std::size_t index = 1; index < count; ++index) {
    const std::string_view was = before.substr(index * kRecordBytes, kRecordBytes);
    const std::string_view now = after.substr(index * kRecordBytes, kRecordBytes);
    if (was == now) continue;
    const bool placeholder = Byte(was, kDescriptionOffset) == 1 && was[kDescriptionOffset + 1] == '.';
    const std::size_t length = Byte(now, kDescriptionOffset);
    bool onlyDescription = placeholder && length <= kDescriptionWidth;
    for (std::size_t at = 0; onlyDescription && at < kRecordBytes; ++at)
      if (was[at] != now[at] && (at < kDescriptionOffset || at > kDescriptionOffset + length))
        onlyDescription = false;
    if (!onlyDescription)
      return ::testing::AssertionFailure()
             << "record " << index << " changed from " << Describe(was) << " to " << Describe(now);
  }
  return ::testing::AssertionSuccess();
}

std::set<std::string> EntriesOf(const std::filesystem::path& dir) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error))
    names.insert(entry.path().filename().string());
  return names;
}

namespace {

// What a snapshot keeps of one entry. (Returned, not assigned: GCC 12 at -O3 sees an overlapping
// copy in the assignment of a literal to a map's string.)
std::string SnapshotOf(const std::filesystem::directory_entry& entry, std::error_code& error) {
  const auto status = entry.symlink_status();
  if (std::filesystem::is_symlink(status))
    return "->" + std::filesystem::read_symlink(entry.path(), error).string();
  if (std::filesystem::is_directory(status)) return "/";
  if (!std::filesystem::is_regular_file(status))
    return "|special";  // a FIFO or the like: opening it could block
  std::ifstream in(entry.path(), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::map<std::string, std::string> Snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> entries;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    entries[std::filesystem::relative(it->path(), root).string()] = SnapshotOf(*it, error);
  return entries;
}

::testing::AssertionResult SameEntries(const std::set<std::string>& before,
                                       const std::filesystem::path& dir) {
  const std::set<std::string> now = EntriesOf(dir);
  if (now == before) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  for (const std::string& name : now)
    if (!before.contains(name)) failure << "left behind: " << name << "; ";
  for (const std::string& name : before)
    if (!now.contains(name)) failure << "gone: " << name << "; ";
  return failure;
}

namespace {

// The tail after the last colour reset: only the sequences that put the terminal right.
bool OnlyRestoringSequences(std::string_view tail) {
  bool wrapOn = false;
  bool cursorShown = false;
  while (!tail.empty()) {
    if (tail.starts_with("\x1b[?7h")) {
      wrapOn = true;
      tail.remove_prefix(5);
    } else if (tail.starts_with("\x1b[0 q")) {
      tail.remove_prefix(5);
    } else if (tail.starts_with("\x1b[?25h")) {
      cursorShown = true;
      tail.remove_prefix(6);
    } else if (tail.starts_with("\x1b[")) {
      // A cursor placement: digits, one semicolon, digits, H.
      std::size_t at = 2;
      while (at < tail.size() && (std::isdigit(static_cast<unsigned char>(tail[at])) || tail[at] == ';'))
        ++at;
      if (at >= tail.size() || tail[at] != 'H') return false;
      tail.remove_prefix(at + 1);
      cursorShown = false;
    } else {
      return false;
    }
  }
  return wrapOn && cursorShown;
}

}  // namespace

::testing::AssertionResult TerminalIsSane(const PtyScreen& screen) {
  const std::string& out = screen.Output();
  const std::size_t reset = out.rfind("\x1b[0m");
  if (reset == std::string::npos || !OnlyRestoringSequences(std::string_view(out).substr(reset + 4)) ||
      !screen.CursorVisible()) {
    std::string tail;
    for (char c : out.substr(out.size() > 60 ? out.size() - 60 : 0)) tail += c == '\x1b' ? '~' : c;
    return ::testing::AssertionFailure() << "the terminal is left as these last bytes say: " << tail;
  }
  return ::testing::AssertionSuccess();
}

void ExpectBoardSound(const Board& board, std::string_view list, const std::string& listBefore,
                      const std::set<std::string>& utilBefore, const PtyScreen& screen) {
  const std::string after = board.ReadFile(list);
  EXPECT_TRUE(ListIsWhole(after)) << list;
  EXPECT_TRUE(ListKeepsRecords(listBefore, after)) << list;
  EXPECT_TRUE(SameEntries(utilBefore, board.HostPath(Board::kUtilDir)));
  EXPECT_TRUE(TerminalIsSane(screen));
  EXPECT_EQ(screen.Signal(), 0);
  EXPECT_FALSE(screen.TimedOut());
}

std::vector<ListEntry> OldRecords() {
  return {{DirName("OLD.ZIP"), "An old file", 10, "Someone", "01/02/95", 3654},
          {DirName("WAITING.ZIP"), ".", 3, "Someone", "01/02/95", 3654}};
}

std::string Numbered(const char* pattern, int n) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, n);
  return text;
}

bool ProcessGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidText, command, state;
  if (!(stat >> pidText >> command >> state)) return true;
  return state == "Z";
}

std::string WhyNoMountsOfItsOwn() {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  const pid_t child = fork();
  if (child == 0) {
    const auto write = [](const char* path, const std::string& text) {
      std::ofstream out(path);
      out << text;
      out.flush();
      return static_cast<bool>(out);
    };
    const bool own =
        uid == 0 || (unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 && write("/proc/self/setgroups", "deny") &&
                     write("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
                     write("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"));
    const int context = own ? fsopen("tmpfs", FSOPEN_CLOEXEC) : -1;
    _exit(context >= 0 && fsconfig(context, FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) == 0 &&
                  fsmount(context, FSMOUNT_CLOEXEC, 0) >= 0
              ? 0
              : 1);
  }
  int status = 1;
  if (child > 0) waitpid(child, &status, 0);
  return child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "no tmpfs of its own can be made";
}

std::vector<pid_t> ProcessesOfProgramBelow(const std::filesystem::path& program, pid_t ancestor) {
  std::error_code error;
  const std::filesystem::path wanted = std::filesystem::canonical(program, error);
  const auto parentOf = [](pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("PPid:")) return static_cast<pid_t>(std::atoi(line.c_str() + 5));
    return static_cast<pid_t>(0);
  };
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
    if (pid <= 0 || std::filesystem::read_symlink(entry.path() / "exe", error) != wanted || error) continue;
    for (pid_t up = parentOf(pid); up > 1; up = parentOf(up)) {
      if (up != ancestor) continue;
      found.push_back(pid);
      break;
    }
  }
  return found;
}

bool ProcessGoneWithin(pid_t pid, std::chrono::milliseconds within) {
  // A pidfd turns readable when the process ends, zombie or not: no polling of /proc.
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH || ProcessGone(pid);
  pollfd ended{fd, POLLIN, 0};
  const bool gone = poll(&ended, 1, static_cast<int>(within.count())) == 1;
  close(fd);
  return gone;
}

PtyScreen RunBoardOnPty(const Board& board, const std::vector<std::string>& extraEnv,
                        std::function<void(pid_t, int, std::string_view)> whileRunning) {
  return RunProgramOnPty(board.ProgramPath(), extraEnv, std::move(whileRunning));
}

PtyScreen RunProgramOnPty(const std::filesystem::path& program, const std::vector<std::string>& extraEnv,
                          std::function<void(pid_t, int, std::string_view)> whileRunning) {
  PtyRun run;
  run.program = program.string();
  run.cwd = program.parent_path().string();
  run.env = Board::PtyEnvironment(extraEnv);
  run.whileRunning = std::move(whileRunning);
  return RunOnPty(run);
}

int RowWith(const PtyScreen& screen, std::string_view text) {
  for (int row = 1; row <= PtyScreen::kRows; ++row)
    if (screen.RowCodes(row).find(text) != std::string::npos) return row;
  return 0;
}

void WriteScript(const std::filesystem::path& path, std::string_view body) {
  std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "#!/bin/sh\n" << body << "\n";
  }
  std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
}

Tmpfs::Tmpfs(const std::filesystem::path& dir, std::size_t sizeBytes) : dir_(dir) {
  if (geteuid() != 0) {
    why_ = "mounting a tmpfs needs root";
    return;
  }
  std::filesystem::create_directories(dir);
  const std::string options = "size=" + std::to_string(sizeBytes) + ",mode=0755";
  if (mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    why_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
}

Tmpfs::~Tmpfs() {
  if (!Mounted()) return;
  // Lazily: a child the test left behind must not keep the directory from going.
  umount2(dir_.c_str(), MNT_DETACH);
}

bool Tmpfs::MakeReadOnly() {
  return Mounted() &&
         mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}

void Tmpfs::Fill() {
  const std::string path = (dir_ / "filler.not.dos").string();
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  static const char block[4096] = {1};
  while (write(fd, block, sizeof block) > 0) {
  }
  close(fd);
}

}  // namespace testing_support
