// DOS paths mapped to the host on arbitrary bytes, over a small tree of drives in a temporary
// directory: a DOS path never maps above its drive's host directory, the result is a clean path,
// a relative path is taken against the current directory, and the way back gives the drive.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_check.h"
#include "platform/dos_paths.h"

namespace {

using fuzzing::Visible;

std::string root;  // the temporary tree, no trailing slash

void RemoveTree() {
  std::error_code ignored;
  std::filesystem::remove_all(root, ignored);
}

const platform::DriveMap& Drives() {
  static const platform::DriveMap drives = [] {
    platform::MountTable table;
    for (const char letter : {'C', 'D', 'Z'}) {
      const std::string dir = root + "/" + static_cast<char>(letter - 'A' + 'a');
      table.Set(letter, platform::Mount{dir, dir});
    }
    return platform::DriveMap(table);
  }();
  return drives;
}

bool IsClean(std::string_view path) {
  if (path.empty() || path[0] != '/' || path.back() == '/') return false;
  const std::string wrapped = std::string(path) + "/";
  return wrapped.find("//") == std::string::npos && wrapped.find("/./") == std::string::npos &&
         wrapped.find("/../") == std::string::npos;
}

bool HasLowerCase(std::string_view text) {
  return text.find_first_of("abcdefghijklmnopqrstuvwxyz") != text.npos;
}

void CheckToHost(const std::string& dosPath) {
  const platform::DriveMap& drives = Drives();
  const auto host = drives.ToHost(dosPath);
  char letter = 'C';  // the current drive
  if (dosPath.size() >= 2 && dosPath[1] == ':') letter = static_cast<char>(dosPath[0] & ~0x20);
  const bool mounted = letter == 'C' || letter == 'D' || letter == 'Z';
  if (dosPath.find('\0') != std::string::npos || !mounted) {
    FUZZ_CHECK(!host, Visible(dosPath) + " -> " + Visible(host.value_or("")));
    return;
  }
  FUZZ_CHECK(host.has_value(), Visible(dosPath));
  const std::string& driveDir = drives.Mounts().Find(letter)->hostDir;
  FUZZ_CHECK(*host == driveDir || host->starts_with(driveDir + "/"),
             Visible(dosPath) + " maps above its drive, to " + Visible(*host));
  FUZZ_CHECK(IsClean(*host), Visible(dosPath) + " -> " + Visible(*host));

  const auto back = drives.ToDos(*host);
  FUZZ_CHECK(back && back->starts_with(std::string{letter, ':', '\\'}) &&
                 back->find('/') == std::string::npos && !HasLowerCase(*back),
             Visible(*host) + " -> " + Visible(back.value_or("(none)")));

  // Without a drive, and relative, a path is taken on the current drive in its directory.
  const std::string_view rest =
      std::string_view(dosPath).substr(dosPath.size() >= 2 && dosPath[1] == ':' ? 2 : 0);
  if (letter == 'C' && !rest.empty() && rest[0] != '\\' && rest[0] != '/') {
    const auto full = drives.ToHost("C:\\FILES\\" + std::string(rest));
    FUZZ_CHECK(full == host,
               Visible(dosPath) + " -> " + Visible(*host) + " but " + Visible(full.value_or("")));
  }
}

void CheckToDos(const std::string& hostPath) {
  const platform::DriveMap& drives = Drives();
  if (const auto dos = drives.ToDos(hostPath)) {
    FUZZ_CHECK(dos->size() >= 3 && (*dos)[1] == ':' && (*dos)[2] == '\\' &&
                   dos->find('/') == std::string::npos && !HasLowerCase(*dos),
               Visible(hostPath) + " -> " + Visible(*dos));
  }
  const std::string list = drives.PathListToDos(hostPath);
  FUZZ_CHECK(!HasLowerCase(list) && list.find('/') == std::string::npos,
             Visible(hostPath) + " -> " + Visible(list));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string pattern = (std::filesystem::temp_directory_path() / "morvelan-fuzz-XXXXXX").string();
  root = mkdtemp(pattern.data());
  std::atexit(RemoveTree);
  for (const char* dir : {"c/FILES/NEW", "c/files/old", "c/UTIL", "c/Mixed Case", "d/AREA/SUB", "z/BIN"})
    std::filesystem::create_directories(root + "/" + dir);
  for (const char* file :
       {"c/FILES/NEW/NEW.DIR", "c/FILES/NEW/readme", "c/UTIL/MORVELAN.CFG", "d/AREA/FILES.BBS"})
    std::ofstream(root + "/" + file) << "x";
  // Relative paths are taken against C:\FILES\.
  if (!platform::ChangeHostCwd(root + "/c/FILES")) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // A DOS path, then after a line feed a host path.
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t split = std::min(bytes.find('\n'), bytes.size());
  const std::string dosPath(bytes.substr(0, split));
  CheckToHost(dosPath);
  CheckToDos(root + "/" + dosPath);
  CheckToDos(std::string(bytes.substr(std::min(split + 1, bytes.size()))));
  return 0;
}
