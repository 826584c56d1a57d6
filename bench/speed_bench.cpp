// Cases side by side with their anchors, each pair timed in the same round of the same run, and
// the ratios that say whether the program keeps pace:
//
//   scan   the lost-file scan of an area whose lower-case files were written just before the run,
//          against the same area dated back an hour (at rest), at 2,000 and at 20,000 files
//          (target: at most 1.5);
//   diz    the FILE_ID.DIZ import of 300 ZIPs against 3,000 (target: at most 11), and against
//          300 among 20,000 other files, anchored by those 20,000 alone (target: the 300's share
//          at most 1.2 times the 300 alone); and the 300 against the shell loop a sysop would
//          write instead (target: at most 1):
//            for f in *.zip; do unzip -p -C "$f" FILE_ID.DIZ; done
//          The import runs the front end in its server, one process for the pass; the same 300
//          with a front end started for each archive (the way a sysop's own program under an
//          archiver's name is run, MORVELAN_TEST_ONE_CHILD_EACH=1 of morvelan-for-tests) are
//          shown beside the loop as well.
//   import the whole first import of a board of 20 areas, 20,000 files, 6,000 small ZIPs with a
//          FILE_ID.DIZ each and FILES.BBS in half the areas, against two anchors that do the same
//          job in one process: the in-process reader built here (libarchive, no child and no
//          sandbox: what an in-process peer does), whose ratios are the targets' (at most 2), and
//          the Python script a sysop would write instead (import_script.py: the standard library,
//          zipfile for FILE_ID.DIZ; skipped, with a line saying so, where there is no python3),
//          whose ratios are shown beside. The scan of the same board without archives read
//          against both anchors' scans (target: at most 1.5 the reader's) and against the listing
//          and stat of every file (target: at most 8); a night with 1 % new files against both
//          (target: at most 1.5 the reader's); the program's peak memory (target: under 50 MB).
//          Both anchors' records are checked against the program's. --scale K makes the board K
//          times larger;
//   kinds  300 LZH and 300 ARJ, each with a FILE_ID.DIZ, against the loops of the tools the
//          tests make them with (target: at most 1): arj e, and jlha's lha p (a Java program:
//          its loop is timed over 30 archives and counted ten times).
//
// The diz section also gives the pass's cost an archive: the import of the 300 less the same
// run with FILE_ID.DIZ switched off, against the unzip loop's and the in-process reader's.
//
//   build/bin/morvelan_bench_speed [scan] [diz] [import] [kinds] [--rounds N] [--scale K]
//
// Every figure is the median of the rounds (3 unless told): the wall time of the whole run of the
// built morvelan, and in brackets its processor time (user and system, the archivers' included),
// which the load of a shared machine moves far less (the in-process reader's is this program's
// own; the script's is its interpreter's, start-up included). The import's boards are dated back
// before each run, so the import is timed on its own and not with the scan's first seconds. The
// programs, and the script (copied there as morvelan_bench_import_script.py), are taken from
// $MORVELAN_BIN_DIR, else from the directory of this program.

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "testing/board_builder.h"
#include "testing/zip_maker.h"

