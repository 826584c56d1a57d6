// The lost-file scan on one area of 2,000 and one of 20,000 files, half of each already listed:
// the best time of three runs of the built morvelan, their ratio (a scan that grows linearly gives
// about 10) and the peak memory of the runs. Then the FILES.BBS pass on a list of 2,000 and one
// of 20,000 placeholder records with a listing line for each: the pass's own time and its ratio.
//
// Each is measured twice: on a board whose names are upper case on the host, as DOS wrote them,
// and on the same board in lower case (the list, the files and FILES.BBS), as Unix tools often
// leave a board they copied; there no DOS name matches a host name exactly.
//
//   build/bin/morvelan_bench_lost_files [--fresh]
//
// The boards are dated back as boards at rest are; --fresh runs them the moment they are written,
// when the directories are read again at every lookup for the first seconds.
//
// The programs are taken from $MORVELAN_BIN_DIR, else from the directory of this program.

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/board_builder.h"

namespace {

using testing_support::Board;

constexpr char kAreaDir[] = "C:\\FILES\\BENCH\\";

// A slow case may take far longer than a test should.
const testing_support::RunOptions kRunOptions{std::chrono::hours(1), true};

// How the board's names are spelt on the host.
enum class Names { kUpper, kLower };
constexpr Names kBothNames[] = {Names::kUpper, Names::kLower};

const char* NamesText(Names names) { return names == Names::kUpper ? "upper case" : "lower case"; }

std::string OnHost(std::string name, Names names) {
  if (names == Names::kLower)
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// The DOS name; the list holds it in this form whatever the host's spelling.
std::string FileName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "F%06d.ZIP", i);
  return name;
}

void WriteAreaFile(Board& board, const std::string& name, Names names, std::string_view bytes) {
  board.WriteFile(kAreaDir + OnHost(name, names), bytes);
}

std::string ListFile(Names names) { return kAreaDir + OnHost("BENCH.DIR", names); }


struct Timed {
  double seconds = 0;
  long peakKib = 0;
};

bool fresh = false;

Timed TimedRun(const Board& board) {
  if (!fresh) LetSettle(board);
  const auto start = std::chrono::steady_clock::now();
  const testing_support::RunResult result = board.Run({"/1"});
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (result.exitCode != 0) {
    std::fprintf(stderr, "morvelan ended with %d:\n%s%s\n", result.exitCode, result.out.c_str(),
                 result.err.c_str());
    std::exit(1);
  }
  return {elapsed.count(), result.peakKib};
}

struct Figures {
  double seconds = 0;
  long peakKib = 0;
  std::size_t records = 0;
};

Figures Measure(int files, Names names) {
  Board board;
  board.SetRunOptions(kRunOptions);
  board.WriteConfig({"C:\\BBS\\", "NO", "Bench", "NO"});
  board.AddArea({"Bench area", "BENCH", "C:\\FILES\\BENCH", 0});
  board.WriteFile(std::string(Board::kUtilDir) + "MORVELAN.EXT", "*.DIR\r\n");
  std::vector<testing_support::ListEntry> listed;
  for (int i = 0; i < files; ++i) {
    WriteAreaFile(board, FileName(i), names, std::string(1000, 'x'));
    if (i % 2 == 0)
      listed.push_back({testing_support::DirName(FileName(i)), "Listed", 8, "Sysop", "01/02/95", 3654});
  }
  const std::string listBefore = testing_support::FileListBytes(listed);

  // The best of three runs, the list put back before each: the board is shared with whatever
  // else the machine runs.
  Figures figures{1e9, 0, 0};
  for (int round = 0; round < 3; ++round) {
    board.WriteFile(ListFile(names), listBefore);
    const Timed run = TimedRun(board);
    figures.seconds = std::min(figures.seconds, run.seconds);
    figures.peakKib = std::max(figures.peakKib, run.peakKib);
    figures.records = board.ReadFile(ListFile(names)).size() / 147 - 1;
  }
  return figures;
}

