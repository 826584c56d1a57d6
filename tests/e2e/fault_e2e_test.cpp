// The built morvelan on a board that something goes wrong with while it runs: a full disk, another
// program appending to a list, a signal, an area directory that is read-only or goes away. After
// each, every list is whole records under a header that counts them, no record that was there
// before is changed but a "." filled with a description, nothing is left in the program's
// directory, and the terminal is put right.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>

#include "testing/board_builder.h"
#include "testing/board_checks.h"
#include "testing/stop_points.h"
#include "testing/temp_tree.h"
#include "testing/zip_maker.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Board;
using testing_support::DirName;
using testing_support::ExpectBoardSound;
using testing_support::ListEntry;
using testing_support::Numbered;
using testing_support::OldRecords;
using testing_support::ParseFileList;
using testing_support::PtyScreen;
using testing_support::Tmpfs;

constexpr std::size_t kRecordBytes = 147;
constexpr std::size_t kPageBytes = 4096;

// ---- A full disk ------------------------------------------------------------------------------

TEST(FullDiskTest, AnAppendThatDoesNotFitIsCutBackAndEndsTheRun) {
  Board board;
  board.Mount('D');
  Tmpfs disk(board.Root() / "D", 1024 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  board.WriteConfig({"C:\\BBS", "no", "Jane Doe", "no"});
  board.AddArea({"New uploads", "NEW", "D:\\FILES\\NEW"});
  constexpr char kList[] = "D:\\FILES\\NEW\\NEW.DIR";
  board.WriteFileList("D:\\FILES\\NEW\\NEW", OldRecords());
  constexpr int kLost = 80;  // more than the list's last page and one more page can take
  for (int i = 0; i < kLost; ++i) board.WriteFile("D:\\FILES\\NEW\\" + Numbered("F%02d.TXT", i), "lost");
  // One page left free, so the area is taken and its list can grow a little before the disk is full.
  board.WriteFile("D:\\spare.not.dos", std::string(kPageBytes, 's'));
  disk.Fill();
  fs::remove(board.HostPath("D:\\spare.not.dos"));
  const std::string before = board.ReadFile(kList);
  const auto util = testing_support::EntriesOf(board.HostPath(Board::kUtilDir));

  const PtyScreen screen = testing_support::RunBoardOnPty(board);

  EXPECT_EQ(screen.ExitCode(), 101);
  const std::string after = board.ReadFile(kList);
  const std::string message =
      "Runtime error 101 at D:\\FILES\\NEW\\NEW.DIR offset " + std::to_string(after.size()) + ".";
  EXPECT_NE(testing_support::RowWith(screen, message), 0) << message << "\n" << screen.Output();
  ExpectBoardSound(board, kList, before, util, screen);
  // The records that fit are the first lost files in name order, each whole.
  const auto entries = ParseFileList(after);
  const std::size_t added = entries.size() - 3;
  EXPECT_GE(added, 1u);
  EXPECT_LT(added, static_cast<std::size_t>(kLost));
  for (std::size_t i = 0; i < added; ++i) {
    EXPECT_EQ(entries[3 + i].fileName, DirName(Numbered("F%02d.TXT", static_cast<int>(i))));
    EXPECT_EQ(entries[3 + i].description, ".");
    EXPECT_EQ(entries[3 + i].uploader, "Jane Doe");
  }
}

// The program's directory on a disk of its own, so that disk can be full while the area's is not.
fs::path UtilityDirectoryOn(Board& board, char drive, const std::vector<std::string>& config) {
  board.Mount(drive);  // also adds the drive to C:\BBS\UTIL\MORVELAN.DRV
  const std::string util = std::string(1, drive) + ":\\UTIL\\";
  board.MakeDir(util);
  fs::copy_file(board.HostPath("C:\\BBS\\UTIL\\MORVELAN.DRV"), board.HostPath(util + "MORVELAN.DRV"));
  std::string text;
  for (const std::string& line : config) text += line + "\r\n";
  board.WriteFile(util + "MORVELAN.CFG", text);
  const fs::path program = board.HostPath(util + "morvelan");
  fs::create_symlink(Board::ProgramUnderTest(), program);
  return program;
}

TEST(FullDiskTest, NoRoomInTheProgramDirectoryLeavesThePlaceholderForTheListing) {
  struct Case {
    const char* name;
    bool roomForSwapFile;
    bool freeSpaceClaimed;  // the free-space query says there is room when there is none
    bool archiverRuns;
  };
  for (const Case c :
       {Case{"no room at all", false, false, false}, Case{"room for the swap file only", true, false, true},
        Case{"no room for the swap file's bytes", false, true, false}}) {
    SCOPED_TRACE(c.name);
    Board board;
    board.Mount('U');
    Tmpfs disk(board.Root() / "U", 256 * 1024);
    if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
    const fs::path program = UtilityDirectoryOn(board, 'U', {"C:\\BBS", "no", "Jane Doe", "yes"});
    const fs::path calls = board.Root() / "archiver-calls";
    // What an archiver does on a full disk: its FILE_ID.DIZ is made, but nothing goes into it.
    testing_support::WriteScript(
        program.parent_path() / "PKUNZIP.EXE",
        "echo \"$@\" >> '" + calls.string() + "'\nprintf 'A fine tool\\r\\n' > FILE_ID.DIZ");
    board.AddArea({"New uploads", "NEW", "C:\\FILES\\NEW"});
    constexpr char kList[] = "C:\\FILES\\NEW\\NEW.DIR";
    board.WriteFileList("C:\\FILES\\NEW\\NEW", OldRecords());
    board.WriteFile("C:\\FILES\\NEW\\TOOL.ZIP", "PK not really");
    board.WriteFile("C:\\FILES\\NEW\\FILES.BBS", "TOOL.ZIP     From the listing\r\n");
    if (c.roomForSwapFile) board.WriteFile("U:\\spare.not.dos", std::string(kPageBytes, 's'));
    disk.Fill();
    if (c.roomForSwapFile) fs::remove(board.HostPath("U:\\spare.not.dos"));
    const std::string before = board.ReadFile(kList);
    const auto util = testing_support::EntriesOf(program.parent_path());

    const PtyScreen screen = testing_support::RunProgramOnPty(
        program, c.freeSpaceClaimed ? std::vector<std::string>{"MORVELAN_TEST_FREE_SPACE=U=1000000"}
                                    : std::vector<std::string>{});

    EXPECT_EQ(screen.ExitCode(), 0) << screen.Output();
    EXPECT_TRUE(testing_support::SameEntries(util, program.parent_path()));
    EXPECT_TRUE(testing_support::TerminalIsSane(screen));
    const std::string after = board.ReadFile(kList);
    EXPECT_TRUE(testing_support::ListIsWhole(after));
    EXPECT_TRUE(testing_support::ListKeepsRecords(before, after));
    const auto entries = ParseFileList(after);
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[3].fileName, DirName("FILES.BBS"));
    EXPECT_EQ(entries[4].fileName, DirName("NEW.DIR"));
    EXPECT_EQ(entries[5].fileName, DirName("TOOL.ZIP"));
    EXPECT_EQ(entries[5].description, "From the listing");
    // Without room for the swap file no archiver is run at all.
    EXPECT_EQ(fs::exists(calls), c.archiverRuns);
    EXPECT_NE(testing_support::RowWith(screen, "No new FILE_ID.DIZ descriptions were found"), 0);
  }
}

