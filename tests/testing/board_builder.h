#pragma once
// A small board in a temporary directory, for end-to-end runs of the built programs.
//
// Layout: Root()/C is drive C. The utility directory C:\BBS\UTIL holds a link named morvelan to
// the built morvelan-for-tests (so ProgramDir is C:\BBS\UTIL\), MORVELAN.DRV with a mount line for every drive of
// the board, and whatever MORVELAN.CFG / MORVELAN.EXT a test writes there. The area database
// goes to C:\BBS\FBOARDS.DAT unless a test says otherwise. Every DOS path given here is created
// on the host exactly as written (upper case, as DOS stores names).
//
// The record bytes are written here directly, not through the program's codecs, so a fault in a
// codec cannot hide in both the board and the program.
//
// The built programs are found in $MORVELAN_BIN_DIR (the build tree's bin/, set by ctest). Set
// MORVELAN_KEEP_BOARD=1 to keep the directory after the test for a look at it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "testing/pty_screen.h"

namespace testing_support {

// One FBOARDS.DAT record.
struct Area {
  std::string name;          // AreaName, up to 39 characters (colour codes allowed)
  std::string listBaseName;  // up to 8
  std::string path;          // AreaPath, up to 77
  uint8_t flags = 0;         // bit 0: passed over
};

// One .DIR record; texts are stored as given (cut to their field).
struct ListEntry {
  std::string fileName;  // as stored: 12 characters, see DirName
  std::string description = ".";
  uint16_t blocks = 0;
  std::string uploader;
  std::string dateText;  // MM/DD/YY
  uint16_t dayNumber = 0;
};

// The 132 bytes of an area record; unused bytes are zero.
std::string AreaRecordBytes(const Area& area);
// The 147 bytes of a file-list record; unused bytes are zero.
std::string FileListRecordBytes(const ListEntry& entry);
// A whole .DIR: the header (all zero but Blocks = the number of entries), then the entries.
std::string FileListBytes(const std::vector<ListEntry>& entries);
// A header record: all zero bytes but Blocks = count.
std::string HeaderBytes(uint16_t count);
// The upload stamp of a record added today, worked out here independently of the program:
// MM/DD/YY and the days since 1 January 1985.
struct UploadStamp {
  std::string dateText;
  uint16_t dayNumber;
};
UploadStamp TodayStamp();
// "FILE.ZIP" as the list stores it: "FILE    .ZIP" (name padded to 8, extension to 3).
std::string DirName(std::string_view name83);
// A .DIR read back field by field; element 0 is the header.
std::vector<ListEntry> ParseFileList(std::string_view bytes);

struct RunResult {
  int exitCode = -1;  // 128 + n when ended by signal n
  std::string out;    // standard output (the plain-text final screen when not a terminal)
  std::string err;
  long peakKib = 0;  // the program's peak resident memory, when RunOptions sample it
};

// How a run is watched.
struct RunOptions {
  std::chrono::seconds timeout{60};  // then the program is killed
  // Samples the program's own peak resident memory (VmHWM) while it runs, for benchmarks: the
  // rusage of a spawned child counts the parent's memory from before the exec as well.
  bool samplePeakMemory = false;
  // Called with standard error so far each time more of it arrives: a test acts at the moment
  // the program says something (a wait it announces).
  std::function<void(std::string_view err)> onStderr{};
};

class Board {
 public:
  static constexpr std::string_view kUtilDir = "C:\\BBS\\UTIL\\";
  static constexpr std::string_view kFboardsDir = "C:\\BBS\\";

  Board();
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  const std::filesystem::path& Root() const { return root_; }
  // Mounts another drive at Root()/<letter> and rewrites MORVELAN.DRV.
  void Mount(char letter);
  std::filesystem::path HostPath(std::string_view dosPath) const;

  void MakeDir(std::string_view dosPath);
  // Writes a file, making its directories.
  void WriteFile(std::string_view dosPath, std::string_view bytes);
  std::string ReadFile(std::string_view dosPath) const;
  bool Exists(std::string_view dosPath) const;
  // Every regular file under Root() (links not followed), host path to bytes: two snapshots
  // compare equal when the run changed no byte of the board.
  std::map<std::string, std::string> Snapshot() const;

  // MORVELAN.CFG from lines joined by CR LF.
  void WriteConfig(const std::vector<std::string>& lines);
  // Appends a record to fboardsDir + "FBOARDS.DAT" (the file is made if missing).
  void AddArea(const Area& area, std::string_view fboardsDir = kFboardsDir);
  // dirBase + ".DIR" holding FileListBytes(entries).
  void WriteFileList(std::string_view dirBase, const std::vector<ListEntry>& entries);

  // The link to the built morvelan in the utility directory.
  std::filesystem::path ProgramPath() const;
  // The directory of the built programs; PATH for a run starts with it.
  static std::filesystem::path BinDir();
  // morvelan as the tests run it, with their hooks (MORVELAN_TEST_FREE_SPACE); the installed
  // program is BinDir() / "morvelan".
  static std::filesystem::path ProgramUnderTest();
  // The environment a run gets: the test's own, PATH starting with BinDir(), MORVELAN_DRV
  // removed, then extra ("NAME=value", replacing a variable of that name).
  static std::vector<std::string> RunEnvironment(const std::vector<std::string>& extra = {});
  // The entries a pty run (PtyRun::env) needs on top of the test's own environment: PATH as
  // RunEnvironment makes it, MORVELAN_DRV taken out, then extra. The terminal's own variables
  // (TERM, the locale, NO_COLOR) are left to RunOnPty unless extra names them.
  static std::vector<std::string> PtyEnvironment(const std::vector<std::string>& extra = {});
  // Runs morvelan with standard output and standard error captured (so not a terminal), its
  // current directory the utility directory, watched as SetRunOptions says.
  RunResult Run(const std::vector<std::string>& args = {},
                const std::vector<std::string>& extraEnv = {}) const;
  // The same for any program file (a link elsewhere on the board, a front end), its current
  // directory the program's directory.
  // The same run set up for RunOnPty (pty_screen.h): the screen a user would see.
  PtyRun OnPty(const std::vector<std::string>& args = {},
               const std::vector<std::string>& extraEnv = {}) const;
  static RunResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args = {},
                              const std::vector<std::string>& extraEnv = {}, const RunOptions& options = {});
  void SetRunOptions(const RunOptions& options) { runOptions_ = options; }

 private:
  void WriteMountTable() const;

  std::filesystem::path root_;
  std::vector<char> drives_;
  RunOptions runOptions_;
};

// Every directory of the board dated an hour back, as a board at rest has them (the benchmarks
// time a settled area against one just written).
void LetSettle(const Board& board);

}  // namespace testing_support
