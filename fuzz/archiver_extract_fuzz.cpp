// The front ends' member extraction on arbitrary archive bytes, in a temporary directory: the
// exit code says what happened, the member lands in the target directory as a regular file of at
// most 64 KiB (replacing a link there, never writing through it) or not at all, no working file
// is left, nothing outside the target is touched, the archive is only read, and what is printed
// holds no control character.

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "archivers/front_end.h"
#include "archivers/sandboxed_decode.h"
#include "archivers/work_dir.h"
#include "fuzz_check.h"

namespace {

using fuzzing::Visible;

std::string root;  // the temporary directory, no trailing slash

void RemoveRoot() {
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d))
      if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Output goes through the child window or to a terminal: only printable text and line ends.
void CheckPrinted(const std::string& text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    FUZZ_CHECK(u >= 32 || c == '\n', "printed " + Visible(text));
  }
}

struct Captured {
  char* bytes = nullptr;
  std::size_t size = 0;
  std::FILE* file = open_memstream(&bytes, &size);
  std::string Take() {
    std::fclose(file);
    std::string text(bytes, size);
    std::free(bytes);
    return text;
  }
};

// The decoders' work done in this process, with no sandbox and no child, so that the fuzzer sees
// their coverage and faults: the program itself has no such way.
class InProcessDecoders final : public archivers::Decoders {
 public:
  std::vector<archivers::DecodedMember> Decode(const archivers::DecodeJob& job, archivers::WorkDir& work,
                                               const std::function<void(std::string_view)>&) override {
    std::vector<archivers::DecodedMember> members = archivers::DecodeJobMembers(job, work);
    if (members.size() != job.members.size())
      members.assign(job.members.size(), {"not read: its decoder failed", archivers::kExitDecoderFailed});
    return members;
  }
  std::optional<archivers::ArchiveLocation> Locate(int fd) override { return archivers::LocateArchive(fd); }
};

constexpr const char* kPrograms[] = {"PKUNZIP.EXE", "ARJ.EXE", "LHA.EXE", "RAR.EXE", "PKXARC.COM"};
constexpr const char* kSwitches[] = {"", "e", "e", "x", ""};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "morvelan-fuzz-XXXXXX").string();
  root = mkdtemp(pattern.data());
  std::atexit(RemoveRoot);
  std::filesystem::create_directories(root + "/target");
  std::filesystem::create_directories(root + "/outside");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the program and whether a link already stands at the member's name; the
  // rest is the archive. The kind comes from the archive's signature, whatever the name.
  const int program = data[0] % 5;
  const bool linkThere = data[0] & 0x80;
  const std::string archive = root + "/archive";
  const std::string target = root + "/target";
  const std::string victim = root + "/outside/victim";
  const std::string member = target + "/FILE_ID.DIZ";
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::ofstream(archive, std::ios::binary | std::ios::trunc) << bytes;
  std::ofstream(victim, std::ios::binary | std::ios::trunc) << "the sysop's own file";
  if (linkThere) std::filesystem::create_symlink(victim, member);

  std::vector<std::string> argv{kPrograms[program]};
  if (*kSwitches[program]) argv.emplace_back(kSwitches[program]);
  argv.insert(argv.end(), {archive, target + "/", "FILE_ID.DIZ"});
  Captured out, err;
  InProcessDecoders inProcess;
  const int exitCode = archivers::RunFrontEnd(
      argv, [](std::string_view given) { return std::string(given); }, out.file, err.file, nullptr,
      &inProcess);
  const std::string printed = out.Take();
  const std::string errors = err.Take();

  // Any outcome of an archive may come of hostile bytes; a command-line refusal may not.
  FUZZ_CHECK(platform::IsDecoderExitCode(exitCode), "exit " + std::to_string(exitCode) + ": " + Visible(printed + errors));
  CheckPrinted(printed);
  CheckPrinted(errors);
  std::size_t memberLines = 0;
  for (std::size_t at = printed.find("Extracting FILE_ID.DIZ ... "); at != std::string::npos;
       at = printed.find("Extracting FILE_ID.DIZ ... ", at + 1))
    ++memberLines;
  FUZZ_CHECK(memberLines == 1, Visible(printed));
  FUZZ_CHECK((exitCode == archivers::kExitExtracted) ==
                 (printed.ends_with(" ... OK\n") || printed.ends_with(" ... OK, its first 65536 bytes\n")),
             "exit " + std::to_string(exitCode) + ": " + Visible(printed));

  // The target holds the member (a regular file) after a success, and else what it held before.
  const std::set<std::string> left = Names(target);
  const bool hadMember = exitCode == archivers::kExitExtracted || linkThere;
  FUZZ_CHECK(left == (hadMember ? std::set<std::string>{"FILE_ID.DIZ"} : std::set<std::string>{}),
             std::to_string(left.size()) + " names left in the target, exit " + std::to_string(exitCode));
  struct stat info {};
  if (exitCode == archivers::kExitExtracted) {
    FUZZ_CHECK(lstat(member.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
               static_cast<uint64_t>(info.st_size) <= archivers::kMaxMemberBytes);
  } else if (linkThere) {
    FUZZ_CHECK(lstat(member.c_str(), &info) == 0 && S_ISLNK(info.st_mode), "the link was changed");
  }
  FUZZ_CHECK(Read(victim) == "the sysop's own file", "written through the link");
  FUZZ_CHECK(Names(root + "/outside") == std::set<std::string>{"victim"}, "a file outside the target");
  FUZZ_CHECK((Names(root) == std::set<std::string>{"archive", "outside", "target"}),
             "a file beside the target");
  FUZZ_CHECK(Read(archive) == bytes, "the archive was changed");

  std::error_code ignored;
  std::filesystem::remove(member, ignored);
  return 0;
}