TEST(FullDiskTest, ADescriptionPassOnAFullDiskStillWritesInPlace) {
  Board board;
  board.Mount('D');
  Tmpfs disk(board.Root() / "D", 256 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why();
  board.WriteConfig({"C:\\BBS", "no", "Jane Doe", "yes"});
  testing_support::WriteScript(board.HostPath("C:\\BBS\\UTIL\\PKUNZIP.EXE"),
                               "printf 'A fine tool\\r\\n' > FILE_ID.DIZ");
  board.AddArea({"New uploads", "NEW", "D:\\FILES\\NEW"});
  constexpr char kList[] = "D:\\FILES\\NEW\\NEW.DIR";
  board.WriteFileList("D:\\FILES\\NEW\\NEW", OldRecords());
  board.WriteFile("D:\\FILES\\NEW\\TOOL.ZIP", "PK not really");
  board.WriteFile("D:\\FILES\\NEW\\WAITING.ZIP", "PK not really");
  // The list's page has room for the two new records (NEW.DIR and TOOL.ZIP); the disk has none.
  // A full disk would keep the area from being taken at all, so its free space is given.
  disk.Fill();
  const std::string before = board.ReadFile(kList);
  const auto util = testing_support::EntriesOf(board.HostPath(Board::kUtilDir));

  const PtyScreen screen = testing_support::RunBoardOnPty(board, {"MORVELAN_TEST_FREE_SPACE=D=100000"});

  EXPECT_EQ(screen.ExitCode(), 0) << screen.Output();
  ExpectBoardSound(board, kList, before, util, screen);
  const auto entries = ParseFileList(board.ReadFile(kList));
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[2].description, "A fine tool ");  // the old placeholder, filled
  EXPECT_EQ(entries[4].fileName, DirName("TOOL.ZIP"));
  EXPECT_EQ(entries[4].description, "A fine tool ");
  EXPECT_NE(testing_support::RowWith(screen, "A total of 2 new FILE_ID.DIZ descriptions were added."), 0);
}