namespace {

using testing_support::Board;

constexpr char kAreaDir[] = "C:\\FILES\\BENCH\\";
constexpr char kListFile[] = "C:\\FILES\\BENCH\\bench.dir";
constexpr std::size_t kRecordBytes = 147;

const testing_support::RunOptions kRunOptions{std::chrono::hours(1), false};

int rounds = 3;
int scale = 1;

struct Time {
  double wall = 0;
  double cpu = 0;
};

Time Median(const std::vector<Time>& times) {
  std::vector<double> wall, cpu;
  for (const Time& t : times) {
    wall.push_back(t.wall);
    cpu.push_back(t.cpu);
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

// What the children waited for used, their own children's included, and this process's own
// (the in-process reader; next to nothing while a child runs).
double CpuSeconds() {
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  rusage children{}, self{};
  getrusage(RUSAGE_CHILDREN, &children);
  getrusage(RUSAGE_SELF, &self);
  return seconds(children.ru_utime) + seconds(children.ru_stime) + seconds(self.ru_utime) +
         seconds(self.ru_stime);
}

template <typename Fn>
Time Timed(Fn&& fn) {
  const double cpuBefore = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  fn();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          CpuSeconds() - cpuBefore};
}

std::string Shown(const Time& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%7.3f s (%6.3f s)", t.wall, t.cpu);
  return text;
}

std::string Ratio(double wall, double cpu) {
  char text[64];
  std::snprintf(text, sizeof text, "%6.2f (%5.2f)", wall, cpu);
  return text;
}

// The program's peak resident memory, in KiB, is kept in *peakKib when asked.
void RunOrDie(const Board& board, const std::vector<std::string>& extraEnv = {}, long* peakKib = nullptr) {
  const testing_support::RunResult result = board.Run({"/0"}, extraEnv);
  if (result.exitCode != 0) {
    std::fprintf(stderr, "morvelan ended with %d:\n%s%s\n", result.exitCode, result.out.c_str(),
                 result.err.c_str());
    std::exit(1);
  }
  if (peakKib) *peakKib = result.peakKib;
}

std::size_t RecordsAfter(const Board& board) { return board.ReadFile(kListFile).size() / kRecordBytes - 1; }

void NewBoard(Board& board, bool useDiz) {
  board.SetRunOptions(kRunOptions);
  board.WriteConfig({"C:\\BBS\\", "NO", "Bench", useDiz ? "YES" : "NO"});
  board.AddArea({"Bench area", "BENCH", "C:\\FILES\\BENCH", 0});
  board.WriteFile(std::string(Board::kUtilDir) + "MORVELAN.EXT", "*.DIR\r\n");
}

// ---- the in-process reader ----------------------------------------------------------------------

// What a peer that reads everything in its own process does for the same job, on the board's
// host directories: the exclusion list read once, each area's list read for its names, the
// directory walked and every file stat'ed, the records of the lost files appended in one write
// and the header rewritten once, then FILE_ID.DIZ read with libarchive from each new ZIP and
// FILES.BBS for what is left. Its records are the program's, but for the upload date fields.
struct ReaderArea {
  std::filesystem::path dir;   // the area's directory on the host
  std::filesystem::path list;  // its .DIR
};

struct ReaderJobs {
  bool diz = true;
  bool fbbs = true;
};

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string WithoutSpaces(std::string_view text) {
  std::string out;
  for (const char c : text)
    if (c != ' ') out += c;
  return out;
}

std::string ReadAll(const std::filesystem::path& path) {
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    bytes.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  return bytes;
}

// DOS lines: CR ends a line (an LF after it skipped), Ctrl-Z ends the text.
std::vector<std::string> DosLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size() && text[i] != '\x1a'; ++i) {
    if (text[i] == '\r') {
      lines.push_back(line);
      line.clear();
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += text[i];
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

struct Exclusions {
  std::vector<std::string> extensions, names;
  bool Excludes(const std::string& upperName) const {
    const std::size_t dot = upperName.find('.');
    const std::string extension = upperName.substr(dot == std::string::npos ? 0 : dot, 4);
    return std::find(extensions.begin(), extensions.end(), extension) != extensions.end() ||
           std::find(names.begin(), names.end(), upperName) != names.end();
  }
};

Exclusions ReadExclusions(const std::filesystem::path& path) {
  Exclusions made;
  for (const std::string& line : DosLines(ReadAll(path))) {
    const std::string upper = Upper(line);
    if (!upper.empty() && upper[0] == '*') {
      const std::size_t dot = upper.find('.');
      made.extensions.push_back(upper.substr(dot == std::string::npos ? 0 : dot, 4));
    }
    made.names.push_back(upper);
  }
  return made;
}

void PutText(std::string& record, std::size_t offset, std::size_t width, std::string_view text) {
  text = text.substr(0, width);
  record[offset] = static_cast<char>(text.size());
  record.replace(offset + 1, text.size(), text);
}

// "FILE.ZIP" as a list stores it: "FILE    .ZIP".
std::string Padded(const std::string& name) {
  const std::size_t dot = name.find('.');
  std::string base = name.substr(0, dot), extension = dot == std::string::npos ? "" : name.substr(dot + 1);
  base.resize(8, ' ');
  extension.resize(3, ' ');
  return base + "." + extension;
}

// FILE_ID.DIZ's text as one line: CR a space, other control characters dropped, 78 at most.
std::string OneLine(std::string_view text) {
  std::string line;
  for (const char c : text) {
    if (c == '\x1a') break;
    if (c == '\r')
      line += ' ';
    else if (static_cast<unsigned char>(c) >= 32)
      line += c;
  }
  return line.substr(0, 78);
}

std::optional<std::string> DizOf(const std::filesystem::path& archivePath) {
  archive* reader = archive_read_new();
  archive_read_support_format_zip(reader);
  std::optional<std::string> found;
  if (archive_read_open_filename(reader, archivePath.c_str(), 16384) == ARCHIVE_OK) {
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
      const char* name = archive_entry_pathname(entry);
      if (name && strcasecmp(name, "FILE_ID.DIZ") == 0) {
        std::string bytes;
        char buffer[8192];
        for (la_ssize_t n; (n = archive_read_data(reader, buffer, sizeof buffer)) > 0;)
          bytes.append(buffer, static_cast<std::size_t>(n));
        found = OneLine(bytes);
        break;
      }
    }
  }
  archive_read_free(reader);
  return found;
}

void ReaderRun(const std::vector<ReaderArea>& areas, const std::filesystem::path& exclusionFile,
               const ReaderJobs& jobs) {
  const Exclusions exclusions = ReadExclusions(exclusionFile);
  for (const ReaderArea& area : areas) {
    const int list = open(area.list.c_str(), O_RDWR | O_CLOEXEC);
    if (list < 0) continue;
    std::string records;
    char buffer[1 << 16];
    for (ssize_t n; (n = read(list, buffer, sizeof buffer)) > 0;)
      records.append(buffer, static_cast<std::size_t>(n));
    const std::size_t oldCount = records.size() / kRecordBytes;
    std::unordered_set<std::string> listed;
    for (std::size_t r = 1; r < oldCount; ++r) {
      const char* field = records.data() + r * kRecordBytes;
      listed.insert(WithoutSpaces(
          std::string_view(field + 1, std::min<std::size_t>(12, static_cast<unsigned char>(*field)))));
    }
    // The new records, each with the host name of its file.
    std::vector<std::pair<std::string, std::string>> added;
    DIR* dir = opendir(area.dir.c_str());
    if (!dir) continue;
    while (const dirent* entry = readdir(dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat status {};
      if (fstatat(dirfd(dir), entry->d_name, &status, 0) != 0 || !S_ISREG(status.st_mode) ||
          status.st_size <= 0)
        continue;
      std::string upper = Upper(std::string(name));
      if (upper.find('.') == std::string::npos) upper += '.';
      if (upper.size() > 12 || listed.contains(WithoutSpaces(upper)) || exclusions.Excludes(upper)) continue;
      std::string record(kRecordBytes, '\0');
      PutText(record, 0, 12, Padded(upper));
      PutText(record, 13, 78, ".");
      const uint16_t blocks = static_cast<uint16_t>(std::clamp<off_t>(status.st_size / 128, 1, 65534));
      record[95] = static_cast<char>(blocks & 0xff);
      record[96] = static_cast<char>(blocks >> 8);
      PutText(record, 97, 36, "Sysop");
      PutText(record, 134, 8, "01/02/27");
      added.emplace_back(std::string(name), std::move(record));
    }
    closedir(dir);
    if (jobs.diz) {
      for (auto& [hostName, record] : added) {
        if (!Upper(hostName).ends_with(".ZIP")) continue;
        if (const std::optional<std::string> diz = DizOf(area.dir / hostName); diz && !diz->empty())
          PutText(record, 13, 78, *diz);
      }
    }
    const std::filesystem::path listing = area.dir / "FILES.BBS";
    if (jobs.fbbs && std::filesystem::exists(listing)) {
      std::map<std::string, std::string> descriptions;
      for (const std::string& line : DosLines(ReadAll(listing))) {
        if (line.size() < 15 || line[0] == ' ' || line[13] == '.') continue;
        std::string key = Upper(WithoutSpaces(line.substr(0, 12)));
        if (key.find('.') == std::string::npos) key += '.';
        const std::size_t start = line.find_first_not_of(' ', 13);
        if (start != std::string::npos) descriptions.emplace(key, line.substr(start, 78));
      }
      for (auto& [hostName, record] : added) {
        if (record[13] != 1 || record[14] != '.') continue;
        const auto found = descriptions.find(WithoutSpaces(std::string_view(record.data() + 1, 12)));
        if (found != descriptions.end()) PutText(record, 13, 78, found->second);
      }
    }
    std::string tail;
    for (const auto& [hostName, record] : added) tail += record;
    std::string header(kRecordBytes, '\0');
    const std::size_t count = oldCount - 1 + added.size();
    header[95] = static_cast<char>(count & 0xff);
    header[96] = static_cast<char>((count >> 8) & 0xff);
    if (pwrite(list, tail.data(), tail.size(), static_cast<off_t>(oldCount * kRecordBytes)) !=
            static_cast<ssize_t>(tail.size()) ||
        pwrite(list, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
      std::fprintf(stderr, "the in-process reader could not write %s\n", area.list.c_str());
      std::exit(1);
    }
    close(list);
  }
}

// The floor: every area's directory listed and each entry stat'ed, nothing else.
void ListAndStat(const std::vector<ReaderArea>& areas) {
  for (const ReaderArea& area : areas) {
    DIR* dir = opendir(area.dir.c_str());
    if (!dir) continue;
    while (const dirent* entry = readdir(dir)) {
      struct stat status {};
      fstatat(dirfd(dir), entry->d_name, &status, 0);
    }
    closedir(dir);
  }
}

// ---- the in-process Python script ---------------------------------------------------------------

// The same job as the reader's, as a sysop's own script does it in one process with Python's
// standard library (zipfile for FILE_ID.DIZ): import_script.py, copied beside this program as
// morvelan_bench_import_script.py. Run by the interpreter python3 on PATH names, found once, so a
// version manager's shim in front of it is not timed.
struct PythonScript {
  std::string interpreter;
  std::string file;
};

// Why there is no script to time, when there is none.
std::string scriptMissing;

std::optional<PythonScript> FindPythonScript() {
  const std::filesystem::path file =
      std::filesystem::path(std::getenv("MORVELAN_BIN_DIR")) / "morvelan_bench_import_script.py";
  if (!std::filesystem::exists(file)) {
    std::fprintf(stderr, "%s is missing: the bench's build copies it there\n", file.c_str());
    std::exit(1);
  }
  // The interpreter itself, behind any shim: what sys.executable says. The shell searches PATH.
  FILE* answer = popen("python3 -I -c 'import sys; print(sys.executable)' 2>/dev/null", "r");
  char line[4096] = {};
  const bool read = answer && std::fgets(line, sizeof line, answer) != nullptr;
  const int status = answer ? pclose(answer) : -1;
  std::string interpreter = line;
  while (!interpreter.empty() && std::isspace(static_cast<unsigned char>(interpreter.back())))
    interpreter.pop_back();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) {
    scriptMissing = "no python3 on PATH";
    return std::nullopt;
  }
  if (!read || status != 0 || !interpreter.starts_with("/")) {
    scriptMissing = "python3 on PATH did not run";
    return std::nullopt;
  }
  return PythonScript{interpreter, file.string()};
}

// Runs the script over the areas; the bench ends if it fails, as it does when the reader cannot write.
void ScriptRun(const PythonScript& script, const std::vector<ReaderArea>& areas,
               const std::filesystem::path& exclusionFile, const ReaderJobs& jobs) {
  std::vector<std::string> args{script.interpreter, "-I", script.file};
  if (!jobs.diz) args.push_back("--no-diz");
  if (!jobs.fbbs) args.push_back("--no-fbbs");
  args.push_back(exclusionFile.string());
  for (const ReaderArea& area : areas) {
    args.push_back(area.dir.string());
    args.push_back(area.list.string());
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  int status = 0;
  if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0 ||
      waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the Python script failed (status %d)\n", status);
    std::exit(1);
  }
}

// ---- the scan of a just-written area ----------------------------------------------------------

std::string ScanFileName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "f%06d.zip", i);
  return name;
}

// An area of `files` lower-case files, half of them listed, written the moment before the run;
// then the same area dated back and its list put back. Seconds of the fresh run and of the
// settled one.
std::pair<Time, Time> ScanRound(int files) {
  Board board;
  NewBoard(board, false);
  std::vector<testing_support::ListEntry> listed;
  const std::string bytes(1000, 'x');
  for (int i = 0; i < files; ++i) {
    board.WriteFile(kAreaDir + ScanFileName(i), bytes);
    if (i % 2 == 0) {
      std::string dosName = ScanFileName(i);
      for (char& c : dosName) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      listed.push_back({testing_support::DirName(dosName), "Listed", 8, "Sysop", "01/02/95", 3654});
    }
  }
  const std::string listBefore = testing_support::FileListBytes(listed);
  board.WriteFile(kListFile, listBefore);
  const Time fresh = Timed([&] { RunOrDie(board); });
  if (RecordsAfter(board) != static_cast<std::size_t>(files)) {
    std::fprintf(stderr, "the fresh scan left %zu records, not %d\n", RecordsAfter(board), files);
    std::exit(1);
  }
  board.WriteFile(kListFile, listBefore);
  LetSettle(board);
  const Time settled = Timed([&] { RunOrDie(board); });
  return {fresh, settled};
}

void ScanSection() {
  std::printf("Lost-file scan, lower-case names, just written against the same area at rest\n");
  for (const int files : {2000, 20000}) {
    std::vector<Time> fresh, settled;
    for (int round = 0; round < rounds; ++round) {
      const auto [f, s] = ScanRound(files);
      fresh.push_back(f);
      settled.push_back(s);
    }
    const Time f = Median(fresh), s = Median(settled);
    std::printf("  %6d files: just written %s, at rest %s, ratio %s (target <= 1.5)\n", files,
                Shown(f).c_str(), Shown(s).c_str(), Ratio(f.wall / s.wall, f.cpu / s.cpu).c_str());
  }
}

// ---- the FILE_ID.DIZ import ---------------------------------------------------------------------

std::string DizText(int number) {
  return "Bench tool " + std::to_string(number) + " - a small utility\r\nthat does one thing well.\r\n\x1a";
}

std::string ArchiveName(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "tool%04d.zip", number);
  return name;
}

