#pragma once
// The mount table: which host directory each drive letter stands for. It is read from a file in
// the syntax of a DOS emulator's configuration, so a sysop can copy the lines across:
//
//   # the board's drives
//   mount C /srv/bbs
//   mount d: "/srv/bbs/file areas"
//   rem Z: is / unless a line mounts it elsewhere
//
// One mount a line, the letter in either case with an optional colon, a host directory with
// spaces in double quotes. Blank lines and lines starting with "#" or "rem" are ignored.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view kMountTableFileName = "MORVELAN.DRV";

struct Mount {
  std::string hostDir;  // absolute, no trailing slash (except the root "/")
  std::string realDir;  // hostDir with links resolved, for mapping host paths back
};

class MountTable {
 public:
  // Only Z: mounted, as the host root.
  MountTable();

  // letter A..Z in either case; nullptr when the drive has no mount.
  const Mount* Find(char letter) const;
  void Set(char letter, Mount mount);
  void Remove(char letter);

  // The host path of the file the table was read from; empty when there was none.
  const std::string& SourcePath() const { return sourcePath_; }
  void SetSourcePath(std::string path) { sourcePath_ = std::move(path); }

 private:
  std::array<std::optional<Mount>, 26> mounts_;
  std::string sourcePath_;
};

struct MountTableResult {
  std::optional<MountTable> table;  // empty when the file does not parse
  // Console text naming the file, the line number and what is wrong; ends in CR LF.
  std::string error;
};

// Parses the lines of a table; fileName is only used in the error message. Every host directory
// must exist (it is resolved against the file system).
MountTableResult ParseMountTable(std::string_view text, std::string_view fileName);

// Reads the table file at hostPath. A file that does not exist gives the table without mounts
// (Z: as /) and no source path; one that exists but cannot be read is an error.
MountTableResult LoadMountTable(const std::string& hostPath);

// "/a//b/" -> "/a/b"; "." components dropped and ".." taken back, without looking at the disk.
std::string CleanHostPath(std::string_view path);

}  // namespace platform