// ---- Another program appending to the list ----------------------------------------------------

// The board's own upload: one whole record at the true end of the list, in one write.
void UploadRecord(const fs::path& list, int n) {
  const std::string record = testing_support::FileListRecordBytes(
      {DirName(Numbered("UP%03d.ZIP", n)), "Uploaded by a user", 7, "A User", "02/03/95", 3686});
  const int fd = open(list.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, record.data(), record.size()), static_cast<ssize_t>(record.size()));
  close(fd);
}

TEST(ConcurrentAppendTest, RecordsTheBoardAppendsDuringTheScanSurviveWithMorvelans) {
  Board board;
  board.WriteConfig({"C:\\BBS", "no", "Jane Doe", "no"});
  board.AddArea({"New uploads", "NEW", "C:\\FILES\\NEW"});
  constexpr char kList[] = "C:\\FILES\\NEW\\NEW.DIR";
  board.WriteFileList("C:\\FILES\\NEW\\NEW", OldRecords());
  constexpr int kLost = 20;
  for (int i = 0; i < kLost; ++i) board.WriteFile("C:\\FILES\\NEW\\" + Numbered("L%03d.TXT", i), "lost");
  const std::string before = board.ReadFile(kList);
  const auto util = testing_support::EntriesOf(board.HostPath(Board::kUtilDir));
  const fs::path list = board.HostPath(kList);

  // The board uploads while Morvelan is between finding the end of the list and writing there:
  // none, one or two records before each of its first 15 appends, none after, so its last
  // header rewrite comes after the last upload.
  constexpr int kAppendsWithUploads = 15;
  auto uploadsAt = [](int append) { return append <= kAppendsWithUploads ? append % 3 : 0; };
  testing_support::ProgramStops stops("append=1-" + std::to_string(kAppendsWithUploads));
  int uploads = 0;
  const PtyScreen screen = testing_support::RunBoardOnPty(board, stops.Environment(), [&](pid_t, int, auto) {
    stops.Serve([&](const testing_support::Stop& stop) {
      EXPECT_EQ(stop.detail, kList);
      for (int i = 0; i < uploadsAt(stop.time); ++i) UploadRecord(list, uploads++);
    });
  });

  EXPECT_EQ(screen.ExitCode(), 0);
  EXPECT_EQ(stops.Count(), kAppendsWithUploads);
  ExpectBoardSound(board, kList, before, util, screen);
  // Each upload just before the record Morvelan was about to write, none written over.
  std::vector<std::string> expected;
  int upload = 0;
  for (int append = 1; append <= kLost + 1; ++append) {  // NEW.DIR is lost as well, and last
    for (int i = 0; i < uploadsAt(append); ++i) expected.push_back(DirName(Numbered("UP%03d.ZIP", upload++)));
    expected.push_back(DirName(append <= kLost ? Numbered("L%03d.TXT", append - 1) : "NEW.DIR"));
  }
  const auto entries = ParseFileList(board.ReadFile(kList));
  ASSERT_EQ(entries.size(), 3 + expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[3 + i].fileName, expected[i]) << i;
    EXPECT_EQ(entries[3 + i].uploader, expected[i].starts_with("UP") ? "A User" : "Jane Doe") << i;
  }
}

// ---- Signals ----------------------------------------------------------------------------------

// Three areas with lost files, archives among them, a listing, and an archiver that takes a
// little while over each archive; with an empty archiver body, real ZIP archives for the real
// front end instead.
struct BusyBoard {
  static constexpr const char* kLists[] = {"C:\\FILES\\ONE\\ONE.DIR", "C:\\FILES\\TWO\\TWO.DIR",
                                           "D:\\FILES\\THREE\\THREE.DIR"};
  Board board;
  std::map<std::string, std::string> before;
  std::set<std::string> util;

