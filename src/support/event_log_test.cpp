#include "support/event_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace support {
namespace {

TEST(EventLog, ValuesAreBareOrQuotedSoEveryLineParses) {
  struct Case {
    std::string value;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"TOOL.ZIP", "TOOL.ZIP"},
      {"D:\\FILES\\NEW.DIR", "D:\\FILES\\NEW.DIR"},
      {"A tool ", "\"A tool \""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\MY FILES\\", "\"C:\\\\MY FILES\\\\\""},
      {"\x1b[2J", "\"\\x1B[2J\""},
      {"\xB3", "\"\xE2\x94\x82\""},  // code page 437 box line as UTF-8
      {"", "\"\""},
  };
  for (const auto& c : cases) EXPECT_EQ(EventLog::QuoteValue(c.value), c.written) << c.value;
}

TEST(EventLog, AppendsTimestampedLinesAndNeverTruncates) {
  char dir[] = "/tmp/morvelan-log-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/run.log";
  { std::ofstream(path) << "earlier line\n"; }
  std::string error;
  {
    auto log = EventLog::Open(path, &error);
    ASSERT_TRUE(log) << error;
    log->Write("APPEND", {{"file", "A.ZIP"}});
    log->SetDryRun(true);
    log->Write("DELETE", {{"file", "C:\\A\\FILES.BBS"}});
  }
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  // "YYYY-MM-DD HH:MM:SS " before each new line.
  auto stampless = [](const std::string& line) {
    EXPECT_EQ(line.size() > 20 ? line.substr(4, 1) + line.substr(7, 1) + line.substr(13, 1) : "", "--:");
    return line.size() > 20 ? line.substr(20) : line;
  };
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "earlier line");
  std::getline(lines, line);
  EXPECT_EQ(stampless(line), "APPEND file=A.ZIP");
  std::getline(lines, line);
  EXPECT_EQ(stampless(line), "DRY-RUN DELETE file=C:\\A\\FILES.BBS");
  EXPECT_FALSE(std::getline(lines, line));
  EXPECT_EQ(EventLog::Open(std::string(dir) + "/no/such/dir/x.log", &error), nullptr);
  EXPECT_NE(error, "");
  unlink(path.c_str());
  rmdir(dir);
}

TEST(EventLog, AFifoOpensOnlyWhileAProcessReadsIt) {
  char dir[] = "/tmp/morvelan-log-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/log.fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::string error;
  // Unread: refused at once rather than waited on.
  EXPECT_EQ(EventLog::Open(path, &error), nullptr);
  EXPECT_NE(error.find("No such device or address"), std::string::npos) << error;
  // Read (a logger at its end): lines go through.
  const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  {
    auto log = EventLog::Open(path, &error);
    ASSERT_TRUE(log) << error;
    log->Write("APPEND", {{"file", "A.ZIP"}});
  }
  char bytes[256] = {};
  const ssize_t got = read(reader, bytes, sizeof bytes - 1);
  ASSERT_GT(got, 20);
  EXPECT_EQ(std::string(bytes + 20, static_cast<std::size_t>(got) - 20), "APPEND file=A.ZIP\n");
  close(reader);
  unlink(path.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace support
