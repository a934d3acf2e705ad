// What the status bar says and what STAT answers, for every state of the
// monitor and the port.
#include "app/service_health.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace veldrix {
namespace {

// Copies each UTF-16 unit into one char, so the result is faithful for ASCII only. That is enough
// for the expected texts here, and lets the tables hold plain std::string.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// A running service with COM7 open and its last read at 10000 ms. The tests pass a "now" slightly
// later, so an expected age is that time minus 10000. With nullopt, sampling is on but no cycle
// has reported a monitor state yet.
ServiceHealth Sampling(std::optional<MonitorState> monitor) {
  ServiceHealth h;
  h.sampling = true;
  h.monitor = monitor;
  h.lastReadMs = 10000;
  h.port = PortState::Open;
  h.portNumber = 7;
  return h;
}

TEST(ServiceHealth, StatSaysWhetherTheReadWordsAreLive) {
  struct Case {
    const char* name;
    ServiceHealth health;
    bool live;
    std::uint64_t age;
    std::string reason;
  };
  ServiceHealth stopped;
  stopped.monitor = MonitorState::Read;  // a cycle read it before STOP: no longer live
  // The last read time is set in the failing rows too, so these also check that an old read does
  // not make the words live.
  const Case cases[] = {
      {"stopped", stopped, false, 0, "STOPPED"},
      {"started, no cycle yet", Sampling(std::nullopt), false, 0, "PENDING"},
      {"read", Sampling(MonitorState::Read), true, 250, ""},
      {"no monitor", Sampling(MonitorState::NotFound), false, 0, "NOWINDOW"},
      {"hidden", Sampling(MonitorState::Hidden), false, 0, "HIDDEN"},
      {"minimized", Sampling(MonitorState::Minimized), false, 0, "MINIMIZED"},
      {"capture failed", Sampling(MonitorState::CaptureFailed), false, 0, "CAPTURE"},
  };
  for (const Case& c : cases) {
    const SampleHealth s = SampleHealthOf(c.health, 10250);
    EXPECT_EQ(s.live, c.live) << c.name;
    // The age is compared for live rows and the reason for the others; the 0 or "" in the
    // remaining column is a filler that no check reads.
    if (c.live) {
      EXPECT_EQ(s.ageMs, c.age) << c.name;
    } else {
      EXPECT_EQ(s.reason, c.reason) << c.name;
    }
  }
}

TEST(ServiceHealth, TheStatusBarNamesTheMonitorAndThePortState) {
  struct Case {
    const char* name;
    ServiceHealth health;
    std::string monitor;
    std::string port;
  };
  ServiceHealth covered = Sampling(MonitorState::Read);
  covered.covered = true;
  // Port trouble is paired with a monitor that isn't read, to show that each text follows its own
  // state.
  ServiceHealth failed = Sampling(MonitorState::NotFound);
  failed.port = PortState::OpenFailed;
  ServiceHealth retrying = Sampling(MonitorState::Hidden);
  retrying.port = PortState::Retrying;
  const Case cases[] = {
      {"stopped", ServiceHealth{}, "Monitor: not sampled", "Port: stopped"},
      {"waiting", Sampling(std::nullopt), "Monitor: waiting for the first sample", "Port: COM7 open"},
      {"read", Sampling(MonitorState::Read), "Monitor: read 120 ms ago", "Port: COM7 open"},
      {"covered", covered, "Monitor: read 120 ms ago (was covered)", "Port: COM7 open"},
      {"open failed", failed, "Monitor: not found", "Port: COM7 open failed"},
      {"retrying", retrying, "Monitor: hidden", "Port: COM7 gone, retrying"},
      {"minimized", Sampling(MonitorState::Minimized), "Monitor: minimized", "Port: COM7 open"},
      {"capture", Sampling(MonitorState::CaptureFailed), "Monitor: capture failed", "Port: COM7 open"},
  };
  for (const Case& c : cases) {
    // 10120 - 10000 gives the 120 ms in the rows that were read.
    const StatusTexts texts = DescribeStatus(c.health, 10120);
    EXPECT_EQ(Narrow(texts.monitor), c.monitor) << c.name;
    EXPECT_EQ(Narrow(texts.port), c.port) << c.name;
  }
}

TEST(ServiceHealth, TheTrafficPartShowsLinesTheLastCommandAndALogThatFails) {
  ServiceHealth h = Sampling(MonitorState::Read);
  // With no command yet, the ", last" part is left out altogether.
  EXPECT_EQ(Narrow(DescribeStatus(h, 10000).traffic), "Lines: 0");
  h.linesServed = 1234;
  h.lastCommand = u"DEVN R100";
  EXPECT_EQ(Narrow(DescribeStatus(h, 10000).traffic), "Lines: 1234, last DEVN R100");
  // A peer's junk stays on one short line.
  h.lastCommand = u"AB\tC\x1b" + std::u16string(100, u'x');
  // The tab and the escape each become "?", so the first 5 characters show as "AB?C?"; 19 of the
  // 100 x's fill up the 24 and the other 81 are cut.
  const std::string shown = "Lines: 1234, last AB?C?" + std::string(19, 'x');  // 24 characters of it
  EXPECT_EQ(Narrow(DescribeStatus(h, 10000).traffic), shown);
  // The log notice comes after the shortened command and does not count towards its 24 characters.
  h.logFailed = true;
  EXPECT_EQ(Narrow(DescribeStatus(h, 10000).traffic), shown + "; log: cannot write");
}

}  // namespace
}  // namespace veldrix