  static constexpr const char* kSlowArchiver =
      "sleep 0.05\nprintf 'Made by the archiver\\r\\n' > FILE_ID.DIZ";

  explicit BusyBoard(const std::string& archiverBody = kSlowArchiver, int lostPerArea = 12) {
    board.Mount('D');
    board.WriteConfig({"C:\\BBS", "yes", "Jane Doe", "yes"});
    if (!archiverBody.empty())
      testing_support::WriteScript(board.HostPath("C:\\BBS\\UTIL\\PKUNZIP.EXE"), archiverBody);
    const std::vector<std::pair<std::string, std::string>> areas = {
        {"C:\\FILES\\ONE", "ONE"}, {"C:\\FILES\\TWO", "TWO"}, {"D:\\FILES\\THREE", "THREE"}};
    int n = 0;
    for (const auto& [dir, base] : areas) {
      board.AddArea({"Area " + base, base, dir});
      board.WriteFileList(dir + "\\" + base, OldRecords());
      board.WriteFile(dir + "\\WAITING.ZIP", "PK");
      std::string listing;
      for (int i = 0; i < lostPerArea; ++i, ++n) {
        const std::string name = Numbered(i % 3 == 0 ? "A%03d.ZIP" : "T%03d.TXT", n);
        board.WriteFile(
            dir + "\\" + name,
            archiverBody.empty() && name.ends_with(".ZIP")
                ? testing_support::ZipBytes({testing_support::File("FILE_ID.DIZ", "From " + name + "\r\n")})
                : std::string("lost file"));
        listing += name + std::string(13 - name.size(), ' ') + "Listed as " + name + "\r\n";
      }
      board.WriteFile(dir + "\\FILES.BBS", listing);
    }
    for (const char* list : kLists) before[list] = board.ReadFile(list);
    util = testing_support::EntriesOf(board.HostPath(Board::kUtilDir));
  }

  void ExpectSound(const PtyScreen& screen) const {
    for (const char* list : kLists) ExpectBoardSound(board, list, before.at(list), util, screen);
  }
};

// A seed for the random points, fixed by MORVELAN_FAULT_SEED to repeat a failure.
unsigned FaultSeed() {
  const char* text = std::getenv("MORVELAN_FAULT_SEED");
  return text && *text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : std::random_device{}();
}

TEST(SignalTest, ASignalAtARandomPointEndsTheRunSoundly) {
  int fullRunMs = 0;
  {
    BusyBoard busy;
    const auto start = std::chrono::steady_clock::now();
    const PtyScreen screen = testing_support::RunBoardOnPty(busy.board);
    fullRunMs = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count());
    ASSERT_EQ(screen.ExitCode(), 0) << screen.Output();
    busy.ExpectSound(screen);
  }
  const unsigned seed = FaultSeed();
  SCOPED_TRACE("MORVELAN_FAULT_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  int ended = 0;
  for (int round = 0; round < 10; ++round) {
    const int signalNumber = std::array{SIGTERM, SIGINT, SIGHUP}[round % 3];
    const int atMs = std::uniform_int_distribution<int>(0, fullRunMs)(random);
    const bool frontEnd = round % 2 == 1;
    SCOPED_TRACE(std::string(strsignal(signalNumber)) + " after " + std::to_string(atMs) + " ms" +
                 (frontEnd ? ", the front end" : ", a stand-in archiver"));
    BusyBoard busy(frontEnd ? "" : BusyBoard::kSlowArchiver);
    bool sent = false;
    const PtyScreen screen =
        testing_support::RunBoardOnPty(busy.board, {}, [&](pid_t pid, int elapsedMs, auto) {
          if (!sent && elapsedMs >= atMs) sent = kill(pid, signalNumber) == 0;
        });
    if (screen.Signal() == signalNumber && screen.Output().empty()) {
      // It came before the program could note it, and so before it had touched anything.
      for (const char* list : BusyBoard::kLists) EXPECT_EQ(busy.board.ReadFile(list), busy.before.at(list));
      continue;
    }
    busy.ExpectSound(screen);
    if (screen.ExitCode() == 128 + signalNumber) {
      ++ended;
    } else {
      // Too late to stop it, or an interrupt while an archiver ran, which is ignored.
      EXPECT_EQ(screen.ExitCode(), 0);
      EXPECT_NE(testing_support::RowWith(screen, "Morvelan run complete"), 0);
    }
  }
  EXPECT_GT(ended, 0) << "no signal ended a run";
}

