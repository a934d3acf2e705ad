// What the status bar says and what STAT answers, for every state of the
// monitor and the port.
#include "app/service_health.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sim/table_texts.h"
#include "text/encoding.h"

namespace veldrix {
namespace {

// Checks how one ServiceHealth snapshot turns into the answer for the peer (SampleHealthOf) and
// the status bar texts (DescribeStatus), with the clock passed in as a plain number so that ages
// are exact. Most cases start from Sampling(), change the fields that matter and compare the
// result in a table loop that names the failing case. The English texts go through Narrow, which
// cuts each UTF-16 unit to one char and so suits ASCII only; the Japanese test compares UTF-8
// instead.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// A started service with COM7 open and a read time of 10000 ms. The ages expected below are the
// clock given to the call minus that time: 10250 gives 250 ms, 10120 gives 120 ms. Changing
// lastReadMs here shifts them all.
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
    HealthReason reason;
  };
  // The sampling flag stays at its default, so this case shows that being stopped outranks a
  // monitor state left at Read.
  ServiceHealth stopped;
  stopped.monitor = MonitorState::Read;  // a cycle read it before STOP: no longer live
  // At 10250 the read is 250 ms old. A limit of 249 makes it stale, while a limit of 250 still
  // counts as live: the limit itself is allowed.
  ServiceHealth justStale = Sampling(MonitorState::Read);
  justStale.staleAfterMs = 249;
  ServiceHealth notYetStale = Sampling(MonitorState::Read);
  notYetStale.staleAfterMs = 250;
  const Case cases[] = {
      {"stopped", stopped, false, 0, HealthReason::Stopped},
      {"started, no cycle yet", Sampling(std::nullopt), false, 0, HealthReason::Pending},
      {"read", Sampling(MonitorState::Read), true, 250, HealthReason::Live},
      {"no monitor", Sampling(MonitorState::NotFound), false, 0, HealthReason::NoWindow},
      {"hidden", Sampling(MonitorState::Hidden), false, 0, HealthReason::Hidden},
      {"minimized", Sampling(MonitorState::Minimized), false, 0, HealthReason::Minimized},
      {"capture failed", Sampling(MonitorState::CaptureFailed), false, 0, HealthReason::Capture},
      // Some rows under another window or off the screen kept their states.
      {"rows covered", Sampling(MonitorState::Covered), false, 0, HealthReason::Covered},
      // Back in view: not read until the monitor has had time to repaint.
      {"settling", Sampling(MonitorState::Settling), false, 0, HealthReason::Pending},
      // Read, but longer ago than three intervals: the words say nothing of now.
      {"read, older than allowed", justStale, false, 0, HealthReason::Stale},
      {"read, as old as allowed", notYetStale, true, 250, HealthReason::Live},
  };
  for (const Case& c : cases) {
    const SampleHealth s = SampleHealthOf(c.health, 10250);
    EXPECT_EQ(s.live, c.live) << c.name;
    // Age is compared for live cases and reason for the others, so the 0 ages and the Live reasons
    // in the table only fill their columns.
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
  // The loop's clock is 10120, so this window was brought forward 4120 ms earlier and the note
  // "(was covered)" still shows. With 5120 the gap is exactly 5000 ms and the note is gone.
  ServiceHealth covered = Sampling(MonitorState::Read);
  covered.broughtForwardAtMs = 6000;  // 4.1 s before
  ServiceHealth coveredLongAgo = Sampling(MonitorState::Read);
  coveredLongAgo.broughtForwardAtMs = 5120;  // 5 s before
  // Title, class and program, in that order; the text quotes the title and puts the other two in
  // parentheses.
  const WindowName editor{u"notes.txt - Editor", u"EditorFrame", u"editor.exe"};
  ServiceHealth rowsCovered = Sampling(MonitorState::Covered);
  rowsCovered.coveredRows = 3;
  rowsCovered.coveredBy = editor;
  ServiceHealth offScreen = Sampling(MonitorState::Covered);
  offScreen.offScreenRows = 16;
  // Copies rowsCovered, then overrides its counts and window. One covered row checks the singular
  // "1 row", and the off-screen part follows after a comma.
  ServiceHealth both = rowsCovered;
  both.coveredRows = 1;
  both.offScreenRows = 2;
  // Without a title the text says so in words, and without a program only the class stands in the
  // parentheses.
  both.coveredBy = WindowName{u"", u"Shell_TrayWnd", u""};
  ServiceHealth refused = Sampling(MonitorState::Read);
  refused.inputRefused = u"the click point lies off the screen";
  // Monitor and port are told apart: a failure of one leaves the other's text alone, and the
  // failed port keeps its number.
  ServiceHealth failed = Sampling(MonitorState::NotFound);
  failed.port = PortState::OpenFailed;
  // 120 ms against a limit of 100: the status bar still gives the age of a stale read, while the
  // word "stale" goes before it.
  ServiceHealth stale = Sampling(MonitorState::Read);
  stale.staleAfterMs = 100;
  // Waiting and Retrying both try again, but their texts differ: the first port could not be
  // opened, the second is gone.
  ServiceHealth waiting = Sampling(MonitorState::Read);
  waiting.port = PortState::Waiting;
  ServiceHealth retrying = Sampling(MonitorState::Hidden);
  retrying.port = PortState::Retrying;
  const Case cases[] = {
      {"stopped", ServiceHealth{}, "Monitor: not sampled", "Port: stopped"},
      {"waiting", Sampling(std::nullopt), "Monitor: waiting for the first sample", "Port: COM7 open"},
      {"read", Sampling(MonitorState::Read), "Monitor: read 120 ms ago", "Port: COM7 open"},
      {"covered", covered, "Monitor: read 120 ms ago (was covered)", "Port: COM7 open"},
      {"covered 5 s ago", coveredLongAgo, "Monitor: read 120 ms ago", "Port: COM7 open"},
      {"stale", stale, "Monitor: stale, read 120 ms ago", "Port: COM7 open"},
      {"waiting for the port", waiting, "Monitor: read 120 ms ago", "Port: COM7 cannot be opened, retrying"},
      {"open failed", failed, "Monitor: not found", "Port: COM7 open failed"},
      {"retrying", retrying, "Monitor: hidden", "Port: COM7 gone, retrying"},
      {"minimized", Sampling(MonitorState::Minimized), "Monitor: minimized", "Port: COM7 open"},
      {"capture", Sampling(MonitorState::CaptureFailed), "Monitor: capture failed", "Port: COM7 open"},
      {"rows covered", rowsCovered,
       "Monitor: 3 rows covered by \"notes.txt - Editor\" (EditorFrame, editor.exe)", "Port: COM7 open"},
      {"rows off the screen", offScreen, "Monitor: 16 rows off the screen", "Port: COM7 open"},
      {"both, by a window without a title", both,
       "Monitor: 1 row covered by a window without a title (Shell_TrayWnd), 2 rows off the screen", "Port: COM7 open"},
      {"settling", Sampling(MonitorState::Settling), "Monitor: back in view, waiting for it to repaint",
       "Port: COM7 open"},
      {"input refused", refused, "Monitor: read 120 ms ago; input refused: the click point lies off the screen",
       "Port: COM7 open"},
  };
  // A clock of 10120 makes each read 120 ms old.
  for (const Case& c : cases) {
    const StatusTexts texts = DescribeStatus(c.health, 10120);
    EXPECT_EQ(Narrow(texts.monitor), c.monitor) << c.name;
    EXPECT_EQ(Narrow(texts.port), c.port) << c.name;
  }
}

TEST(ServiceHealth, ARefusalSaysWhatWasInTheWay) {
  struct Case {
    const char* name;
    InputRefusal::Reason reason;
    WindowName window;
    std::string text;
  };
  // An empty window changes the wording by reason: OffScreen never names one, and ForegroundLost
  // turns into "no window has the keyboard".
  const Case cases[] = {
      {"click point off the screen", InputRefusal::Reason::OffScreen, {}, "the click point lies off the screen"},
      {"a window over the click point", InputRefusal::Reason::Covered, {u"Clock", u"ClockWnd", u"clock.exe"},
       "\"Clock\" (ClockWnd, clock.exe) is over the click point"},
      {"its program unknown", InputRefusal::Reason::Covered, {u"Clock", u"ClockWnd", u""},
       "\"Clock\" (ClockWnd) is over the click point"},
      {"the keyboard went elsewhere", InputRefusal::Reason::ForegroundLost, {u"Chat", u"ChatMain", u"chat.exe"},
       "the keyboard went to \"Chat\" (ChatMain, chat.exe)"},
      {"no window has the keyboard", InputRefusal::Reason::ForegroundLost, {}, "no window has the keyboard"},
  };
  for (const Case& c : cases) {
    InputRefusal refusal;
    refusal.reason = c.reason;
    refusal.window = c.window;
    EXPECT_EQ(Narrow(RefusalText(refusal)), c.text) << c.name;
  }
}

TEST(ServiceHealth, TheTrafficPartShowsLinesTheLastCommandAndALogThatFails) {
  ServiceHealth h = Sampling(MonitorState::Read);
  // With no command yet the text ends after the count, without a "last" part.
  EXPECT_EQ(Narrow(DescribeStatus(h, 10000).traffic), "Lines: 0");
  h.linesServed = 1234;
  h.lastCommand = u"DEVN R100";
  EXPECT_EQ(Narrow(DescribeStatus(h, 10000).traffic), "Lines: 1234, last DEVN R100");
  // A peer's junk stays on one short line.
  h.lastCommand = u"AB\tC\x1b" + std::u16string(100, u'x');
  // The tab and the escape character each become "?", so "AB?C?" takes 5 of the 24 characters and
  // 19 of the 100 x's remain.
  const std::string shown = "Lines: 1234, last AB?C?" + std::string(19, 'x');  // 24 characters of it
  EXPECT_EQ(Narrow(DescribeStatus(h, 10000).traffic), shown);
  // The log failure is added after the shortened command, so a long command cannot push it out.
  h.logFailed = true;
  EXPECT_EQ(Narrow(DescribeStatus(h, 10000).traffic), shown + "; log: cannot write");
}

// Under a Japanese Windows the same states in Japanese: the device texts, the
// ports, the window names and the protocol's words stay as they are.
TEST(ServiceHealth, TheStatusBarSpeaksJapaneseUnderAJapaneseWindows) {
  struct Case {
    const char* name;
    ServiceHealth health;
    std::string monitor;
    std::string port;
    std::string traffic;
  };
  ServiceHealth stopped;
  ServiceHealth covered = Sampling(MonitorState::Covered);
  covered.coveredRows = 3;
  covered.offScreenRows = 1;
  covered.coveredBy = WindowName{u"メモ帳", u"Notepad", u"notepad.exe"};
  ServiceHealth refused = Sampling(MonitorState::Read);
  // Built from the refusal itself instead of a fixed string, so that the reason can come out in
  // Japanese too.
  refused.inputRefused = RefusalOf(InputRefusal{InputRefusal::Reason::OffScreen, {}});
  refused.linesServed = 12;
  refused.lastCommand = u"DEVN R100";
  // With no sample yet, a head device still to be entered replaces the text about waiting for the
  // first sample.
  ServiceHealth pending = Sampling(std::nullopt);
  pending.headToEnter = u"R200";
  pending.port = PortState::Waiting;
  // A listening TCP endpoint is added to the port text after the COM part, with the remark that no
  // client is connected.
  pending.tcp = ServiceHealth::Tcp::Listening;
  pending.tcpEndpoint = u"127.0.0.1:5020";
  // The monitor's status is an argument inside the problem text, and it must follow the language
  // of the whole. The clock of 0 does not matter, as a hidden monitor's text carries no age.
  pending.lastProblem = UserText(TextId::RowCannotBeRead, {u"R105", MonitorStatus(Sampling(MonitorState::Hidden), 0)});
  pending.lastProblemAt = u"14:02:11";
  pending.logFailed = true;
  const Case cases[] = {
      {"stopped", stopped, "モニタ: 読み取り停止中", "ポート: 停止中", "応答: 0 行"},
      {"rows covered and off the screen", covered, "モニタ: 3 行が「メモ帳」（Notepad, notepad.exe）に隠れています、1 行が画面の外です",
       "ポート: COM7 接続中", "応答: 0 行"},
      {"input refused", refused, "モニタ: 120 ms 前に読み取り; 入力を拒否: クリック位置が画面の外です", "ポート: COM7 接続中",
       "応答: 12 行、最後 DEVN R100"},
      {"head waiting, a problem, the log failing", pending, "モニタ: 先頭デバイス R200 をまだ入力できていません",
       "ポート: COM7 を開けません。再試行中; TCP 127.0.0.1:5020、クライアントなし",
       "応答: 0 行; 最後の問題 14:02:11: 何も送りませんでした: R105 の行を読み取れません（モニタ: 非表示です）; ログ: 書き込めません"},
  };
  for (const Case& c : cases) {
    const StatusTexts texts = DescribeStatus(c.health, 10120, JapaneseTexts());
    // The expected strings hold Japanese text, so they match only if the compiler encodes plain
    // literals as UTF-8.
    EXPECT_EQ(U16ToUtf8(texts.monitor), c.monitor) << c.name;
    EXPECT_EQ(U16ToUtf8(texts.port), c.port) << c.name;
    EXPECT_EQ(U16ToUtf8(texts.traffic), c.traffic) << c.name;
    // Not the English one: no part is left untranslated.
    EXPECT_NE(DescribeStatus(c.health, 10120).monitor, texts.monitor) << c.name;
  }
  // The problem in English is what the log says of it.
  EXPECT_EQ(pending.lastProblem.Utf8In(EnglishTexts()), "nothing sent: the row of R105 cannot be read (Monitor: hidden)");
}

}  // namespace
}  // namespace veldrix