// A board whose area holds `archives` ZIPs, each with a FILE_ID.DIZ among two other members, and
// `others` small files of no archive kind; every file is lost, the list empty.
struct DizBoard {
  Board board;
  int archives = 0;
  int others = 0;
};

void MakeDizBoard(DizBoard& made, int archives, int others) {
  made.archives = archives;
  made.others = others;
  NewBoard(made.board, true);
  std::mt19937 random(16);
  std::string payload(4096, '\0');
  for (char& c : payload) c = static_cast<char>(random());
  for (int number = 1; number <= archives; ++number) {
    made.board.WriteFile(
        kAreaDir + ArchiveName(number),
        testing_support::ZipBytes({testing_support::File("README.TXT", std::string(640, 'r')),
                                   testing_support::File("TOOL.EXE", payload),
                                   testing_support::File("FILE_ID.DIZ", DizText(number))}));
  }
  char name[32];
  for (int i = 0; i < others; ++i) {
    std::snprintf(name, sizeof name, "f%06d.txt", i);
    made.board.WriteFile(kAreaDir + std::string(name), "other\r\n");
  }
}

// The import of the board's every file, FILE_ID.DIZ on or off; every archive must come out
// described when it is on, none when it is off.
Time TimedImport(DizBoard& made, const std::vector<std::string>& extraEnv = {}, bool useDiz = true) {
  made.board.WriteConfig({"C:\\BBS\\", "NO", "Bench", useDiz ? "YES" : "NO"});
  made.board.WriteFile(kListFile, testing_support::HeaderBytes(0));
  LetSettle(made.board);
  const Time seconds = Timed([&] { RunOrDie(made.board, extraEnv); });
  const auto list = testing_support::ParseFileList(made.board.ReadFile(kListFile));
  const auto described = std::count_if(list.begin() + 1, list.end(), [](const testing_support::ListEntry& e) {
    return e.description.starts_with("Bench tool ");
  });
  if (list.size() != static_cast<std::size_t>(made.archives + made.others + 1) ||
      described != (useDiz ? made.archives : 0)) {
    std::fprintf(stderr, "the import left %zu records, %ld described; %d archives, %d other files\n",
                 list.size() - 1, static_cast<long>(described), made.archives, made.others);
    std::exit(1);
  }
  return seconds;
}