// The moment a signal is surest to do harm: the scan has found the end of the list and is about to
// write there. The record is written whole and counted, and the run ends before the next one.
TEST(SignalTest, DuringAnAppendTheRecordIsFinishedFirst) {
  for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signalNumber));
    BusyBoard busy;
    testing_support::ProgramStops stops("append=3");
    const PtyScreen screen =
        testing_support::RunBoardOnPty(busy.board, stops.Environment(), [&](pid_t pid, int, auto) {
          stops.Serve([&](const testing_support::Stop&) { EXPECT_EQ(kill(pid, signalNumber), 0); });
        });
    ASSERT_EQ(stops.Count(), 1);
    EXPECT_EQ(screen.ExitCode(), 128 + signalNumber) << screen.Output();
    busy.ExpectSound(screen);
    EXPECT_EQ(busy.board.ReadFile(BusyBoard::kLists[0]).size(),
              busy.before.at(BusyBoard::kLists[0]).size() + 3 * kRecordBytes);
    for (const char* list : {BusyBoard::kLists[1], BusyBoard::kLists[2]})
      EXPECT_EQ(busy.board.ReadFile(list), busy.before.at(list));
  }
}

TEST(SignalTest, DuringAnArchiverRun) {
  // The archiver leaves its FILE_ID.DIZ, starts a process of its own and waits (a minute at most,
  // unless the test lets it go on), so the signal surely comes while it runs.
  const fs::path scratch = fs::temp_directory_path() / ("morvelan-signal-" + std::to_string(getpid()));
  const fs::path pids = scratch / "pids";
  const fs::path sent = scratch / "sent";
  struct Case {
    int signalNumber;
    int exitCode;  // SIGINT is ignored while a child runs
  };
  for (const Case c : {Case{SIGTERM, 128 + SIGTERM}, Case{SIGHUP, 128 + SIGHUP}, Case{SIGINT, 0}}) {
    SCOPED_TRACE(strsignal(c.signalNumber));
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    BusyBoard busy("printf 'Made by the archiver\\r\\n' > FILE_ID.DIZ\nsleep 60 &\necho $$ $! > '" +
                       pids.string() + ".new' && mv '" + pids.string() + ".new' '" + pids.string() +
                       "'\ni=0\nwhile [ ! -e '" + sent.string() +
                       "' ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done\nkill $!",
                   1);
    const fs::path diz = busy.board.HostPath("C:\\BBS\\UTIL\\FILE_ID.DIZ");
    bool signalled = false;
    const auto start = std::chrono::steady_clock::now();
    const PtyScreen screen = testing_support::RunBoardOnPty(busy.board, {}, [&](pid_t pid, int, auto) {
      if (signalled || !fs::exists(pids) || !fs::exists(diz)) return;
      signalled = kill(pid, c.signalNumber) == 0;
      // An ignored signal lets the archiver finish; the others must end it.
      if (c.exitCode == 0) std::ofstream(sent.string()) << "sent";
    });
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count();
    ASSERT_TRUE(signalled);
    EXPECT_EQ(screen.ExitCode(), c.exitCode) << screen.Output();
    busy.ExpectSound(screen);
    if (c.exitCode != 0) {
      // The archiver and what it started were ended, not waited for.
      EXPECT_LT(tookMs, 30000);
      std::ifstream in(pids);
      pid_t shell = 0, sleeper = 0;
      in >> shell >> sleeper;
      EXPECT_TRUE(testing_support::ProcessGoneWithin(shell, std::chrono::seconds(10)));
      EXPECT_TRUE(testing_support::ProcessGoneWithin(sleeper, std::chrono::seconds(10)));
    }
  }
  fs::remove_all(scratch);
}

// ---- An area directory that cannot be written or goes away --------------------------------------

// Two areas: the first is the one a test harms, the second must be processed as usual.
struct TwoAreas {
  static constexpr char kHarmed[] = "D:\\FILES\\ONE\\ONE.DIR";
  static constexpr char kSound[] = "C:\\FILES\\TWO\\TWO.DIR";
  Board board;

