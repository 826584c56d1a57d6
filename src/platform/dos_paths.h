#pragma once
// DOS paths on the host: drive letters stand for host directories (mount_table.h), and each
// component of a DOS path is found case-insensitively among the host directory's entries.
// The program's own file, the current drive and directory and PATH all come out in DOS form.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host_dir_index.h"
#include "platform/host_path_pair.h"
#include "platform/mount_table.h"

namespace platform {

class DriveMap {
 public:
  explicit DriveMap(MountTable mounts = {},
                    HostDirIndex::ChangeWatch watch = HostDirIndex::ChangeWatch::kWhereLocal);

  // The host path of a DOS path ("D:\FILES\NEW", "d:files", "\X", "X\Y", '/' too): each
  // component matched against the host directory's entries, an exact match first, else the first
  // case-insensitive one in name order; a component not found (a file about to be created) and
  // all after it are kept as given. "." and ".." are resolved, ".." at the drive's root stays
  // there, and a trailing full stop is dropped ("README." is "README"). A path without a drive is
  // taken on the current drive, a relative one against the current directory. nullopt when the
  // drive has no mount.
  //
  // A full path that the host spells as given at every level is taken at once where its last
  // directory is there under that spelling (one lstat, the one a walk would make last): an exact
  // name wins at every level, so the walk would give the same. `leaf` says what the caller
  // expects the path to name, which is looked for first.
  enum class Leaf {
    kAny,          // its directory is looked for, then the last name in its listing
    kDirectory,    // a directory whose listing is looked at next: that directory is looked for
    kLikelyThere,  // a file that is usually there: the whole path is looked for, then as for kAny
  };
  std::optional<std::string> ToHost(std::string_view dosPath, Leaf leaf = Leaf::kAny) const;

  // The DOS form of a host path (relative ones against the host's current directory): the mount
  // with the longest host prefix, "/" as "\" and a..z upper-cased. Links in the mount's host
  // directory are allowed for. "D:\" for the mount's directory itself. nullopt when no mount
  // covers the path (only when Z: is mounted elsewhere than /).
  std::optional<std::string> ToDos(std::string_view hostPath) const;

  // The DOS form of the host's current directory, ending in a backslash ("C:\WORK\"). When it
  // has no DOS form, the root of the first mounted drive.
  std::string CurrentDirectory() const;
  // 1 for A:, 2 for B:, ...
  int CurrentDrive() const;

  // A host PATH value in DOS form: each entry mapped, in order, joined by ";" (entries without a
  // DOS form are left out).
  std::string PathListToDos(std::string_view hostPathList) const;

  // The host directory of drive 1 (A:) .. 26 (Z:); nullptr when it has no mount.
  const Mount* DriveMount(int drive) const;
  // The mount of the drive a DOS path names, the current drive's for a path without one;
  // nullptr when that drive has no mount.
  const Mount* MountOf(std::string_view dosPath) const;
  const MountTable& Mounts() const { return mounts_; }

  // The host directories read for ToHost, kept while they stay as they were; copies of a map
  // share it.
  HostDirIndex& Index() const { return *index_; }

 private:
  // The host path of a full path spelt on the host as given, when its last directory is found so.
  std::optional<std::string> VerbatimToHost(int drive, const Mount& mount, std::string_view rest,
                                            Leaf leaf) const;