// The in-process reader on the same board, FILE_ID.DIZ only.
Time TimedReader(DizBoard& made) {
  made.board.WriteFile(kListFile, testing_support::HeaderBytes(0));
  const std::vector<ReaderArea> areas{{made.board.HostPath(kAreaDir), made.board.HostPath(kListFile)}};
  const Time seconds = Timed([&] {
    ReaderRun(areas, made.board.HostPath(std::string(Board::kUtilDir) + "MORVELAN.EXT"), {true, false});
  });
  const auto list = testing_support::ParseFileList(made.board.ReadFile(kListFile));
  const auto described = std::count_if(list.begin() + 1, list.end(), [](const testing_support::ListEntry& e) {
    return e.description.starts_with("Bench tool ");
  });
  if (described != made.archives) {
    std::fprintf(stderr, "the in-process reader described %ld of %d archives\n", static_cast<long>(described),
                 made.archives);
    std::exit(1);
  }
  return seconds;
}

Time TimedLoop(const DizBoard& made) {
  const std::string command = "cd '" + made.board.HostPath(kAreaDir).string() +
                              "' && for f in *.zip; do unzip -p -C \"$f\" FILE_ID.DIZ; done >/dev/null";
  return Timed([&] {
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "the unzip loop failed\n");
      std::exit(1);
    }
  });
}