struct FbbsFigures {
  double passSeconds = 0;
  std::size_t filled = 0;
};

// The list names files that are not on disk, so the scan finds only the one lost file that makes
// the pass run; the listing has a line for every record, last record first. Without a listing
// the pass ends at once, so the difference of the best runs with and without it is the pass.
FbbsFigures MeasureFbbs(int records, Names names) {
  double best[2] = {1e9, 1e9};
  std::size_t filled = 0;
  for (int round = 0; round < 3; ++round) {
    for (const bool withListing : {false, true}) {
      Board board;
      board.SetRunOptions(kRunOptions);
      board.WriteConfig({"C:\\BBS\\", "NO", "Bench", "NO"});
      board.AddArea({"Bench area", "BENCH", "C:\\FILES\\BENCH", 0});
      board.WriteFile(std::string(Board::kUtilDir) + "MORVELAN.EXT", "*.DIR\r\nFILES.BBS\r\n");
      std::vector<testing_support::ListEntry> listed;
      std::string listing;
      for (int i = records - 1; i >= 0; --i) {
        std::string name = FileName(i);
        listing += name + std::string(13 - name.size(), ' ') + "Description of " + name + "\r\n";
        listed.push_back({testing_support::DirName(name), ".", 8, "Sysop", "01/02/95", 3654});
      }
      std::reverse(listed.begin(), listed.end());
      board.WriteFile(ListFile(names), testing_support::FileListBytes(listed));
      WriteAreaFile(board, FileName(records), names, std::string(1000, 'x'));
      if (withListing) WriteAreaFile(board, "FILES.BBS", names, listing);

      best[withListing] = std::min(best[withListing], TimedRun(board).seconds);
      if (withListing) {
        const auto after = testing_support::ParseFileList(board.ReadFile(ListFile(names)));
        filled =
            static_cast<std::size_t>(std::count_if(after.begin() + 1, after.end(), [](const auto& entry) {
              return entry.description.starts_with("Description of ");
            }));
      }
    }
  }
  return {best[1] - best[0], filled};
}

}  // namespace

int main(int argc, char** argv) {
  fresh = argc > 1 && std::string_view(argv[1]) == "--fresh";
  if (!std::getenv("MORVELAN_BIN_DIR")) {
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    setenv("MORVELAN_BIN_DIR", self.parent_path().c_str(), 1);
  }
  bool complete = true;
  for (const Names names : kBothNames) {
    const Figures small = Measure(2000, names);
    const Figures large = Measure(20000, names);
    std::printf("Lost-file scan, names in %s on the host\n", NamesText(names));
    std::printf("   2,000 files: %7.3f s, %zu records after the run\n", small.seconds, small.records);
    std::printf("  20,000 files: %7.3f s, %zu records after the run\n", large.seconds, large.records);
    std::printf("  ratio       : %7.2f (linear: about 10)\n", large.seconds / small.seconds);
    std::printf("  peak memory : %ld KiB (2,000 files: %ld KiB)\n", large.peakKib, small.peakKib);
    complete = complete && large.records == 20000 && small.records == 2000;
  }
  for (const Names names : kBothNames) {
    const FbbsFigures fbbsSmall = MeasureFbbs(2000, names);
    const FbbsFigures fbbsLarge = MeasureFbbs(20000, names);
    std::printf("FILES.BBS pass, names in %s on the host\n", NamesText(names));
    std::printf("   2,000 lines: %7.3f s, %zu descriptions filled\n", fbbsSmall.passSeconds,
                fbbsSmall.filled);
    std::printf("  20,000 lines: %7.3f s, %zu descriptions filled\n", fbbsLarge.passSeconds,
                fbbsLarge.filled);
    std::printf("  ratio       : %7.2f (linear: about 10)\n", fbbsLarge.passSeconds / fbbsSmall.passSeconds);
    complete = complete && fbbsSmall.filled == 2000 && fbbsLarge.filled == 20000;
  }
  return complete ? 0 : 1;
}
