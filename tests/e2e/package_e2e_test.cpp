// The Debian package of this build tree, made by cpack into a directory of the test's own (as
// cmake --build build --target package makes it into build/): its control fields, and the files
// it installs. Its Depends must hold the package of every shared library that an installed
// program names, found here on its own through readelf, ldd and dpkg, and the archivers the front
// ends run.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "testing/board_builder.h"
#include "testing/temp_tree.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Board;
using testing_support::RunResult;
using testing_support::TempTree;

std::optional<fs::path> OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && access((fs::path(dir) / name).c_str(), X_OK) == 0) return fs::path(dir) / name;
  return std::nullopt;
}

RunResult RunTool(const std::string& program, const std::vector<std::string>& args) {
  const auto found = OnPath(program);
  if (!found) return RunResult{-1, "", program + " is not on PATH"};
  testing_support::RunOptions options;
  options.timeout = std::chrono::seconds(300);
  return Board::RunProgram(*found, args, {}, options);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "a, b (>= 1), c" -> {a, b, c}
std::set<std::string> PackageNames(const std::string& depends) {
  std::set<std::string> names;
  std::istringstream in(depends);
  for (std::string item; std::getline(in, item, ',');) {
    const auto start = item.find_first_not_of(' ');
    const auto end = item.find_first_of(" (", start);
    if (start != std::string::npos) names.insert(item.substr(start, end - start));
  }
  return names;
}

// One package for the tests of this suite, made once.
class DebianPackageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!OnPath("dpkg-deb")) return;
    out_ = std::make_unique<TempTree>();
    const fs::path buildDir = Board::BinDir().parent_path();
    const RunResult made =
        RunTool("cpack", {"--config", (buildDir / "CPackConfig.cmake").string(), "-B", out_->Root()});
    made_ = "cpack: exit " + std::to_string(made.exitCode) + "\n" + made.out + made.err;
    for (const auto& entry : fs::directory_iterator(out_->Root()))
      if (made.exitCode == 0 && entry.path().extension() == ".deb") deb_ = entry.path().string();
  }
  static void TearDownTestSuite() { out_.reset(); }
  void SetUp() override {
    if (!OnPath("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed: no Debian package to look at";
    // A sanitizer tree refuses to install, so it makes no package (the test below says so);
    // scripts/test.sh looks at the package of its Release tree.
    if (MORVELAN_SANITIZER_BUILD) GTEST_SKIP() << "a sanitizer tree makes no package";
    ASSERT_FALSE(deb_.empty()) << made_;
  }

  static std::string Field(const std::string& name) {
    const RunResult field = RunTool("dpkg-deb", {"--field", deb_, name});
    EXPECT_EQ(field.exitCode, 0) << field.err;
    return field.out.substr(0, field.out.find('\n'));
  }

  // The package that holds a library: dpkg knows it by the path it installed, which on a system
  // with a merged /usr may lie either side of the /lib -> usr/lib link.
  static std::string OwnerOf(const std::string& library) {
    const std::string real = fs::canonical(library).string();
    for (const std::string& path :
         {library, real, real.starts_with("/usr/") ? real.substr(4) : "/usr" + real}) {
      const RunResult owner = RunTool("dpkg-query", {"--search", path});
      if (owner.exitCode == 0) return owner.out.substr(0, owner.out.find_first_of(":,"));
    }
    return {};
  }

  static std::unique_ptr<TempTree> out_;
  static std::string deb_;
  static std::string made_;
};
std::unique_ptr<TempTree> DebianPackageTest::out_;
std::string DebianPackageTest::deb_;
std::string DebianPackageTest::made_;

// Its own suite, as the fixture passes every other test over in a sanitizer tree.
TEST(DebianPackageRefusalTest, ASanitizerTreeMakesNoPackage) {
  if (!MORVELAN_SANITIZER_BUILD) GTEST_SKIP() << "a Release tree makes its package";
  if (!OnPath("cpack")) GTEST_SKIP() << "cpack is not installed";
  TempTree out;
  const fs::path buildDir = Board::BinDir().parent_path();
  const RunResult made = RunTool("cpack", {"--config", (buildDir / "CPackConfig.cmake").string(), "-B", out.Root()});
  EXPECT_NE(made.exitCode, 0);
  EXPECT_NE((made.out + made.err).find("is a sanitizer build"), std::string::npos) << made.out << made.err;
  for (const auto& entry : fs::directory_iterator(out.Root())) EXPECT_NE(entry.path().extension(), ".deb") << entry.path();
}

TEST_F(DebianPackageTest, ControlFieldsSayWhatItIsAndWhatItNeeds) {
  EXPECT_EQ(Field("Package"), "morvelan");
  EXPECT_EQ(Field("Version"), MORVELAN_VERSION);
  EXPECT_EQ(Field("Section"), "utils");
  const RunResult arch = RunTool("dpkg", {"--print-architecture"});
  EXPECT_EQ(Field("Architecture") + "\n", arch.out);
  EXPECT_FALSE(Field("Maintainer").empty());
  EXPECT_NE(Field("Description").find("YAX bulletin board"), std::string::npos);

  const std::set<std::string> depends = PackageNames(Field("Depends"));
  for (const char* tool : {"arj", "nomarch", "unzip"}) EXPECT_TRUE(depends.count(tool)) << tool;
  // What only the tests use is no run-time need.
  for (const std::string& name : depends) {
    EXPECT_EQ(name.find("vterm"), std::string::npos) << name;
    EXPECT_EQ(name.find("gtest"), std::string::npos) << name;
  }

  // Every shared library an installed program names comes from a package that Depends names
  // (what those libraries load in turn, their own packages' Depends bring).
  TempTree root;
  ASSERT_EQ(RunTool("dpkg-deb", {"--extract", deb_, root.Root()}).exitCode, 0);
  std::size_t programs = 0;
  for (const auto& entry : fs::directory_iterator(root.Path("usr/bin"))) {
    if (entry.is_symlink()) continue;
    ++programs;
    const RunResult dynamic = RunTool("readelf", {"--dynamic", entry.path().string()});
    const RunResult loads = RunTool("ldd", {entry.path().string()});
    ASSERT_EQ(dynamic.exitCode, 0) << entry.path() << dynamic.err;
    ASSERT_EQ(loads.exitCode, 0) << entry.path() << loads.err;
    std::map<std::string, std::string> pathOf;  // "libc.so.6" -> where the loader finds it
    for (const std::string& line : Lines(loads.out)) {
      const auto arrow = line.find(" => /");
      const auto name = line.find_first_not_of(" \t");
      if (arrow != std::string::npos) {
        pathOf[line.substr(name, arrow - name)] = line.substr(arrow + 4, line.find(" (", arrow) - arrow - 4);
      } else if (name != std::string::npos && line[name] == '/') {
        // The loader names itself by its path alone: "/lib64/ld-linux-x86-64.so.2 (0x...)".
        const std::string path = line.substr(name, line.find(" (", name) - name);
        pathOf[fs::path(path).filename().string()] = path;
      }
    }
    for (const std::string& line : Lines(dynamic.out)) {
      const auto needed = line.find("(NEEDED)");
      if (needed == std::string::npos) continue;
      const auto from = line.find('[') + 1;
      const std::string library = line.substr(from, line.find(']') - from);
      ASSERT_TRUE(pathOf.count(library)) << library << " not found by the loader";
      const std::string package = OwnerOf(pathOf[library]);
      ASSERT_FALSE(package.empty()) << pathOf[library] << " belongs to no package";
      EXPECT_TRUE(depends.count(package))
          << entry.path().filename() << " needs " << library << " of " << package << ", which Depends lacks";
    }
  }
  EXPECT_EQ(programs, 2u) << "morvelan and the front ends' program";
}

TEST_F(DebianPackageTest, InstallsTheProgramTheFrontEndsAndTheManualUnderUsr) {
  const RunResult listing = RunTool("dpkg-deb", {"--contents", deb_});
  ASSERT_EQ(listing.exitCode, 0) << listing.err;
  // "-rwxr-xr-x root/root 123 2026-12-22 05:40 ./usr/bin/morvelan" -> path (and link) by mode
  std::map<std::string, std::string> files;
  for (const std::string& line : Lines(listing.out)) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time;
    fields >> mode >> owner >> size >> date >> time;
    std::string path;
    std::getline(fields >> std::ws, path);
    EXPECT_TRUE(path.starts_with("./usr/bin/") || path.starts_with("./usr/share/") || path == "./usr/")
        << path;
    EXPECT_EQ(owner, "root/root") << path;
    if (mode[0] != 'd') files[path] = mode;
  }
  const std::map<std::string, std::string> expected = {
      {"./usr/bin/morvelan", "-rwxr-xr-x"},
      {"./usr/bin/morvelan-archiver", "-rwxr-xr-x"},
      {"./usr/bin/PKUNZIP.EXE -> morvelan-archiver", "lrwxrwxrwx"},
      {"./usr/bin/ARJ.EXE -> morvelan-archiver", "lrwxrwxrwx"},
      {"./usr/bin/LHA.EXE -> morvelan-archiver", "lrwxrwxrwx"},
      {"./usr/bin/RAR.EXE -> morvelan-archiver", "lrwxrwxrwx"},
      {"./usr/bin/PKXARC.COM -> morvelan-archiver", "lrwxrwxrwx"},
      {"./usr/share/man/man1/morvelan.1", "-rw-r--r--"},
  };
  for (const auto& [path, mode] : expected) {
    ASSERT_TRUE(files.count(path)) << path << " missing from\n" << listing.out;
    EXPECT_EQ(files[path], mode) << path;
  }
  for (const auto& [path, mode] : files) {
    if (path.starts_with("./usr/bin/")) {
      EXPECT_TRUE(expected.count(path)) << path << " is installed too";
    }
  }
}

}  // namespace