void DizSection() {
  DizBoard small, large, mixed, othersAlone;
  MakeDizBoard(small, 300, 0);
  MakeDizBoard(large, 3000, 0);
  MakeDizBoard(mixed, 300, 20000);
  MakeDizBoard(othersAlone, 0, 20000);
  std::vector<Time> s, l, m, o, loop, each, noDiz, reader;
  for (int round = 0; round < rounds; ++round) {
    s.push_back(TimedImport(small));
    noDiz.push_back(TimedImport(small, {}, false));
    reader.push_back(TimedReader(small));
    loop.push_back(TimedLoop(small));
    each.push_back(TimedImport(small, {"MORVELAN_TEST_ONE_CHILD_EACH=1"}));
    l.push_back(TimedImport(large));
    m.push_back(TimedImport(mixed));
    o.push_back(TimedImport(othersAlone));
  }
  const Time small300 = Median(s), large3000 = Median(l), mixed300 = Median(m), others = Median(o),
             unzipLoop = Median(loop), oneEach = Median(each), scanOnly = Median(noDiz),
             inProcess = Median(reader);
  std::printf("FILE_ID.DIZ import, lower-case ZIPs, every file lost\n");
  std::printf("    300 ZIPs                    %s  %.2f ms an archive\n", Shown(small300).c_str(),
              small300.wall / 0.3);
  std::printf("  3,000 ZIPs                    %s  ratio to 300 %s (target <= 11)\n",
              Shown(large3000).c_str(),
              Ratio(large3000.wall / small300.wall, large3000.cpu / small300.cpu).c_str());
  std::printf("    300 ZIPs among 20,000 files %s\n", Shown(mixed300).c_str());
  std::printf("  the 20,000 files alone        %s  the 300's share to the 300 alone %s (target <= 1.2)\n",
              Shown(others).c_str(),
              Ratio((mixed300.wall - others.wall) / small300.wall, (mixed300.cpu - others.cpu) / small300.cpu)
                  .c_str());
  std::printf("  unzip -p loop over the 300    %s  import / loop %s (target <= 1)  %.2f ms an archive\n",
              Shown(unzipLoop).c_str(),
              Ratio(small300.wall / unzipLoop.wall, small300.cpu / unzipLoop.cpu).c_str(),
              unzipLoop.wall / 0.3);
  std::printf("    300 ZIPs, a front end each    %s  import / loop %s  %.2f ms an archive\n",
              Shown(oneEach).c_str(),
              Ratio(oneEach.wall / unzipLoop.wall, oneEach.cpu / unzipLoop.cpu).c_str(), oneEach.wall / 0.3);
  const Time pass{small300.wall - scanOnly.wall, small300.cpu - scanOnly.cpu};
  std::printf("  the 300 with FILE_ID.DIZ off  %s\n", Shown(scanOnly).c_str());
  std::printf("  in-process reader, the 300    %s  %.3f ms an archive\n", Shown(inProcess).c_str(),
              inProcess.wall / 0.3);
  std::printf(
      "  the pass, an archive          %.3f ms (%.3f ms)  to the unzip loop's %s (target <= 0.3), to the "
      "in-process reader's %s\n",
      pass.wall / 0.3, pass.cpu / 0.3, Ratio(pass.wall / unzipLoop.wall, pass.cpu / unzipLoop.cpu).c_str(),
      Ratio(pass.wall / inProcess.wall, pass.cpu / inProcess.cpu).c_str());
}

// ---- the whole first import against the in-process reader --------------------------------------

constexpr int kImportAreas = 20;

std::string ImportAreaDir(int area) {
  char dir[32];
  std::snprintf(dir, sizeof dir, "C:\\FILES\\A%02d\\", area);
  return dir;
}