  MountTable mounts_;
  std::shared_ptr<HostDirIndex> index_;
  // Per drive, how many more paths pass the verbatim try by after one missed: a board whose
  // directories the host spells otherwise pays no failed lstat on every path.
  std::shared_ptr<std::array<int, 27>> verbatimRest_ = std::make_shared<std::array<int, 27>>();
};

// The host's current directory, as getcwd gives it; empty when the host cannot say (the
// directory was removed). Asked of the host once and then kept, since relative paths are made
// absolute against it several times an archive: no process of this program changes its
// directory but through ChangeHostCwd (the tests), or in a forked child, which asks again. A
// directory renamed while the program runs is therefore not followed; nothing of a run renames
// the directory it was started in.
std::string HostCwd();
// chdir(hostDir), and HostCwd asks the host again. True when the directory was changed.
bool ChangeHostCwd(const std::string& hostDir);

// The program's own file: argv[0] when it holds a "/" (made absolute against the current
// directory, links not resolved, so a link in a board's utility directory makes that directory
// the program's), else /proc/self/exe.
struct ProgramFile {
  std::string hostPath;
  std::string hostDir;  // no trailing slash, except "/"
  // hostDir is the directory the program file itself lies in (run through PATH or by its own
  // path, not through a link elsewhere): where it was installed, not a board's directory.
  bool inInstallDir = false;
};
ProgramFile FindProgramFile(const char* argv0);

// The DOS form of the program's file and directory, or why it has none DOS could use.
struct ProgramLocation {
  std::string dosPath;  // "U:\MORVELAN"
  std::string dosDir;   // "U:\", always ends in a backslash
  // Console text when the program's path does not fit DOS (a directory part over 67
  // characters, a path over 80, a blank in it, or no drive at all), with a mount line that
  // would fix it; ends in CR LF. Empty when the location is usable.
  std::string error;
  std::string hostDir;        // as ProgramFile has it
  bool inInstallDir = false;  // as ProgramFile has it
  // The directory of the program's file with links resolved ("Z:\USR\LOCAL\BIN\", where an
  // install puts the archiver front ends); empty when it has no DOS name.
  std::string fileDosDir{};
};
ProgramLocation LocateProgram(const DriveMap& drives, const ProgramFile& program);
// The DOS form of the directory of program's file, links resolved, ending in a backslash; empty
// when the file cannot be resolved or no mount covers its directory.
std::string ResolvedDosDir(const DriveMap& drives, const ProgramFile& program);

inline constexpr std::size_t kMaxDosDirLength = 67;
inline constexpr std::size_t kMaxDosPathLength = 80;

// Where the mount table comes from. The program itself reads MORVELAN.DRV beside its file; a
// program that a run starts (the archiver front ends) first takes the table its parent used.
enum class MountTableSource { kBesideProgram, kParentThenBesideProgram };
inline constexpr const char* kMountTableVariable = "MORVELAN_DRV";

struct DriveMapResult {
  std::optional<DriveMap> drives;
  std::string error;  // as MountTableResult::error
};
DriveMapResult LoadDriveMap(const ProgramFile& program, MountTableSource source);

// The environment for a child: the host's unchanged ("NAME=value"), with MORVELAN_DRV set to
// the host path of the mount table in use, or removed when there was none.
std::vector<std::string> ChildEnvironment(const MountTable& mounts);

// The host paths that the DOS paths on a child's command line stand for, as the program that
// starts the child maps them at that moment: a front end takes them from here instead of
// reading whole directories to map them again. Only the direct child of their maker takes them,
// so a program that the child starts in turn, perhaps after changing the board, maps its paths
// itself.
//
//   MORVELAN_HOST_PATHS=<maker's pid>{,<length>:<DOS path>,<length>:<host path>}
inline constexpr const char* kHostPathsVariable = "MORVELAN_HOST_PATHS";
std::string EncodeHostPaths(long makerPid, const std::vector<HostPathPair>& paths);
// nullopt when the value is not one EncodeHostPaths gives or was made by another than makerPid.
std::optional<std::vector<HostPathPair>> DecodeHostPaths(std::string_view value, long makerPid);
// The variable for the arguments of a child: each one with a drive ("D:\FILES\TOOL.ZIP",
// "U:\") that the map gives a host form. Empty when none has.
// An argument that mapped names is given its host path from there, as its caller mapped it a
// moment ago.
std::string HostPathsEntry(const DriveMap& drives, const std::vector<std::string>& arguments,
                           const std::vector<HostPathPair>& mapped = {});
// What this process's parent left in the variable for it; none when there is nothing usable.
std::vector<HostPathPair> HostPathsFromParent();

}  // namespace platform
