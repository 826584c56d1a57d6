#include "driver/options.h"

#include <string_view>

#include "childrun/front_end_pool.h"
#include "driver/config.h"

namespace driver {
namespace {

// A count of seconds as an option's value: digits only, at most a hundred years.
std::optional<int64_t> SecondsOf(std::string_view text) {
  constexpr int64_t kMaxSeconds = 100LL * 366 * 24 * 3600;
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  const int64_t seconds = std::stoll(std::string(text));
  if (seconds > kMaxSeconds) return std::nullopt;
  return seconds;
}

// --jobs: a count of archives decoded at once, 1 to FrontEndPool::kMaxJobs: as root each archive's decoder,
// the one waiting beside it and their tools all count against the decoders' user's limit of
// processes (archivers::kDecoderUserProcesses), which other runs share.
std::optional<int> JobsOf(std::string_view text) {
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  const int jobs = std::stoi(std::string(text));
  if (jobs < 1 || jobs > childrun::FrontEndPool::kMaxJobs) return std::nullopt;
  return jobs;
}

}  // namespace

Options ParseOptions(int argc, const char* const* argv) {
  Options options;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (optionsEnded || !arg.starts_with("--")) {
      options.arguments.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help") {
      options.help = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--dry-run") {
      options.dryRun = true;
    } else if (arg == "--fill") {
      options.fill = true;
    } else if (arg == "--wait") {
      options.wait = true;
    } else if (arg.starts_with("--wait=")) {
      options.waitSeconds = SecondsOf(arg.substr(7));
      if (!options.waitSeconds) {
        options.error = "option --wait= needs a number of seconds";
        return options;
      }
      options.wait = true;
    } else if (arg == "--dos-names") {
      options.dosNames = true;
    } else if (arg.starts_with("--min-age=")) {
      const auto seconds = SecondsOf(arg.substr(10));
      if (!seconds) {
        options.error = "option --min-age= needs a number of seconds";
        return options;
      }
      options.minAgeSeconds = *seconds;
    } else if (arg == "--log") {
      // An empty name is refused here as it is for --log=: no file can be made of it.
      if (i + 1 >= argc || *argv[i + 1] == '\0') {
        options.error = "option --log needs a file name";
        return options;
      }
      options.logPath = argv[++i];
    } else if (arg.starts_with("--log=")) {
      options.logPath = std::string(arg.substr(6));
      if (options.logPath->empty()) {
        options.error = "option --log needs a file name";
        return options;
      }
    } else if (arg == "--jobs" || arg.starts_with("--jobs=")) {
      std::string_view count;
      if (arg.size() > 6)
        count = arg.substr(7);
      else if (i + 1 < argc)
        count = argv[++i];
      const std::optional<int> jobs = JobsOf(count);
      if (!jobs) {
        options.error = "option --jobs needs a number from 1 to 12";
        return options;
      }
      options.jobs = *jobs;
    } else if (arg == "--charset" || arg.starts_with("--charset=")) {
      std::string_view name;
      if (arg.size() > 9)
        name = arg.substr(10);
      else if (i + 1 < argc)
        name = argv[++i];
      options.charset = platform::CharsetNamed(name);
      if (!options.charset) {
        options.error = "option --charset needs utf-8, cp437 or ascii";
        return options;
      }
    } else {
      options.error = "unknown option " + std::string(arg);
      return options;
    }
  }
  if (!options.arguments.empty() && !ParseAreaArgument(options.arguments.front())) {
    options.error = "the area argument \"" + options.arguments.front() + "\" is not an area number";
    return options;
  }
  return options;
}

std::string UsageText(const std::string& programName) {
  return "Usage: " + programName +
         " [--dry-run] [--fill] [--wait[=SECONDS]] [--dos-names] [--min-age=SECONDS]\n"
         "       [--log FILE] [--charset SET] [--jobs N] [/N | N]\n"
         "Adds the lost files of every file area (or of area N only) to the area's .DIR list\n"
         "and fills their descriptions from FILE_ID.DIZ and FILES.BBS.\n"
         "\n"
         "  /N, N       only the area of record N of FBOARDS.DAT, counting from 1; the first\n"
         "              character before the number is dropped whatever it is (3, /3, #3 and\n"
         "              x3 are the same); /0 and /ALL are every area\n"
         "  --dry-run   do everything but write or delete anything on the board\n"
         "  --fill      also fill the placeholder descriptions of areas where nothing was added\n"
         "  --wait      wait for another run on the same directory or board to end (else exit 75)\n"
         "  --wait=SECONDS\n"
         "              the same, at most SECONDS; a run stopped (Ctrl-Z) is not waited for\n"
         "  --dos-names give files whose names DOS cannot hold a DOS name before the scan\n"
         "  --min-age=SECONDS\n"
         "              leave files changed less than SECONDS ago for the next run\n"
         "  --log FILE  append one line per event to FILE\n"
         "  --charset SET\n"
         "              draw the screen's characters in SET: utf-8, cp437 (a terminal that\n"
         "              speaks the board's own code page) or ascii; the locale's otherwise\n"
         "  --jobs N    decode up to N archives at once, 1 to 12 (one per processor, at most 12,\n"
         "              unless given)\n"
         "  --help      show this text and exit\n"
         "  --version   show the version and exit\n"
         "\n"
         "MORVELAN.CFG, MORVELAN.EXT and MORVELAN.DRV are read from the program's directory.\n"
         "See morvelan(1).\n";
}

}  // namespace driver