  explicit TwoAreas(int lostInHarmed = 3) {
    board.Mount('D');
    board.WriteConfig({"C:\\BBS", "no", "Jane Doe", "yes"});
    testing_support::WriteScript(board.HostPath("C:\\BBS\\UTIL\\PKUNZIP.EXE"),
                                 "printf 'Made by the archiver\\r\\n' > FILE_ID.DIZ");
    board.AddArea({"Harmed", "ONE", "D:\\FILES\\ONE"});
    board.AddArea({"Sound", "TWO", "C:\\FILES\\TWO"});
    board.WriteFileList("D:\\FILES\\ONE\\ONE", OldRecords());
    board.WriteFileList("C:\\FILES\\TWO\\TWO", OldRecords());
    for (int i = 0; i < lostInHarmed; ++i)
      board.WriteFile("D:\\FILES\\ONE\\" + Numbered("L%03d.ZIP", i), "PK");
    board.WriteFile("D:\\FILES\\ONE\\FILES.BBS", "L000.ZIP     From the listing\r\n");
    board.WriteFile("C:\\FILES\\TWO\\NEW.ZIP", "PK");
  }

  void ExpectSoundAreaDone() const {
    const auto entries = ParseFileList(board.ReadFile(kSound));
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[3].fileName, DirName("NEW.ZIP"));
    EXPECT_EQ(entries[3].description, "Made by the archiver ");
    EXPECT_EQ(entries[4].fileName, DirName("TWO.DIR"));
  }
};

TEST(AreaDirectoryTest, AReadOnlyAreaIsLeftAsItIs) {
  TwoAreas areas;
  const fs::path dir = areas.board.HostPath("D:\\FILES\\ONE");
  const std::string before = areas.board.ReadFile(TwoAreas::kHarmed);
  const std::string soundBefore = areas.board.ReadFile(TwoAreas::kSound);
  const auto util = testing_support::EntriesOf(areas.board.HostPath(Board::kUtilDir));
  // Root may write whatever the permission bits say, so for root the drive is mounted read-only.
  std::optional<Tmpfs> disk;
  if (geteuid() == 0) {
    const fs::path saved = areas.board.Root() / "saved-D";
    fs::rename(areas.board.Root() / "D", saved);
    disk.emplace(areas.board.Root() / "D", 1024 * 1024);
    if (!disk->Mounted()) GTEST_SKIP() << disk->Why();
    fs::copy(saved, areas.board.Root() / "D", fs::copy_options::recursive);
    ASSERT_TRUE(disk->MakeReadOnly());
  } else {
    fs::permissions(dir / "ONE.DIR", fs::perms::owner_read);
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  }

  const PtyScreen screen = testing_support::RunBoardOnPty(areas.board);
  if (geteuid() != 0) fs::permissions(dir, fs::perms::owner_all);

  EXPECT_EQ(screen.ExitCode(), 0) << screen.Output();
  EXPECT_EQ(areas.board.ReadFile(TwoAreas::kHarmed), before);
  ExpectBoardSound(areas.board, TwoAreas::kSound, soundBefore, util, screen);
  areas.ExpectSoundAreaDone();
}

TEST(AreaDirectoryTest, AnAreaThatGoesAwayDuringTheScan) {
  TwoAreas areas(20);
  const std::string before = areas.board.ReadFile(TwoAreas::kHarmed);
  const std::string soundBefore = areas.board.ReadFile(TwoAreas::kSound);
  const auto util = testing_support::EntriesOf(areas.board.HostPath(Board::kUtilDir));
  const fs::path dir = areas.board.HostPath("D:\\FILES\\ONE");
  const fs::path moved = areas.board.Root() / "moved-away";
  // Gone just before the scan's fifth append writes: that record and the header that counts it
  // still go through the list already open, and the list's next open fails. Moved, not deleted,
  // so the list can be looked at afterwards; to the program it is gone.
  testing_support::ProgramStops stops("append=5");
  bool gone = false;
  const PtyScreen screen =
      testing_support::RunBoardOnPty(areas.board, stops.Environment(), [&](pid_t, int, auto) {
        stops.Serve([&](const testing_support::Stop& stop) {
          EXPECT_EQ(stop.detail, TwoAreas::kHarmed);
          std::error_code error;
          fs::rename(dir, moved, error);
          gone = !error;
        });
      });

  ASSERT_TRUE(gone);
  EXPECT_EQ(screen.ExitCode(), 0) << screen.Output();
  const std::string after = testing_support::TempTree::Read((moved / "ONE.DIR").string());
  EXPECT_TRUE(testing_support::ListIsWhole(after));
  EXPECT_TRUE(testing_support::ListKeepsRecords(before, after));
  EXPECT_EQ(after.size(), before.size() + 5 * kRecordBytes);
  ExpectBoardSound(areas.board, TwoAreas::kSound, soundBefore, util, screen);
  areas.ExpectSoundAreaDone();
}

