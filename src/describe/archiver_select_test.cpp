/*
 * Checks which archiver program ExtractMember picks for an archive, what command line it builds
 * and when it searches for the program again. No archiver runs: a fake DOS supplies the
 * directories, files and PATH, and a callback put in RunState::runChild notes what would have been
 * started. Each check is then a comparison of those notes, or of the recorded events, with what
 * was expected. State in RunState carries over from one lookup to the next, so tests that make
 * several lookups on one run depend on their order, while the search-order table builds a new run
 * for each case.
 */
#include "describe/archiver_select.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/fake_dos.h"
#include "testing/recorded_events.h"

namespace describe {
namespace {

// One start of a child as the callback saw it. The defaulted equality lets whole vectors be
// compared, so one blank too many in a command line or a second start fails a test.
struct ChildCall {
  std::string program;
  std::string commandLine;
  bool operator==(const ChildCall&) const = default;
};

class ArchiverSelectTest : public ::testing::Test {
 protected:
  ArchiverSelectTest() {
    dos.currentDirectory = "C:\\WORK\\";
    dos.environment["PATH"] = "C:\\DOS;C:\\TOOLS";
    // C:\DOS gets none of the programs, so in this fixture a search has to go past the current
    // directory and the first PATH entry before it finds one in C:\TOOLS.
    for (const char* program : {"PKXARC.COM", "ARJ.EXE", "LHA.EXE", "RAR.EXE", "PKUNZIP.EXE"})
      dos.AddFile(std::string("C:\\TOOLS\\") + program, "program");
    run.dos = &dos;
    run.programDir = "C:\\BBS\\UTIL\\";
    // Stands in for starting the child: it copies the two views into strings that outlast the call
    // and returns a default result. The third argument, the program's host path, is ignored here
    // and checked in KeptArchiverSearchTest.
    run.runChild = [this](std::string_view program, std::string_view commandLine, std::string_view) {
      calls.push_back({std::string(program), std::string(commandLine)});
      return support::ChildRunResult{};
    };
  }

  // Returns the starts made by this one lookup, since calls is emptied first. The run itself is
  // not reset, so names already told and a kept search last from one call to the next within a
  // test.
  std::vector<ChildCall> Extract(std::string_view archive) {
    calls.clear();
    ExtractMember(run, archive, "FILE_ID.DIZ");
    return calls;
  }

