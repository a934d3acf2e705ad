// The traffic log on real files: its lines, its escapes, its rotation, and a
// log that cannot be written.
#include "app/traffic_log.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

#include <filesystem>
#include <fstream>
#include <string>

#include "sim/temp_folder.h"

namespace veldrix {
namespace {

namespace fs = std::filesystem;

// Runs the log against real files in a temporary folder and compares the exact bytes on disk. The
// fixture hands TrafficLog two callbacks that read now_ and ms_, so a test moves the time in the
// stamps and the time that paces retries separately, by assigning to those members. Files are
// prepared before the log first writes, and are read in binary mode so that each CR LF is compared
// as it was written.
std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class TrafficLogTest : public ::testing::Test {
 protected:
  // Both callbacks capture the fixture, so a log made here must not outlive the test that made it.
  TrafficLog MakeLog(const fs::path& path) {
    return TrafficLog(path, [this] { return now_; }, [this] { return ms_; });
  }
  // Declared before path_, which is initialized from it: members are set up in declaration order.
  TempFolder folder_{"veldrix_log_"};
  const fs::path path_ = folder_.Path() / "traffic.log";
  LocalTime now_{2026, 12, 16, 9, 5, 7, 42};
  std::uint64_t ms_ = 0;
};

TEST_F(TrafficLogTest, OneLinePerEventWithItsTimeAndMark) {
  {
    TrafficLog log = MakeLog(path_);
    log.Received("READ\r\n");
    // Only the millisecond moves, so .043 on the later lines shows that the clock is read for each
    // line and not once per log.
    now_.millisecond = 43;
    log.Replied("R000    0009800100000000\r\n");
    log.Event("port COM7 gone, retrying");
    log.StateChange(u"R003", true);
    // A full-width name is written as UTF-8, three bytes to a character: U+FF32 becomes EF BC B2.
    log.StateChange(u"Ｒ１００", false);
    EXPECT_FALSE(log.Failed());
  }
  EXPECT_EQ(Contents(path_),
            "2026-12-16 09:05:07.042 > READ\\r\\n\r\n"
            "2026-12-16 09:05:07.043 < R000    0009800100000000\\r\\n\r\n"
            "2026-12-16 09:05:07.043 ! port COM7 gone, retrying\r\n"
            "2026-12-16 09:05:07.043 * R003 ON\r\n"
            "2026-12-16 09:05:07.043 * \xEF\xBC\xB2\xEF\xBC\x91\xEF\xBC\x90\xEF\xBC\x90 OFF\r\n");
}

TEST_F(TrafficLogTest, AStateChangeCarriesItsOwnTimeAcrossDaysMonthsAndYears) {
  struct Case {
    LocalTime now;
    std::uint64_t agoMs;
    const char* stamp;
  };
  // agoMs is taken off the current time with borrowing: 42 ms less 43 gives second 06 and .999,
  // and 10 ms into a new year less 20 lands on 31 December.
  const Case cases[] = {
      {{2026, 12, 16, 9, 5, 7, 42}, 0, "2026-12-16 09:05:07.042"},
      {{2026, 12, 16, 9, 5, 7, 42}, 43, "2026-12-16 09:05:06.999"},
      {{2027, 1, 1, 0, 0, 0, 10}, 20, "2026-12-31 23:59:59.990"},
      {{2028, 3, 1, 0, 0, 0, 0}, 1, "2028-02-29 23:59:59.999"},  // a leap year
      {{2026, 3, 1, 0, 0, 0, 0}, 86400000, "2026-02-28 00:00:00.000"},
  };
  for (const Case& c : cases) {
    // The log appends, so the line of the case before has to go or the comparison of the whole
    // file would fail.
    std::filesystem::remove(path_);
    now_ = c.now;
    {
      TrafficLog log = MakeLog(path_);
      log.StateChange(u"R003", true, c.agoMs);
    }
    EXPECT_EQ(Contents(path_), std::string(c.stamp) + " * R003 ON\r\n");
  }
}

TEST_F(TrafficLogTest, LineBytesAreEscapedSoEveryLogLineIsOneLineOfText) {
  struct Case {
    std::string bytes;
    std::string shown;
  };
  // The length 3 is needed because a plain literal would end at its zero byte. A backslash is
  // doubled, so a typed \x cannot be taken for an escape.
  const Case cases[] = {
      {"CPU\r\n", "CPU\\r\\n"},
      {std::string("A\0B", 3), "A\\x00B"},
      {"\x1b[2J\x7f", "\\x1B[2J\\x7F"},
      {"\xff\x80~", "\\xFF\\x80~"},
      {"C:\\x", "C:\\\\x"},
      {"\r\r\n", "\\r\\r\\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeLineBytes(c.bytes), c.shown);
}

TEST_F(TrafficLogTest, AppendsToALogThatIsThere) {
  // The temporary stream closes at the end of this statement, so its bytes are in the file before
  // the log is made.
  std::ofstream(path_, std::ios::binary) << "earlier\r\n";
  TrafficLog log = MakeLog(path_);
  log.Event("started");
  EXPECT_EQ(Contents(path_), "earlier\r\n2026-12-16 09:05:07.042 ! started\r\n");
}

// A write that failed part-way (a full disk) left the start of a line behind;
// what comes next begins on a line of its own.
TEST_F(TrafficLogTest, ALineAfterAPartlyWrittenOneStartsOnALineOfItsOwn) {
  std::ofstream(path_, std::ios::binary) << "2026-12-16 09:05:06.000 > REA";
  TrafficLog log = MakeLog(path_);
  log.Event("started");
  // A second event shows that the line break is added once, after the torn line, and not before
  // every line.
  log.Event("again");
  EXPECT_EQ(Contents(path_),
            "2026-12-16 09:05:06.000 > REA\r\n"
            "2026-12-16 09:05:07.042 ! started\r\n"
            "2026-12-16 09:05:07.042 ! again\r\n");
}

#ifndef _WIN32
// The same with a write that really stops part-way: the file size limit cuts
// the line as a full disk would.
TEST_F(TrafficLogTest, AWriteCutShortByTheDiskIsFollowedByAWholeLine) {
  TrafficLog log = MakeLog(path_);
  log.Event("started");
  const std::string first = Contents(path_);
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // Writing past the limit raises SIGXFSZ, which ends the process by default; ignored, it lets the
  // write fail with an error instead.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit tight = before;
  // Ten bytes of room hold just "2026-12-16", the start of the next stamp. Only the soft limit is
  // lowered, so it can be raised again.
  tight.rlim_cur = static_cast<rlim_t>(first.size() + 10);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  log.Received(std::string(100, 'x'));
  // The limit holds for the whole process, so the result is kept and checked only after the limit
  // is lifted.
  const bool failed = log.Failed();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(failed);

  // Only the retry clock moves, so the new line still carries 07.042. The hundred x's are not
  // written again.
  ms_ += 5000;
  log.Event("room again");
  EXPECT_FALSE(log.Failed());
  EXPECT_EQ(Contents(path_), first + "2026-12-16" + "\r\n" + "2026-12-16 09:05:07.042 ! room again\r\n");
}
#endif

TEST_F(TrafficLogTest, AtOneMegabyteTheLogStartsAgainAndKeepsTheOlderOneBeside) {
  fs::path older = path_;
  older += ".1";
  std::ofstream(older, std::ios::binary) << "the oldest lines\r\n";
  TrafficLog log = MakeLog(path_);
  const std::string line(200, 'x');
  log.Received(line);
  const std::uintmax_t lineSize = fs::file_size(path_);
  std::uintmax_t written = lineSize;
  // Stops when one more line of this size would pass the limit, leaving the file as full as these
  // lines can make it.
  while (written + lineSize <= TrafficLog::kMaxBytes) {
    log.Received(line);
    written += lineSize;
  }
  ASSERT_EQ(fs::file_size(path_), written) << "no rotation up to 1 MB";
  // This line takes 36 bytes in the file, so the loop must leave less room than that; the length
  // of 200 above matters here.
  log.Received("READ\r\n");  // would pass 1 MB
  EXPECT_EQ(Contents(path_), "2026-12-16 09:05:07.042 > READ\\r\\n\r\n");
  EXPECT_EQ(fs::file_size(older), written) << "the full log replaced the older one";
  EXPECT_LE(fs::file_size(older), TrafficLog::kMaxBytes);
}

TEST_F(TrafficLogTest, ALogThatCannotBeWrittenSaysSoAndRecoversLater) {
  const fs::path folder = folder_.Path() / "gone";
  TrafficLog log = MakeLog(folder / "traffic.log");
  log.Received("CPU\r\n");
  EXPECT_TRUE(log.Failed());
  EXPECT_FALSE(fs::exists(folder));

  fs::create_directories(folder);
  log.Received("READ\r\n");  // too soon: not tried again yet
  EXPECT_TRUE(log.Failed());
  // Five seconds after the failed write the log tries again. The file then holds this one line:
  // those received during the failure are dropped, not kept for later.
  ms_ += 5000;
  log.Received("CPU\r\n");
  EXPECT_FALSE(log.Failed());
  EXPECT_EQ(Contents(folder / "traffic.log"), "2026-12-16 09:05:07.042 > CPU\\r\\n\r\n");
}

}  // namespace
}  // namespace veldrix
