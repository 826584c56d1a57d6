// The lost-file scan on one area of 2,000 and one of 20,000 files, half of each already listed:
// the time of each run of the built morvelan, their ratio (a scan that grows linearly gives
// about 10) and the peak memory of the runs.
//
//   build/bin/morvelan_bench_lost_files
//
// The programs are taken from $MORVELAN_BIN_DIR, else from the directory of this program.

#include <sys/resource.h>
#include <unistd.h>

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

  const auto start = std::chrono::steady_clock::now();
  const testing_support::RunResult result = board.Run({"/1"});
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (result.exitCode != 0) {
    std::fprintf(stderr, "morvelan ended with %d:\n%s%s\n", result.exitCode, result.out.c_str(),
                 result.err.c_str());
    std::exit(1);
  }
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  const std::string list = board.ReadFile(std::string(kDirBase) + ".DIR");
  return {elapsed.count(), usage.ru_maxrss, list.size() / 147 - 1};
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
  return large.records == 20000 && small.records == 2000 ? 0 : 1;
}