  // Declared before run, which holds a pointer to it, so it is destroyed after run.
  testing_support::FakeDos dos;
  support::RunState run;
  std::vector<ChildCall> calls;
};

TEST_F(ArchiverSelectTest, EachKindRunsItsArchiverWithItsExactCommandLine) {
  struct Case {
    std::string archive;
    // Nullopt means that no child may be started at all.
    std::optional<ChildCall> call;
  };
  // The last two rows guard the extension rule: "ZIP" as a bare name has no dot, and in
  // C:\FILES.ZIP\README the dot belongs to the directory, so neither may count as an archive.
  const std::vector<Case> cases = {
      {"C:\\FILES\\A.ARC",
       ChildCall{"C:\\TOOLS\\PKXARC.COM", " C:\\FILES\\A.ARC C:\\BBS\\UTIL\\ FILE_ID.DIZ"}},
      {"C:\\FILES\\A.ARJ",
       ChildCall{"C:\\TOOLS\\ARJ.EXE", " e C:\\FILES\\A.ARJ C:\\BBS\\UTIL\\ FILE_ID.DIZ"}},
      // SDN is ARJ: same program, same switch.
      {"C:\\FILES\\A.SDN",
       ChildCall{"C:\\TOOLS\\ARJ.EXE", " e C:\\FILES\\A.SDN C:\\BBS\\UTIL\\ FILE_ID.DIZ"}},
      {"C:\\FILES\\A.LZH",
       ChildCall{"C:\\TOOLS\\LHA.EXE", " e C:\\FILES\\A.LZH C:\\BBS\\UTIL\\ FILE_ID.DIZ"}},
      {"C:\\FILES\\A.RAR",
       ChildCall{"C:\\TOOLS\\RAR.EXE", " x C:\\FILES\\A.RAR C:\\BBS\\UTIL\\ FILE_ID.DIZ"}},
      {"C:\\FILES\\A.ZIP",
       ChildCall{"C:\\TOOLS\\PKUNZIP.EXE", " C:\\FILES\\A.ZIP C:\\BBS\\UTIL\\ FILE_ID.DIZ"}},
      // The kind comes from the expanded, upper-cased path; the archiver gets the path as given.
      {"c:\\files\\tool.zip",
       ChildCall{"C:\\TOOLS\\PKUNZIP.EXE", " c:\\files\\tool.zip C:\\BBS\\UTIL\\ FILE_ID.DIZ"}},
      {"..\\files\\Tool.Arj",
       ChildCall{"C:\\TOOLS\\ARJ.EXE", " e ..\\files\\Tool.Arj C:\\BBS\\UTIL\\ FILE_ID.DIZ"}},
      {"C:\\FILES\\README.TXT", std::nullopt},
      {"C:\\FILES\\ZIP", std::nullopt},
      {"C:\\FILES.ZIP\\README", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    std::vector<ChildCall> expected;
    if (c.call) expected.push_back(*c.call);
    EXPECT_EQ(Extract(c.archive), expected);
  }
}

TEST_F(ArchiverSelectTest, ArchiverNotFoundRunsNothing) {
  // The other four archivers stay in C:\TOOLS, so an empty result also shows that none of them is
  // used in its place.
  dos.files.erase("C:\\TOOLS\\RAR.EXE");
  EXPECT_TRUE(Extract("C:\\FILES\\A.RAR").empty());
}

// Each case: the current directory, PATH (unset when nullopt), the files and directories that
// exist, and where ARJ.EXE is found.
TEST(ArchiverSearchTest, SearchOrderAndPathForms) {
  struct Case {
    std::string name;
    std::string current;
    std::optional<std::string> path;
    std::vector<std::string> files;
    std::vector<std::string> directories;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"current directory before PATH",
       "C:\\WORK\\",
       "C:\\TOOLS",
       {"C:\\WORK\\ARJ.EXE", "C:\\TOOLS\\ARJ.EXE"},
       {},
       "C:\\WORK\\ARJ.EXE"},
      {"PATH in its order",
       "C:\\WORK\\",
       "C:\\ONE;C:\\TWO",
       {"C:\\ONE\\ARJ.EXE", "C:\\TWO\\ARJ.EXE"},
       {},
       "C:\\ONE\\ARJ.EXE"},
      {"a directory called ARJ.EXE is no program",
       "C:\\WORK\\",
       "C:\\ONE;C:\\TWO",
       {"C:\\TWO\\ARJ.EXE"},
       {"C:\\ONE\\ARJ.EXE", "C:\\WORK\\ARJ.EXE"},
       "C:\\TWO\\ARJ.EXE"},
      {"PATH unset: only the current directory", "C:\\WORK\\", std::nullopt, {"C:\\TOOLS\\ARJ.EXE"}, {}, ""},
      {"PATH unset, program here",
       "C:\\WORK\\",
       std::nullopt,
       {"C:\\WORK\\ARJ.EXE"},
       {},
       "C:\\WORK\\ARJ.EXE"},
      {"empty entries and a trailing backslash",
       "C:\\WORK\\",
       ";;C:\\TOOLS\\;",
       {"C:\\TOOLS\\ARJ.EXE"},
       {},
       "C:\\TOOLS\\ARJ.EXE"},
      {"a drive alone takes its root", "C:\\WORK\\", "D:", {"D:\\ARJ.EXE"}, {}, "D:\\ARJ.EXE"},
      {"relative, dotted and lower-case entries expand",
       "C:\\WORK\\SUB\\",
       "..\\BIN;c:\\x\\..\\tools\\.",
       {"C:\\TOOLS\\ARJ.EXE"},
       {},
       "C:\\TOOLS\\ARJ.EXE"},
      {"a relative entry is taken from the current directory",
       "C:\\WORK\\SUB\\",
       "..\\BIN",
       {"C:\\WORK\\BIN\\ARJ.EXE"},
       {},
       "C:\\WORK\\BIN\\ARJ.EXE"},
      {"found nowhere", "C:\\WORK\\", "C:\\TOOLS", {}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new DOS and a new run for each case, because a search kept in the run or files left from
    // the row before could answer for this one.
    testing_support::FakeDos dos;
    dos.currentDirectory = c.current;
    if (c.path) dos.environment["PATH"] = *c.path;
    for (const auto& f : c.files) dos.AddFile(f, "program");
    for (const auto& d : c.directories) dos.AddDirectory(d);
    support::RunState run;
    run.dos = &dos;
    // Stays empty when no child is started, which is what the rows with an empty expected path
    // compare against.
    std::string ran;
    run.runChild = [&ran](std::string_view program, std::string_view, std::string_view) {
      ran = program;
      return support::ChildRunResult{};
    };
    ExtractMember(run, "C:\\FILES\\A.ARJ", "FILE_ID.DIZ");
    EXPECT_EQ(ran, c.expected);
  }
}

// The program file's own directory comes after the current directory and PATH: a nightly job's
// PATH seldom holds the install directory.
TEST_F(ArchiverSelectTest, TheProgramFilesDirectoryIsSearchedLast) {
  dos.files.erase("C:\\TOOLS\\PKUNZIP.EXE");
  dos.AddFile("Z:\\USR\\LOCAL\\BIN\\PKUNZIP.EXE", "program");
  run.programFileDir = "Z:\\USR\\LOCAL\\BIN\\";
  EXPECT_EQ(Extract("C:\\FILES\\A.ZIP"),
            (std::vector<ChildCall>{
                {"Z:\\USR\\LOCAL\\BIN\\PKUNZIP.EXE", " C:\\FILES\\A.ZIP C:\\BBS\\UTIL\\ FILE_ID.DIZ"}}));
  // With a copy in both places the PATH one must win, although the lookup before used the one in
  // the program file's directory.
  dos.AddFile("C:\\TOOLS\\PKUNZIP.EXE", "program");
  EXPECT_EQ(Extract("C:\\FILES\\A.ZIP").at(0).program, "C:\\TOOLS\\PKUNZIP.EXE");
  // ARJ.EXE is not in programFileDir, so setting that directory must not hide what PATH holds.
  EXPECT_EQ(Extract("C:\\FILES\\A.ARJ").at(0).program, "C:\\TOOLS\\ARJ.EXE");
  run.programFileDir.clear();
  // The copy under Z:\USR\LOCAL\BIN is still there. Nothing running now shows that it was reached
  // through programFileDir alone.
  dos.files.erase("C:\\TOOLS\\PKUNZIP.EXE");
  EXPECT_EQ(Extract("C:\\FILES\\A.ZIP"), std::vector<ChildCall>{});
}

// An archiver found nowhere is told once per name in the run.
TEST_F(ArchiverSelectTest, AnArchiverFoundNowhereIsToldOncePerName) {
  testing_support::RecordedEvents events;
  run.events = &events;
  dos.files.erase("C:\\TOOLS\\PKUNZIP.EXE");
  dos.files.erase("C:\\TOOLS\\ARJ.EXE");
  // Four archives need only two programs: B.ZIP repeats PKUNZIP.EXE, and D.SDN shares ARJ.EXE with
  // C.ARJ. Two lines are therefore expected, each naming the first archive that needed the
  // program.
  for (const char* archive : {"C:\\FILES\\A.ZIP", "C:\\FILES\\B.ZIP", "C:\\FILES\\C.ARJ", "C:\\FILES\\D.SDN"})
    EXPECT_EQ(Extract(archive), std::vector<ChildCall>{}) << archive;
  EXPECT_EQ(events.lines, (std::vector<std::string>{"archiver missing PKUNZIP.EXE C:\\FILES\\A.ZIP",
                                                    "archiver missing ARJ.EXE C:\\FILES\\C.ARJ"}));
}

// Where the host stamps files, the search is kept from one archive to the next while every path
// it looked at keeps its stamp, and made again as soon as one does not: a program put where the
// search looks first, or changed, or gone, counts from the next archive on. The program's host
// path reaches the child as each lookup mapped it, kept search or not.
TEST(KeptArchiverSearchTest, KeptWhileEveryPathItLookedAtKeepsItsStamp) {
  // Files stamped by a version the test moves; searches counted.
  struct StampedDos : testing_support::FakeDos {
    std::map<std::string, int64_t> versions;
    bool settled = true;
    int searches = 0;
    // Put in front of the DOS path as it stands. The result need not be a real host path, only one
    // that shows which root was in force when it was mapped.
    std::string hostRoot = "/board/";
    std::optional<std::string> ToHostPath(std::string_view dosPath) override {
      return hostRoot + std::string(dosPath);
    }
    std::optional<platform::FileStamp> StampOf(std::string_view dosPath) override {
      platform::FileStamp stamp;
      const auto file = files.find(std::string(dosPath));
      // An absent file still gets a stamp, one that says it does not exist. That lets a search
      // that found nothing be kept, and makes a file appearing later count as a change.
      if (file == files.end()) return stamp;
      stamp.exists = true;
      stamp.inode = std::hash<std::string>()(file->first);
      stamp.sizeBytes = static_cast<int64_t>(file->second.size());
      // A path not yet in versions starts at 0, and raising its number moves both times at once,
      // so a test can change a file's stamp while its size and inode stay the same.
      stamp.modifiedNs = stamp.changedNs = versions[file->first];
      stamp.settled = settled;
      return stamp;
    }
    std::vector<platform::DirEntry> FindEntries(std::string_view dosPattern, uint8_t attrMask) override {
      // The count is how the test tells a new search from a kept one; the answer itself still
      // comes from FakeDos.
      ++searches;
      return FakeDos::FindEntries(dosPattern, attrMask);
    }
  } dos;
  dos.currentDirectory = "C:\\WORK\\";
  dos.environment["PATH"] = "C:\\DOS;C:\\TOOLS";
  dos.AddFile("C:\\TOOLS\\PKUNZIP.EXE", "program");
  support::RunState run;
  run.dos = &dos;
  run.programDir = "C:\\BBS\\UTIL\\";
  std::vector<std::string> ran;
  std::string handedHostPath;
  run.runChild = [&](std::string_view program, std::string_view, std::string_view hostPath) {
    ran.emplace_back(program);
    handedHostPath = hostPath;
    return support::ChildRunResult{};
  };
  // The steps share one run and one DOS, so each starts from the files, PATH and stamps the
  // earlier ones left. Moving or removing a step changes what the later ones should expect.
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* ran;  // empty: nothing ran
    bool searched;
  };
  // Moving hostRoot from /board/ to /moved/ touches no stamp, so that step expects no search and
  // yet a host path under the new root.
  const Step steps[] = {
      {"first archive", [] {}, "C:\\TOOLS\\PKUNZIP.EXE", true},
      {"nothing changed", [] {}, "C:\\TOOLS\\PKUNZIP.EXE", false},
      {"the drive mounted elsewhere", [&] { dos.hostRoot = "/moved/"; }, "C:\\TOOLS\\PKUNZIP.EXE", false},
      {"the program changed", [&] { ++dos.versions["C:\\TOOLS\\PKUNZIP.EXE"]; }, "C:\\TOOLS\\PKUNZIP.EXE",
       true},
      {"one put earlier on PATH", [&] { dos.AddFile("C:\\DOS\\PKUNZIP.EXE", "program"); },
       "C:\\DOS\\PKUNZIP.EXE", true},
      {"one put in the current directory", [&] { dos.AddFile("C:\\WORK\\PKUNZIP.EXE", "program"); },
       "C:\\WORK\\PKUNZIP.EXE", true},
      {"PATH changed, the first found gone",
       [&] {
         // C:\DOS\PKUNZIP.EXE from an earlier step still exists, but C:\DOS is no longer on PATH,
         // so the search must get to C:\TOOLS.
         dos.environment["PATH"] = "C:\\TOOLS";
         dos.files.erase("C:\\WORK\\PKUNZIP.EXE");
       },
       "C:\\TOOLS\\PKUNZIP.EXE", true},
      {"kept again", [] {}, "C:\\TOOLS\\PKUNZIP.EXE", false},
      {"gone everywhere", [&] { dos.files.erase("C:\\TOOLS\\PKUNZIP.EXE"); }, "", true},
      {"still nowhere", [] {}, "", false},
      {"back, changed a moment ago",
       [&] {
         dos.AddFile("C:\\TOOLS\\PKUNZIP.EXE", "program");
         // Applies to every stamp from here on and is not set back, which is why the last step
         // searches again although it changes nothing.
         dos.settled = false;
       },
       "C:\\TOOLS\\PKUNZIP.EXE", true},
      {"a stamp that cannot stand for the file is looked at again", [] {}, "C:\\TOOLS\\PKUNZIP.EXE", true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    ran.clear();
    dos.searches = 0;
    ExtractMember(run, "C:\\FILES\\A.ZIP", "FILE_ID.DIZ");
    // An empty ran string becomes an empty vector, not a vector holding one empty name.
    EXPECT_EQ(ran, *step.ran ? std::vector<std::string>{step.ran} : std::vector<std::string>{});
    EXPECT_EQ(dos.searches > 0, step.searched);
    // When nothing ran, handedHostPath still holds the value from an earlier step, so it is
    // compared only after a start.
    if (*step.ran) {
      EXPECT_EQ(handedHostPath, dos.hostRoot + step.ran);
    }
  }
}

}  // namespace
}  // namespace describe
