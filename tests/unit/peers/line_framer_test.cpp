#include "peers/line/line_framer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace veldrix {
namespace {

struct Delivered {
  std::string line;
  bool truncated;
  bool operator==(const Delivered& o) const { return line == o.line && truncated == o.truncated; }
};

void PrintTo(const Delivered& d, std::ostream* os) { *os << "{" << ::testing::PrintToString(d.line) << (d.truncated ? ", truncated}" : "}"); }

class LineFramerTest : public ::testing::Test {
 protected:
  std::uint64_t nowMs = 1000;
  std::vector<Delivered> lines;
  std::function<void(const std::string&)> onLine;  // extra work inside the sink
  LineFramer framer{[this] { return nowMs; },
                    [this](const std::string& line, bool truncated) {
                      lines.push_back({line, truncated});
                      if (onLine) onLine(line);
                    }};

  void Feed(const std::string& bytes) { framer.Feed(bytes.data(), bytes.size()); }
  std::vector<std::string> Texts() const {
    std::vector<std::string> out;
    for (const Delivered& d : lines) out.push_back(d.line);
    return out;
  }
};

using Lines = std::vector<std::string>;

TEST_F(LineFramerTest, FramesLinesEndingWithCrLf) {
  struct Case {
    std::string input;
    Lines expected;
    std::size_t pending;  // bytes left over, not yet a line
  };
  const Case cases[] = {
      {"CPU\r\n", {"CPU\r\n"}, 0},
      {"CPU\r\nREAD\r\n", {"CPU\r\n", "READ\r\n"}, 0},
      {"CPU\nREAD\r\n", {"CPU\nREAD\r\n"}, 0},      // a lone LF is ordinary
      {"CPU\rREAD\r\n", {"CPU\rREAD\r\n"}, 0},      // CR followed by another byte too
      {"CPU\r\r\n", {"CPU\r\r\n"}, 0},              // CR CR LF ends with its last three bytes
      {"\r\n", {"\r\n"}, 0},
      {"\r\n\r\n", {"\r\n", "\r\n"}, 0},
      {"\n\r\r\n", {"\n\r\r\n"}, 0},
      {"READ", {}, 4},
      {"READ\r", {}, 5},
      {"CPU\r\nREA", {"CPU\r\n"}, 3},
      {std::string("\0\xFF\r\n", 4), {std::string("\0\xFF\r\n", 4)}, 0},
  };
  for (const Case& c : cases) {
    LineFramer f([this] { return nowMs; }, [&](const std::string& line, bool) { lines.push_back({line, false}); });
    lines.clear();
    f.SetEnabled(true);
    f.Feed(c.input.data(), c.input.size());
    EXPECT_EQ(Texts(), c.expected) << ::testing::PrintToString(c.input);
    EXPECT_EQ(f.PendingBytes(), c.pending) << ::testing::PrintToString(c.input);
  }
}

TEST_F(LineFramerTest, EverySplitIntoChunksGivesTheSameLines) {
  const std::string input = "CPU\r\nRE\rAD\r\r\n\nBTRV R010\r\n\r\nDEVN R100\r\nREAD";
  const Lines expected = {"CPU\r\n", "RE\rAD\r\r\n", "\nBTRV R010\r\n", "\r\n", "DEVN R100\r\n"};
  const auto run = [&](const std::vector<std::string>& chunks) {
    LineFramer f([this] { return nowMs; }, [&](const std::string& line, bool truncated) {
      EXPECT_FALSE(truncated);
      lines.push_back({line, truncated});
    });
    lines.clear();
    f.SetEnabled(true);
    for (const std::string& chunk : chunks) f.Feed(chunk.data(), chunk.size());
    EXPECT_EQ(f.PendingBytes(), 4u);  // "READ" waits for its CR LF
    return Texts();
  };
  const std::size_t n = input.size();
  for (std::size_t a = 0; a <= n; ++a) {
    EXPECT_EQ(run({input.substr(0, a), input.substr(a)}), expected) << "split at " << a;
    for (std::size_t b = a; b <= n; ++b) {
      EXPECT_EQ(run({input.substr(0, a), input.substr(a, b - a), input.substr(b)}), expected)
          << "split at " << a << ", " << b;
    }
  }
  // Byte by byte.
  std::vector<std::string> bytes;
  for (char c : input) bytes.emplace_back(1, c);
  EXPECT_EQ(run(bytes), expected);
}

TEST_F(LineFramerTest, DisarmedFramerIgnoresBytes) {
  Feed("CPU\r\n");
  EXPECT_TRUE(lines.empty());
  EXPECT_FALSE(framer.Enabled());
  framer.SetEnabled(true);
  EXPECT_TRUE(framer.Enabled());
  Feed("READ");
  framer.SetEnabled(false);  // drops the partial line
  EXPECT_EQ(framer.PendingBytes(), 0u);
  framer.SetEnabled(true);
  Feed("\r\nCPU\r\n");
  EXPECT_EQ(Texts(), (Lines{"\r\n", "CPU\r\n"}));
}

TEST_F(LineFramerTest, TimeOutIsCountedInTicksFromArming) {
  nowMs = 54;  // tick 0 at arming, 54 ms into it
  framer.SetEnabled(true);
  Feed("RE");
  // Due when the tick count has passed the arming tick by more than 500:
  // tick 501 begins at 27555 ms.
  nowMs = 27554;
  framer.Poll();
  Feed("AD");
  EXPECT_EQ(framer.PendingBytes(), 4u);
  nowMs = 27555;
  framer.Poll();
  EXPECT_EQ(framer.PendingBytes(), 0u);  // partial line discarded
  Feed("\r\n");  // the rest of the old line is now a line of its own
  EXPECT_EQ(Texts(), (Lines{"\r\n"}));
}

TEST_F(LineFramerTest, TimeOutArmsAgainAtOnceAndServesTheNextLine) {
  nowMs = 0;
  framer.SetEnabled(true);
  Feed("READ");
  nowMs = 27555;  // 27.555 s: tick 501
  framer.Poll();
  EXPECT_EQ(framer.PendingBytes(), 0u);
  EXPECT_TRUE(framer.Enabled());
  Feed("CPU\r\n");
  EXPECT_EQ(Texts(), (Lines{"CPU\r\n"}));
  // The fresh time-out runs from the re-arming, not from the first one.
  Feed("RE");
  nowMs = 27555 + 27000;
  framer.Poll();
  Feed("AD\r\n");
  EXPECT_EQ(Texts(), (Lines{"CPU\r\n", "READ\r\n"}));
}

TEST_F(LineFramerTest, TimeOutDueBeforeLateBytesIsAppliedFirst) {
  nowMs = 0;
  framer.SetEnabled(true);
  Feed("RE");
  nowMs = 60000;  // no Poll in between
  Feed("AD\r\n");
  EXPECT_EQ(Texts(), (Lines{"AD\r\n"}));
}

TEST_F(LineFramerTest, EachLineRestartsTheTimeOut) {
  nowMs = 0;
  framer.SetEnabled(true);
  for (int i = 0; i < 10; ++i) {
    nowMs += 27000;
    framer.Poll();
    Feed("RE");
    nowMs += 20;
    framer.Poll();
    Feed("AD\r\n");
  }
  EXPECT_EQ(lines.size(), 10u);
  for (const Delivered& d : lines) EXPECT_EQ(d.line, "READ\r\n");
}

TEST_F(LineFramerTest, BytesArrivingDuringHandlingAreFramedAfterwardsInOrder) {
  nowMs = 0;
  framer.SetEnabled(true);
  onLine = [this](const std::string& line) {
    if (line != "DEVN R100\r\n") return;
    nowMs += 100000;  // a long monitor action: far beyond the time-out
    framer.Poll();
    Feed("AD\r\nCPU\r\n");  // arrives meanwhile
    EXPECT_EQ(lines.size(), 1u);  // not framed while the line is handled
  };
  Feed("DEVN R100\r\nRE");
  EXPECT_EQ(Texts(), (Lines{"DEVN R100\r\n", "READ\r\n", "CPU\r\n"}));
  EXPECT_TRUE(framer.Enabled());
}

TEST_F(LineFramerTest, SettingsTakeEffectAtTheNextArm) {
  framer.SetEnabled(true);
  framer.SetEndString("\n");
  framer.SetTimeOutTicks(1);
  Feed("A\nB\r\n");
  EXPECT_EQ(Texts(), (Lines{"A\nB\r\n"}));  // still CR LF for this arming
  // The line's delivery re-armed with LF and one tick.
  Feed("C\nD");
  EXPECT_EQ(Texts(), (Lines{"A\nB\r\n", "C\n"}));
  nowMs += 2 * 55;
  framer.Poll();
  EXPECT_EQ(framer.PendingBytes(), 0u);
}

TEST_F(LineFramerTest, EndStringIgnoresLetterCase) {
  framer.SetEndString("END");
  framer.SetEnabled(true);
  Feed("abcEnEndxyzEND");
  EXPECT_EQ(Texts(), (Lines{"abcEnEnd", "xyzEND"}));
}

TEST_F(LineFramerTest, DisarmingInsideTheSinkDropsTheRest) {
  framer.SetEnabled(true);
  onLine = [this](const std::string&) {
    framer.SetEnabled(false);
    EXPECT_FALSE(framer.Enabled());
  };
  Feed("CPU\r\nREAD\r\nCPU\r\n");
  EXPECT_EQ(Texts(), (Lines{"CPU\r\n"}));
  EXPECT_FALSE(framer.Enabled());
  Feed("READ\r\n");
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(LineFramerTest, ClosedAndReopenedInsideTheSinkServesOnlyNewBytes) {
  framer.SetEnabled(true);
  onLine = [this](const std::string& line) {
    if (line != "STOP\r\n") return;
    framer.SetEnabled(false);
    framer.SetEnabled(true);
    EXPECT_TRUE(framer.Enabled());
    Feed("NEW\r\n");
  };
  Feed("STOP\r\nOLD\r\n");
  EXPECT_EQ(Texts(), (Lines{"STOP\r\n", "NEW\r\n"}));
}

TEST_F(LineFramerTest, LongLineIsCappedAndDeliveredOnceTruncated) {
  framer.SetEnabled(true);
  std::string body(LineFramer::kMaxLine - 2, 'A');
  Feed(body + "\r\n");  // exactly the cap: whole
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_FALSE(lines[0].truncated);
  EXPECT_EQ(lines[0].line.size(), LineFramer::kMaxLine);

  Feed(body + "B\r\n");  // one byte over: the LF is beyond the cap
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].truncated);
  EXPECT_EQ(lines[1].line, body + "B\r");