TEST(AreaDirectoryTest, AnAreaThatGoesAwayWhileAnArchiverRuns) {
  TwoAreas areas;
  const fs::path dir = areas.board.HostPath("D:\\FILES\\ONE");
  const fs::path moved = areas.board.Root() / "moved-away";
  // The first archiver run takes the area away; the later ones work as usual.
  testing_support::WriteScript(areas.board.HostPath("C:\\BBS\\UTIL\\PKUNZIP.EXE"),
                               "[ -d '" + dir.string() + "' ] && mv '" + dir.string() + "' '" +
                                   moved.string() + "'\nprintf 'Made by the archiver\\r\\n' > FILE_ID.DIZ");
  const std::string before = areas.board.ReadFile(TwoAreas::kHarmed);
  const std::string soundBefore = areas.board.ReadFile(TwoAreas::kSound);
  const auto util = testing_support::EntriesOf(areas.board.HostPath(Board::kUtilDir));

  const PtyScreen screen = testing_support::RunBoardOnPty(areas.board);

  EXPECT_EQ(screen.ExitCode(), 0) << screen.Output();
  ASSERT_TRUE(fs::exists(moved));
  const std::string after = testing_support::TempTree::Read((moved / "ONE.DIR").string());
  EXPECT_TRUE(testing_support::ListIsWhole(after));
  EXPECT_TRUE(testing_support::ListKeepsRecords(before, after));
  ExpectBoardSound(areas.board, TwoAreas::kSound, soundBefore, util, screen);
  areas.ExpectSoundAreaDone();
}

// A board's own tool that rewrites a list does so by a rename over it, while an archiver runs in
// the FILE_ID.DIZ pass. What the pass would still write goes to no list the board sees, so it
// stops there and says why; nothing is told as described that the list on disk does not hold.
TEST(AreaDirectoryTest, AListReplacedWhileAnArchiverRunsGetsNoDescriptionsItWouldNotHold) {
  TwoAreas areas;
  const fs::path list = areas.board.HostPath(TwoAreas::kHarmed);
  const fs::path mark = areas.board.Root() / "replaced";
  testing_support::WriteScript(areas.board.HostPath("C:\\BBS\\UTIL\\PKUNZIP.EXE"),
                               "if [ ! -e '" + mark.string() + "' ]; then cp '" + list.string() + "' '" +
                                   list.string() + ".NEW' && mv '" + list.string() + ".NEW' '" +
                                   list.string() + "' && touch '" + mark.string() +
                                   "'; fi\nprintf 'Made by the archiver\\r\\n' > FILE_ID.DIZ");
  const fs::path log = areas.board.Root() / "run.log";

  const testing_support::RunResult run = areas.board.Run({"--log", log.string()});

  EXPECT_EQ(run.exitCode, 0) << run.err;
  ASSERT_TRUE(fs::exists(mark));
  const std::string after = areas.board.ReadFile(TwoAreas::kHarmed);
  EXPECT_TRUE(testing_support::ListIsWhole(after));
  std::map<std::string, std::string> held;
  for (const ListEntry& entry : ParseFileList(after)) held[entry.fileName] = entry.description;
  // Each description the log says went into the harmed list is there.
  std::ifstream in(log);
  int describedThere = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(" DESCRIBE ") == std::string::npos || line.find(TwoAreas::kHarmed) == std::string::npos)
      continue;
    ++describedThere;
    const std::size_t at = line.find(" file=") + 6;
    const std::string name = line.substr(at, line.find(' ', at) - at);
    const std::string text = line.substr(line.find(" text=\"") + 7);
    EXPECT_EQ(held[DirName(name)] + "\"", text) << line;
  }
  EXPECT_EQ(held[DirName("L000.ZIP")], "From the listing");
  EXPECT_GE(describedThere, 1);
  EXPECT_NE(run.err.find("reason=replaced"), std::string::npos) << run.err;
  areas.ExpectSoundAreaDone();
}

}  // namespace
