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
//
//   build/bin/morvelan_bench_speed [scan] [diz] [--rounds N]
//
// Every figure is the median of the rounds (3 unless told): the wall time of the whole run of the
// built morvelan, and in brackets its processor time (user and system, the archivers' included),
// which the load of a shared machine moves far less. The import's boards are dated back before each run, so
// the import is timed on its own and not with the scan's first seconds. The programs are taken from
// $MORVELAN_BIN_DIR, else from the directory of this program.

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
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

// What the children waited for used, their own children's included.
double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

template <typename Fn>
Time Timed(Fn&& fn) {
  const double cpuBefore = ChildrenCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  fn();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          ChildrenCpuSeconds() - cpuBefore};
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

void RunOrDie(const Board& board, const std::vector<std::string>& extraEnv = {}) {
  const testing_support::RunResult result = board.Run({"/1"}, extraEnv);
  if (result.exitCode != 0) {
    std::fprintf(stderr, "morvelan ended with %d:\n%s%s\n", result.exitCode, result.out.c_str(),
                 result.err.c_str());
    std::exit(1);
  }
}

std::size_t RecordsAfter(const Board& board) { return board.ReadFile(kListFile).size() / kRecordBytes - 1; }

void NewBoard(Board& board, bool useDiz) {
  board.SetRunOptions(kRunOptions);
  board.WriteConfig({"C:\\BBS\\", "NO", "Bench", useDiz ? "YES" : "NO"});
  board.AddArea({"Bench area", "BENCH", "C:\\FILES\\BENCH", 0});
  board.WriteFile(std::string(Board::kUtilDir) + "MORVELAN.EXT", "*.DIR\r\n");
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

Time TimedImport(DizBoard& made, const std::vector<std::string>& extraEnv = {}) {
  made.board.WriteFile(kListFile, testing_support::HeaderBytes(0));
  LetSettle(made.board);
  const Time seconds = Timed([&] { RunOrDie(made.board, extraEnv); });
  const auto list = testing_support::ParseFileList(made.board.ReadFile(kListFile));
  const auto described = std::count_if(list.begin() + 1, list.end(), [](const testing_support::ListEntry& e) {
    return e.description.starts_with("Bench tool ");
  });
  if (list.size() != static_cast<std::size_t>(made.archives + made.others + 1) ||
      described != made.archives) {
    std::fprintf(stderr, "the import left %zu records, %ld described; %d archives, %d other files\n",
                 list.size() - 1, static_cast<long>(described), made.archives, made.others);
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
  std::vector<Time> s, l, m, o, loop, each;
  for (int round = 0; round < rounds; ++round) {
    s.push_back(TimedImport(small));
    loop.push_back(TimedLoop(small));
    each.push_back(TimedImport(small, {"MORVELAN_TEST_ONE_CHILD_EACH=1"}));
    l.push_back(TimedImport(large));
    m.push_back(TimedImport(mixed));
    o.push_back(TimedImport(othersAlone));
  }
  const Time small300 = Median(s), large3000 = Median(l), mixed300 = Median(m), others = Median(o),
             unzipLoop = Median(loop), oneEach = Median(each);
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
}

}  // namespace

int main(int argc, char** argv) {
  bool scan = false, diz = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "scan") {
      scan = true;
    } else if (arg == "diz") {
      diz = true;
    } else if (arg == "--rounds" && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [scan] [diz] [--rounds N]\n", argv[0]);
      return 2;
    }
  }
  if (!scan && !diz) scan = diz = true;
  if (!std::getenv("MORVELAN_BIN_DIR")) {
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    setenv("MORVELAN_BIN_DIR", self.parent_path().c_str(), 1);
  }
  std::printf("median of %d rounds\n", rounds);
  if (scan) ScanSection();
  if (diz) DizSection();
  return 0;
}