  Feed(std::string(10000, 'C'));
  EXPECT_EQ(framer.PendingBytes(), LineFramer::kMaxLine);
  Feed("\r");
  Feed("\nCPU\r\n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[2].truncated);
  EXPECT_EQ(lines[2].line, std::string(LineFramer::kMaxLine, 'C'));
  EXPECT_EQ(lines[3], (Delivered{"CPU\r\n", false}));
}

TEST_F(LineFramerTest, EndStringSplitAcrossTheCapIsFound) {
  framer.SetEnabled(true);
  Feed(std::string(LineFramer::kMaxLine - 1, 'A') + "\r");  // CR is the last kept byte
  Feed("\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].truncated);
  EXPECT_EQ(lines[0].line.size(), LineFramer::kMaxLine);
  EXPECT_EQ(lines[0].line.back(), '\r');
}

TEST_F(LineFramerTest, MemoryStaysBoundedWithoutCrLf) {
  framer.SetEnabled(true);
  std::string junk(1 << 20, '\0');
  for (std::size_t i = 0; i < junk.size(); i += 2) junk[i] = '\xFF';
  for (int i = 0; i < 10; ++i) {
    Feed(junk);
    EXPECT_EQ(framer.PendingBytes(), LineFramer::kMaxLine);
  }
  Feed("\r\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].truncated);
  EXPECT_EQ(lines[0].line, junk.substr(0, LineFramer::kMaxLine));
}

}  // namespace
}  // namespace veldrix