std::string ImportListFile(int area) {
  char name[32];
  std::snprintf(name, sizeof name, "A%02d.DIR", area);
  return ImportAreaDir(area) + name;
}

// A board of kImportAreas areas of `files` files each, `zips` of them small ZIPs with a
// FILE_ID.DIZ, the rest small text files; the even areas hold a FILES.BBS naming their text
// files. Every list is only a header.
struct ImportBoard {
  Board board;
  int files = 0;
  int zips = 0;
  std::vector<ReaderArea> areas;
};

void WriteImportConfig(Board& board, bool useDiz) {
  board.WriteConfig({"C:\\BBS\\", "NO", "Sysop", useDiz ? "YES" : "NO"});
}

void MakeImportBoard(ImportBoard& made, int files, int zips, bool withFbbs) {
  made.files = files;
  made.zips = zips;
  made.board.SetRunOptions({std::chrono::hours(1), true});
  WriteImportConfig(made.board, true);
  made.board.WriteFile(std::string(Board::kUtilDir) + "MORVELAN.EXT", "*.DIR\r\n");
  const auto extWritten = std::chrono::steady_clock::now();
  std::mt19937 random(31);
  std::string payload(2048, '\0');
  for (char& c : payload) c = static_cast<char>(random());
  char name[32];
  for (int area = 1; area <= kImportAreas; ++area) {
    const std::string dir = ImportAreaDir(area);
    char base[16];
    std::snprintf(base, sizeof base, "A%02d", area);
    made.board.AddArea({std::string("Area ").append(base), base, dir.substr(0, dir.size() - 1), 0});
    std::string listing;
    for (int i = 0; i < files; ++i) {
      const int number = area * 100000 + i;
      if (i < zips) {
        std::snprintf(name, sizeof name, "T%07d.ZIP", number);
        made.board.WriteFile(
            dir + name, testing_support::ZipBytes({testing_support::File("README.TXT", std::string(300, 'r')),
                                                   testing_support::File("TOOL.EXE", payload),
                                                   testing_support::File("FILE_ID.DIZ", DizText(number))}));
      } else {
        std::snprintf(name, sizeof name, "F%07d.TXT", number);
        made.board.WriteFile(dir + name, "a text file\r\n");
        listing += std::string(name) + "  Listed text file " + std::to_string(number) + "\r\n";
      }
    }
    if (withFbbs && area % 2 == 0) made.board.WriteFile(dir + "FILES.BBS", listing);
    made.board.WriteFile(ImportListFile(area), testing_support::HeaderBytes(0));
    made.areas.push_back({made.board.HostPath(dir), made.board.HostPath(ImportListFile(area))});
  }
  // A board's MORVELAN.EXT is at rest: changed longer ago than the program trusts its times.
  std::this_thread::sleep_until(extWritten + std::chrono::milliseconds(3500));
}

// The lists' bytes, area by area.
std::vector<std::string> ListsOf(const ImportBoard& made) {
  std::vector<std::string> lists;
  for (int area = 1; area <= kImportAreas; ++area) lists.push_back(made.board.ReadFile(ImportListFile(area)));
  return lists;
}

void PutLists(ImportBoard& made, const std::vector<std::string>& lists) {
  for (int area = 1; area <= kImportAreas; ++area)
    made.board.WriteFile(ImportListFile(area), lists[area - 1]);
}

