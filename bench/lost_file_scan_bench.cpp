// The lost-file scan on one area of 2,000 and one of 20,000 files, half of each already listed:
// the time of each run of the built morvelan, their ratio (a scan that grows linearly gives
// about 10) and the peak memory of the runs. Then the FILES.BBS pass on a list of 2,000 and one
// of 20,000 placeholder records with a listing line for each: the pass's own time and its ratio.
//
//   build/bin/morvelan_bench_lost_files
//
// The programs are taken from $MORVELAN_BIN_DIR, else from the directory of this program.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/board_builder.h"

namespace {

using testing_support::Board;

constexpr char kDirBase[] = "C:\\FILES\\BENCH\\BENCH";

std::string FileName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "F%06d.ZIP", i);
  return name;
}

double TimedRun(const Board& board) {
  const auto start = std::chrono::steady_clock::now();
  const testing_support::RunResult result = board.Run({"/1"});
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (result.exitCode != 0) {
    std::fprintf(stderr, "morvelan ended with %d:\n%s%s\n", result.exitCode, result.out.c_str(),
                 result.err.c_str());
    std::exit(1);
  }
  return elapsed.count();
}

struct Figures {
  double seconds = 0;
  long peakKib = 0;
  std::size_t records = 0;
};

Figures Measure(int files) {
  Board board;
  board.WriteConfig({"C:\\BBS\\", "NO", "Bench", "NO"});
  board.AddArea({"Bench area", "BENCH", "C:\\FILES\\BENCH", 0});
  board.WriteFile(std::string(Board::kUtilDir) + "MORVELAN.EXT", "*.DIR\r\n");
  std::vector<testing_support::ListEntry> listed;
  for (int i = 0; i < files; ++i) {
    board.WriteFile("C:\\FILES\\BENCH\\" + FileName(i), std::string(1000, 'x'));
    if (i % 2 == 0)
      listed.push_back({testing_support::DirName(FileName(i)), "Listed", 8, "Sysop", "01/02/95", 3654});
  }
  board.WriteFileList(kDirBase, listed);

  const double seconds = TimedRun(board);
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const std::string list = board.ReadFile(std::string(kDirBase) + ".DIR");
  return {seconds, usage.ru_maxrss, list.size() / 147 - 1};
}

struct FbbsFigures {
  double passSeconds = 0;
  std::size_t filled = 0;
};

// The list names files that are not on disk, so the scan finds only the one lost file that makes
// the pass run; the listing has a line for every record, last record first. Without a listing
// the pass ends at once, so the difference of the best runs with and without it is the pass.
FbbsFigures MeasureFbbs(int records) {
  double best[2] = {1e9, 1e9};
  std::size_t filled = 0;
  for (int round = 0; round < 3; ++round) {
    for (const bool withListing : {false, true}) {
      Board board;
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
      board.WriteFileList(kDirBase, listed);
      board.WriteFile("C:\\FILES\\BENCH\\" + FileName(records), std::string(1000, 'x'));
      if (withListing) board.WriteFile("C:\\FILES\\BENCH\\FILES.BBS", listing);

      best[withListing] = std::min(best[withListing], TimedRun(board));
      if (withListing) {
        const auto after = testing_support::ParseFileList(board.ReadFile(std::string(kDirBase) + ".DIR"));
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

int main() {
  if (!std::getenv("MORVELAN_BIN_DIR")) {
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    setenv("MORVELAN_BIN_DIR", self.parent_path().c_str(), 1);
  }
  const Figures small = Measure(2000);
  // The peak of all runs so far: the larger run comes second, so this is its own.
  const Figures large = Measure(20000);
  std::printf(" 2,000 files: %7.3f s, %zu records after the run\n", small.seconds, small.records);
  std::printf("20,000 files: %7.3f s, %zu records after the run\n", large.seconds, large.records);
  std::printf("ratio       : %7.2f (linear: about 10)\n", large.seconds / small.seconds);
  std::printf("peak memory : %ld KiB (2,000 files: %ld KiB)\n", large.peakKib, small.peakKib);
  const FbbsFigures fbbsSmall = MeasureFbbs(2000);
  const FbbsFigures fbbsLarge = MeasureFbbs(20000);
  std::printf("FILES.BBS pass,  2,000 lines: %7.3f s, %zu descriptions filled\n", fbbsSmall.passSeconds,
              fbbsSmall.filled);
  std::printf("FILES.BBS pass, 20,000 lines: %7.3f s, %zu descriptions filled\n", fbbsLarge.passSeconds,
              fbbsLarge.filled);
  std::printf("ratio                       : %7.2f (linear: about 10)\n",
              fbbsLarge.passSeconds / fbbsSmall.passSeconds);
  return large.records == 20000 && small.records == 2000 && fbbsSmall.filled == 2000 &&
                 fbbsLarge.filled == 20000
             ? 0
             : 1;
}