// Each list's records as name and description, sorted: what the program and the reader must
// agree on (the order of the walk and the upload date may differ).
std::vector<std::string> Contents(const std::vector<std::string>& lists) {
  std::vector<std::string> rows;
  for (std::size_t area = 0; area < lists.size(); ++area) {
    const auto list = testing_support::ParseFileList(lists[area]);
    for (std::size_t r = 1; r < list.size(); ++r)
      rows.push_back(std::to_string(area) + " " + list[r].fileName + " " + list[r].description);
    rows.push_back(std::to_string(area) + " count " + std::to_string(list[0].blocks));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

long DescribedIn(const std::vector<std::string>& lists) {
  long described = 0;
  for (const std::string& bytes : lists) {
    const auto list = testing_support::ParseFileList(bytes);
    described += std::count_if(list.begin() + 1, list.end(),
                               [](const testing_support::ListEntry& e) { return e.description != "."; });
  }
  return described;
}

struct ImportTimes {
  Time program, reader, script;
  long peakKib = 0;
};

// Ends the bench when an anchor left other records than the program: a wrong anchor must fail the
// bench, not flatter the program.
void SameContentsOrDie(const std::vector<std::string>& programLists,
                       const std::vector<std::string>& anchorLists, const char* anchor) {
  if (Contents(programLists) != Contents(anchorLists)) {
    std::fprintf(stderr, "the program and the %s left different lists (%ld and %ld described)\n", anchor,
                 DescribedIn(programLists), DescribedIn(anchorLists));
    std::exit(1);
  }
}

// One round of the program, the reader and the script (when there is one) from the same lists;
// the anchors' records must match the program's.
ImportTimes ImportRound(ImportBoard& made, const std::vector<std::string>& before, const ReaderJobs& jobs,
                        const std::optional<PythonScript>& script) {
  ImportTimes times;
  const std::filesystem::path exclusionFile =
      made.board.HostPath(std::string(Board::kUtilDir) + "MORVELAN.EXT");
  PutLists(made, before);
  LetSettle(made.board);
  times.program = Timed([&] { RunOrDie(made.board, {}, &times.peakKib); });
  const std::vector<std::string> programLists = ListsOf(made);
  PutLists(made, before);
  LetSettle(made.board);
  times.reader = Timed([&] { ReaderRun(made.areas, exclusionFile, jobs); });
  SameContentsOrDie(programLists, ListsOf(made), "in-process reader");
  if (script) {
    PutLists(made, before);
    LetSettle(made.board);
    times.script = Timed([&] { ScriptRun(*script, made.areas, exclusionFile, jobs); });
    SameContentsOrDie(programLists, ListsOf(made), "Python script");
  }
  return times;
}

// The script's line beside the reader's: the ratio of the program to it. `label` is 30 wide.
void PrintScript(const std::optional<PythonScript>& script, const char* label, const Time& program,
                 const std::vector<Time>& times) {
  if (!script) return;
  const Time t = Median(times);
  std::printf("  %-30s%s  ratio %s\n", label, Shown(t).c_str(),
              Ratio(program.wall / t.wall, program.cpu / t.cpu).c_str());
}

void ImportSection() {
  const int files = 1000 * scale, zips = 300 * scale;
  std::printf(
      "Whole first import: %d areas, %d files, %d ZIPs with FILE_ID.DIZ, FILES.BBS in half the areas\n",
      kImportAreas, kImportAreas * files, kImportAreas * zips);
  const std::optional<PythonScript> script = FindPythonScript();
  if (!script) std::printf("  in-process Python script      skipped: %s\n", scriptMissing.c_str());
  ImportBoard made;
  MakeImportBoard(made, files, zips, true);
  const std::vector<std::string> empty = ListsOf(made);
  std::vector<Time> program, reader, scripted;
  long peakKib = 0;
  for (int round = 0; round < rounds; ++round) {
    const ImportTimes t = ImportRound(made, empty, {}, script);
    program.push_back(t.program);
    reader.push_back(t.reader);
    scripted.push_back(t.script);
    peakKib = std::max(peakKib, t.peakKib);
  }
  const Time p = Median(program), r = Median(reader);
  std::printf("  morvelan                      %s  peak memory %.1f MB (target < 50)\n", Shown(p).c_str(),
              static_cast<double>(peakKib) / 1024);
  std::printf("  in-process reader             %s  ratio %s (target <= 2)\n", Shown(r).c_str(),
              Ratio(p.wall / r.wall, p.cpu / r.cpu).c_str());
  PrintScript(script, "in-process Python script", p, scripted);

  // A night with 1 % new files: the lists as the first import left them, then new files.
  PutLists(made, empty);
  RunOrDie(made.board);
  const std::vector<std::string> imported = ListsOf(made);
  char name[32];
  for (int area = 1; area <= kImportAreas; ++area) {
    for (int i = 0; i < files / 100; ++i) {
      const int number = area * 100000 + i;
      if (i < files / 100 * 3 / 10) {
        std::snprintf(name, sizeof name, "N%07d.ZIP", number);
        made.board.WriteFile(
            ImportAreaDir(area) + name,
            testing_support::ZipBytes({testing_support::File("FILE_ID.DIZ", DizText(number))}));
      } else {
        std::snprintf(name, sizeof name, "N%07d.TXT", number);
        made.board.WriteFile(ImportAreaDir(area) + name, "a new text file\r\n");
      }
    }
  }
  program.clear();
  reader.clear();
  scripted.clear();
  for (int round = 0; round < rounds; ++round) {
    const ImportTimes t = ImportRound(made, imported, {}, script);
    program.push_back(t.program);
    reader.push_back(t.reader);
    scripted.push_back(t.script);
  }
  const Time np = Median(program), nr = Median(reader);
  std::printf("A night with 1 %% new files on that board\n");
  std::printf("  morvelan                      %s\n", Shown(np).c_str());
  std::printf("  in-process reader             %s  ratio %s (target <= 1.5)\n", Shown(nr).c_str(),
              Ratio(np.wall / nr.wall, np.cpu / nr.cpu).c_str());
  PrintScript(script, "in-process Python script", np, scripted);

  // The scan alone: the same shape with no FILES.BBS and FILE_ID.DIZ switched off.
  ImportBoard scanBoard;
  MakeImportBoard(scanBoard, files, zips, false);
  WriteImportConfig(scanBoard.board, false);
  const std::vector<std::string> scanEmpty = ListsOf(scanBoard);
  std::vector<Time> floor;
  program.clear();
  reader.clear();
  scripted.clear();
  for (int round = 0; round < rounds; ++round) {
    const ImportTimes t = ImportRound(scanBoard, scanEmpty, {false, false}, script);
    program.push_back(t.program);
    reader.push_back(t.reader);
    scripted.push_back(t.script);
    floor.push_back(Timed([&] { ListAndStat(scanBoard.areas); }));
  }
  const Time sp = Median(program), sr = Median(reader), sf = Median(floor);
  std::printf("Scan of the %d files, no archive read\n", kImportAreas * files);
  std::printf("  morvelan                      %s\n", Shown(sp).c_str());
  std::printf("  in-process reader's scan      %s  ratio %s (target <= 1.5)\n", Shown(sr).c_str(),
              Ratio(sp.wall / sr.wall, sp.cpu / sr.cpu).c_str());
  PrintScript(script, "Python script's scan", sp, scripted);
  std::printf("  listing and stat of each file %s  ratio %s (target <= 8)\n", Shown(sf).c_str(),
              Ratio(sp.wall / sf.wall, sp.cpu / sf.cpu).c_str());
}

// ---- LZH and ARJ against their tools' loops -------------------------------------------------------

void ShellOrDie(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// One archive made by the tool in a scratch directory, put in the area `archives` times.
void MakeKindBoard(DizBoard& made, const std::string& extension, const std::string& bytes, int archives) {
  made.archives = archives;
  NewBoard(made.board, true);
  char name[32];
  for (int number = 1; number <= archives; ++number) {
    std::snprintf(name, sizeof name, "tool%04d.%s", number, extension.c_str());
    made.board.WriteFile(kAreaDir + std::string(name), bytes);
  }
}

void KindsSection() {
  char scratchName[] = "/tmp/morvelan_bench_kinds_XXXXXX";
  if (!mkdtemp(scratchName)) {
    std::fprintf(stderr, "no scratch directory\n");
    std::exit(1);
  }
  const std::filesystem::path scratch = scratchName;
  const auto put = [&](const char* name, const std::string& bytes) {
    const int fd = open((scratch / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::exit(1);
    close(fd);
  };
  std::mt19937 random(16);
  std::string payload(4096, '\0');
  for (char& c : payload) c = static_cast<char>(random());
  put("FILE_ID.DIZ", DizText(1));
  put("README.TXT", std::string(640, 'r'));
  put("TOOL.EXE", payload);
  const std::string cd = "cd '" + scratch.string() + "' && ";
  ShellOrDie(cd + "arj a -y -i tool.arj README.TXT TOOL.EXE FILE_ID.DIZ >/dev/null");
  ShellOrDie(cd + "lha a tool.lzh README.TXT TOOL.EXE FILE_ID.DIZ >/dev/null");
  DizBoard lzh, arj;
  MakeKindBoard(lzh, "lzh", ReadAll(scratch / "tool.lzh"), 300);
  MakeKindBoard(arj, "arj", ReadAll(scratch / "tool.arj"), 300);
  const std::string lzhLoop =
      "cd '" + lzh.board.HostPath(kAreaDir).string() +
      "' && for f in $(ls *.lzh | head -30); do lha pq \"$f\" FILE_ID.DIZ; done >/dev/null";
  const std::string arjLoop = cd + "for f in '" + arj.board.HostPath(kAreaDir).string() +
                              "'/*.arj; do arj e -y \"$f\" FILE_ID.DIZ; done >/dev/null";
  std::vector<Time> l, a, ll, al;
  for (int round = 0; round < rounds; ++round) {
    l.push_back(TimedImport(lzh));
    const Time thirty = Timed([&] { ShellOrDie(lzhLoop); });
    ll.push_back({thirty.wall * 10, thirty.cpu * 10});
    a.push_back(TimedImport(arj));
    al.push_back(Timed([&] { ShellOrDie(arjLoop); }));
  }
  std::filesystem::remove_all(scratch);
  const Time lzhImport = Median(l), arjImport = Median(a), lzhTool = Median(ll), arjTool = Median(al);
  std::printf("300 LZH and 300 ARJ with FILE_ID.DIZ, every file lost\n");
  std::printf("  300 LZH                       %s\n", Shown(lzhImport).c_str());
  std::printf("  jlha pq loop (30, times 10)   %s  import / loop %s (target <= 1)\n", Shown(lzhTool).c_str(),
              Ratio(lzhImport.wall / lzhTool.wall, lzhImport.cpu / lzhTool.cpu).c_str());
  std::printf("  300 ARJ                       %s\n", Shown(arjImport).c_str());
  std::printf("  arj e loop                    %s  import / loop %s (target <= 1)\n", Shown(arjTool).c_str(),
              Ratio(arjImport.wall / arjTool.wall, arjImport.cpu / arjTool.cpu).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  bool scan = false, diz = false, import = false, kinds = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "scan") {
      scan = true;
    } else if (arg == "diz") {
      diz = true;
    } else if (arg == "import") {
      import = true;
    } else if (arg == "kinds") {
      kinds = true;
    } else if (arg == "--scale" && i + 1 < argc) {
      scale = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [scan] [diz] [import] [kinds] [--rounds N] [--scale K]\n", argv[0]);
      return 2;
    }
  }
  if (!scan && !diz && !import && !kinds) scan = diz = import = kinds = true;
  if (!std::getenv("MORVELAN_BIN_DIR")) {
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    setenv("MORVELAN_BIN_DIR", self.parent_path().c_str(), 1);
  }
  std::printf("median of %d rounds, %ld processors\n", rounds, sysconf(_SC_NPROCESSORS_ONLN));
  if (scan) ScanSection();
  if (diz) DizSection();
  if (kinds) KindsSection();
  if (import) ImportSection();
  return 0;
}
