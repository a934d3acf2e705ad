// START/STOP, the line handling and the order of action and reply, on the
// simulated port, desktop and window.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "form_fixture.h"

namespace veldrix {
namespace {

using Calls = std::vector<std::string>;

const Calls kSetUp{"SetComNumber 3",          "SetBaud 9600",         "SetStopBits 1",
                   "SetDataBits 8",           "SetParity None",       "SetSWFlowNone",
                   "SetFramerEnabled false",  "SetFramerEndString 0D0A", "SetFramerTimeOutTicks 500",
                   "SetOpen true"};

Calls Plus(Calls calls, const std::vector<std::string>& more) {
  calls.insert(calls.end(), more.begin(), more.end());
  return calls;
}

struct LinkState {
  std::u16string caption;
  bool portOpen;
  bool framerArmed;
  bool comboEnabled;
  bool timerOn;
};

void ExpectState(HeadlessView& view, SimSerialPort& port, const LinkState& s) {
  EXPECT_EQ(view.Text(Control::Button1), s.caption);
  EXPECT_EQ(port.Open(), s.portOpen);
  EXPECT_EQ(port.FramerArmed(), s.framerArmed);
  EXPECT_EQ(view.IsEnabled(Control::ComboBox1), s.comboEnabled);
  EXPECT_EQ(view.TimerEnabled(), s.timerOn);
}

const LinkState kStopped{u"START", false, false, true, false};
const LinkState kRunning{u"STOP", true, true, false, true};
const LinkState kRunningWithoutPort{u"STOP", false, false, true, true};

// ---------------------------------------------------------------- START / STOP

using StartStopTest = FormFixture;

TEST_F(StartStopTest, StartOpensTheChosenPortWithTheLineSettingsInOrder) {
  port_.SetPorts({3});
  form_.FormCreate();
  ExpectState(view_, port_, kStopped);
  port_.ClearCalls();

  form_.Click(Control::Button1);

  EXPECT_EQ(port_.Calls(), Plus(kSetUp, {"SetFramerEnabled true"}));
  ExpectState(view_, port_, kRunning);
  EXPECT_EQ(view_.TimerStarts(), 1);
  EXPECT_TRUE(view_.Boxes().empty());
}

TEST_F(StartStopTest, StopClosesAnOpenPortOnly) {
  struct Case {
    const char* name;
    bool openFails;
    LinkState running;
    Calls stopCalls;
  };
  const std::vector<Case> cases{
      {"port opened", false, kRunning, {"SetOpen false"}},
      {"open failed", true, kRunningWithoutPort, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessView view;
    SimSerialPort port;
    port.SetPorts({3});
    port.SetOpenFails(c.openFails);
    TForm4 form(view, desk_, images_, port, MakeEnv(SettingsPath(), u'.'));
    form.FormCreate();
    form.Click(Control::Button1);
    ExpectState(view, port, c.running);
    port.ClearCalls();

    form.Click(Control::Button1);

    EXPECT_EQ(port.Calls(), c.stopCalls);
    ExpectState(view, port, kStopped);

    // A new START tries again from scratch.
    port.SetOpenFails(false);
    form.Click(Control::Button1);
    ExpectState(view, port, kRunning);
  }
}

TEST_F(StartStopTest, FailedOpenShowsTheBoxThenStillStartsTheTimer) {
  port_.SetPorts({3});
  form_.FormCreate();
  port_.SetPorts({3}, {3});  // taken by another program since start-up
  port_.ClearCalls();
  bool timerOnDuringBox = true;
  view_.onBox = [&](const HeadlessView::Box&) { timerOnDuringBox = view_.TimerEnabled(); };

  form_.Click(Control::Button1);

  ASSERT_EQ(view_.Boxes().size(), 1u);
  EXPECT_EQ(view_.Boxes()[0].kind, HeadlessView::BoxKind::Message);
  EXPECT_EQ(view_.Boxes()[0].text, u"ComPort Open Error");
  EXPECT_FALSE(timerOnDuringBox);
  EXPECT_EQ(port_.Calls(), kSetUp);
  ExpectState(view_, port_, kRunningWithoutPort);
}

TEST_F(StartStopTest, PortNumberComesFromTheBoxText) {
  struct Case {
    std::vector<std::uint16_t> ports;
    const char16_t* typed;  // nullptr: keep what creation left
    std::string comNumber;
  };
  const std::vector<Case> cases{
      {{}, nullptr, "SetComNumber 4"},           // empty list: "ComboBox1" gives COM4
      {{2, 7}, nullptr, "SetComNumber 2"},       // the first entry is selected
      {{2, 7}, u"COM12.", "SetComNumber 12"},    // typed into the box
      {{2, 7}, u"COM7", "SetComNumber 4"},       // no full stop: its last digit goes
  };
  for (const Case& c : cases) {
    HeadlessView view;
    SimSerialPort port;
    port.SetPorts({c.ports.begin(), c.ports.end()});
    TForm4 form(view, desk_, images_, port, MakeEnv(SettingsPath(), u'.'));
    form.FormCreate();
    if (c.typed) view.SetText(Control::ComboBox1, c.typed);
    port.ClearCalls();
    form.Click(Control::Button1);
    ASSERT_FALSE(port.Calls().empty());
    EXPECT_EQ(port.Calls()[0], c.comNumber);
  }
}

TEST_F(StartStopTest, HeadDeviceEntryRunsFirstWithTheCaptionAlreadyStop) {
  AddMonitor();
  port_.SetPorts({3});
  form_.FormCreate();
  port_.onCall = [&](const std::string& call) { desk_.Note("port " + call); };
  std::vector<std::u16string> captions;
  std::vector<bool> timer;
  desk_.SetInputHook([&](const SimInput&) {
    captions.push_back(view_.Text(Control::Button1));
    timer.push_back(view_.TimerEnabled());
  });
  desk_.ClearLog();

  form_.Click(Control::Button1);

  const auto& log = desk_.Log();
  const auto firstPortCall =
      std::find_if(log.begin(), log.end(), [](const std::string& e) { return e.rfind("port ", 0) == 0; });
  ASSERT_NE(firstPortCall, log.end());
  EXPECT_EQ(*firstPortCall, "port SetComNumber 3");
  const auto startsWith = [](const char* prefix) {
    return [prefix](const std::string& e) { return e.rfind(prefix, 0) == 0; };
  };
  // The whole entry, up to its preview capture, lies before the port set-up.
  EXPECT_TRUE(std::any_of(log.begin(), firstPortCall, startsWith("BitBlt")));
  EXPECT_TRUE(std::any_of(log.begin(), firstPortCall, startsWith("SetCursorPos")));
  EXPECT_TRUE(std::all_of(firstPortCall, log.end(), startsWith("port ")));
  ASSERT_FALSE(captions.empty());
  EXPECT_TRUE(std::all_of(captions.begin(), captions.end(), [](const std::u16string& c) { return c == u"STOP"; }));
  EXPECT_TRUE(std::none_of(timer.begin(), timer.end(), [](bool on) { return on; }));
  ExpectState(view_, port_, kRunning);
}

TEST_F(StartStopTest, AnErrorInTheHeadDeviceEntryEndsStart) {
  AddMonitor();
  port_.SetPorts({3});
  form_.FormCreate();
  port_.ClearCalls();
  desk_.FailNextBitBlt();  // the preview capture fails

  form_.Click(Control::Button1);

  EXPECT_TRUE(port_.Calls().empty());
  EXPECT_EQ(view_.Text(Control::Button1), u"STOP");
  EXPECT_FALSE(view_.TimerEnabled());
  EXPECT_EQ(view_.TimerStarts(), 0);
  EXPECT_TRUE(view_.IsEnabled(Control::ComboBox1));
  ASSERT_EQ(view_.Boxes().size(), 1u);
  EXPECT_EQ(view_.Boxes()[0].kind, HeadlessView::BoxKind::Error);
  EXPECT_EQ(view_.Boxes()[0].text, u"simulated BitBlt failure.");

  // STOP then brings the link back to stopped, touching no port.
  form_.Click(Control::Button1);
  EXPECT_TRUE(port_.Calls().empty());
  ExpectState(view_, port_, kStopped);
}

// A box pumps messages: the user can press STOP while "ComPort Open Error" is
// open. The service then stays stopped: START does not switch sampling on
// behind a "START" caption once the box closes.
TEST_F(StartStopTest, StopInsideTheOpenErrorBox) {
  port_.SetPorts({3});
  port_.SetOpenFails(true);
  form_.FormCreate();
  view_.onBox = [&](const HeadlessView::Box&) {
    view_.onBox = nullptr;
    form_.Click(Control::Button1);
    ExpectState(view_, port_, kStopped);
  };
  port_.ClearCalls();

  form_.Click(Control::Button1);

  EXPECT_EQ(port_.Calls(), kSetUp);  // STOP had no port to close
  EXPECT_EQ(view_.Text(Control::Button1), u"START");
  EXPECT_TRUE(view_.IsEnabled(Control::ComboBox1));
  EXPECT_FALSE(port_.FramerArmed());
  EXPECT_FALSE(view_.TimerEnabled());
}

// ---------------------------------------------------------------- lines

using LineTest = FormFixture;

TEST_F(LineTest, LinesInChunksAreAnsweredInOrder) {
  CreateAndStart();
  port_.Deliver("CP");
  port_.Deliver("U\r");
  EXPECT_EQ(port_.Sent(), "");
  port_.Deliver("\nREAD\r\nxyz\r\n\r\nCPU\nREAD\r\n");
  EXPECT_EQ(port_.Sent(),
            "KV\r\n"
            "R000    0000000000000000\r\n"
            "??\r\n"
            "??\r\n"
            "??\r\n");  // "CPU LF READ" is one line
  EXPECT_TRUE(view_.Boxes().empty());
  EXPECT_TRUE(port_.FramerArmed());
}

TEST_F(LineTest, ReadReportsTheStatesAndTheWordsOfTheReadBefore) {
  CreateAndStart();
  view_.SetText(Control::Edit5, u"R100");
  auto& bits = form_.Table().curBits;
  bits[0] = 1;
  port_.Deliver("READ\r\n");
  for (int k : {3, 15, 16, 31}) bits[static_cast<std::size_t>(k)] = 1;
  port_.Deliver("READ\r\n");
  port_.Deliver(" READ\t\r\n");
  EXPECT_EQ(port_.Sent(),
            "R100    0001000000000000\r\n"
            "R100    8009800100010000\r\n"
            "R100    8009800180098001\r\n");
  EXPECT_EQ(form_.Table().readWords, (std::array<std::uint16_t, 4>{0x8009, 0x8001, 0x8009, 0x8001}));
}

TEST_F(LineTest, DevnAnswersOkOnlyAfterTheHeadDeviceEntry) {
  AddMonitor();
  CreateAndStart();
  std::vector<std::size_t> sentDuringInput;
  std::string typed;
  desk_.SetInputHook([&](const SimInput& in) {
    sentDuringInput.push_back(port_.Sent().size());
    if (in.kind == SimInput::Kind::KeyDown) typed.push_back(static_cast<char>(in.vk));
  });
  const auto before = desk_.NowMs();

  port_.Deliver("DEVN R100\r\n");

  EXPECT_EQ(port_.Sent(), "OK\r\n");
  ASSERT_FALSE(sentDuringInput.empty());
  EXPECT_TRUE(std::all_of(sentDuringInput.begin(), sentDuringInput.end(), [](std::size_t n) { return n == 0; }));
  EXPECT_EQ(typed, "\rR100\r");
  EXPECT_GE(desk_.NowMs() - before, 700u);
  EXPECT_EQ(view_.Text(Control::Edit5), u"R100");
  EXPECT_EQ(view_.Text(Control::Edit11), u"R100");
  EXPECT_TRUE(view_.TimerEnabled());
}

TEST_F(LineTest, BtrvClicksTheTargetRowBeforeAnsweringOk) {
  AddMonitor();
  CreateAndStart();
  std::vector<std::size_t> sentDuringInput;
  std::vector<ScreenPoint> clicks;
  desk_.SetInputHook([&](const SimInput& in) {
    sentDuringInput.push_back(port_.Sent().size());
    if (in.kind == SimInput::Kind::MouseDown) clicks.push_back(in.pointer);
  });

  port_.Deliver("BTRV R005\r\n");

  EXPECT_EQ(port_.Sent(), "OK\r\n");
  EXPECT_EQ(view_.Text(Control::Edit11), u"R005");
  ASSERT_EQ(clicks.size(), 1u);
  // Pane at (50, 40): x = 50 + 270 + 454, y = 40 + 46 + 36 * 5.
  EXPECT_EQ(clicks[0], (ScreenPoint{774, 266}));
  EXPECT_TRUE(std::all_of(sentDuringInput.begin(), sentDuringInput.end(), [](std::size_t n) { return n == 0; }));
}

TEST_F(LineTest, MonitorCommandsWithoutAMonitorStillAnswerOk) {
  CreateAndStart();
  port_.Deliver("DEVN R200\r\nBTRV R210\r\n");
  EXPECT_EQ(port_.Sent(), "OK\r\nOK\r\n");
  EXPECT_EQ(view_.Text(Control::Edit5), u"R200");
  EXPECT_EQ(view_.Text(Control::Edit11), u"R210");
}

TEST_F(LineTest, TruncatedLineIsAnsweredWithoutTouchingAnything) {
  CreateAndStart();
  form_.Table().curBits[1] = 1;
  port_.Deliver("READ\r\n");  // words 0002 0000
  form_.Table().curBits[2] = 1;
  desk_.ClearLog();

  port_.Deliver("DEVN R100" + std::string(5000, '0') + "\r\n");

  EXPECT_EQ(view_.Text(Control::Edit5), u"R000");
  EXPECT_TRUE(desk_.Log().empty()) << "no head device entry may run";
  port_.Deliver("READ\r\n");
  EXPECT_EQ(port_.Sent(),
            "R000    0002000000000000\r\n"
            "??\r\n"
            "R000    0006000000020000\r\n");
}

TEST_F(LineTest, FailedSendShowsTheErrorAndSkipsReplySent) {
  CreateAndStart();
  auto& bits = form_.Table().curBits;
  bits[0] = 1;
  port_.Deliver("READ\r\n");  // 0001, sent
  bits[1] = 1;
  port_.SetSendQueueFull(true);
  port_.Deliver("READ\r\n");  // 0003, lost
  port_.SetSendQueueFull(false);
  bits[2] = 1;
  port_.Deliver("READ\r\n");  // 0007; the previous words are still those of the first READ

  ASSERT_EQ(view_.Boxes().size(), 1u);
  EXPECT_EQ(view_.Boxes()[0].kind, HeadlessView::BoxKind::Error);
  EXPECT_EQ(view_.Boxes()[0].text, u"Output buffer too small for block.");
  EXPECT_EQ(port_.Sent(),
            "R000    0001000000000000\r\n"
            "R000    0007000000010000\r\n");
}

TEST_F(LineTest, AnErrorInTheActionSendsNoReplyAndTheNextLineIsServed) {
  AddMonitor();
  CreateAndStart();
  desk_.FailNextBitBlt();
  port_.Deliver("DEVN R100\r\n");
  ASSERT_EQ(view_.Boxes().size(), 1u);
  EXPECT_EQ(view_.Boxes()[0].text, u"simulated BitBlt failure.");
  EXPECT_EQ(port_.Sent(), "");
  port_.Deliver("CPU\r\n");
  EXPECT_EQ(port_.Sent(), "KV\r\n");
}

TEST_F(LineTest, LineHandedOverWhileClosingLosesItsReplyButCountsAsSent) {
  CreateAndStart();
  form_.Table().curBits[0] = 1;
  port_.DeliverDuringClose("READ\r\n");  // 0001

  form_.Click(Control::Button1);

  EXPECT_EQ(port_.DroppedReplies(), 1);
  EXPECT_EQ(port_.Sent(), "");
  EXPECT_TRUE(view_.Boxes().empty());
  ExpectState(view_, port_, kStopped);

  form_.Table().curBits[1] = 1;
  form_.Click(Control::Button1);
  port_.Deliver("READ\r\n");
  EXPECT_EQ(port_.Sent(), "R000    0003000000010000\r\n");
}

TEST_F(LineTest, StopInsideALinesErrorBoxLeavesTheLinkStopped) {
  CreateAndStart();
  port_.SetSendQueueFull(true);
  view_.onBox = [&](const HeadlessView::Box&) {
    view_.onBox = nullptr;
    form_.Click(Control::Button1);
  };

  port_.Deliver("CPU\r\nCPU\r\n");

  ASSERT_EQ(view_.Boxes().size(), 1u);  // the second line went with the port
  ExpectState(view_, port_, kStopped);
  port_.SetSendQueueFull(false);
  port_.Deliver("CPU\r\n");
  EXPECT_EQ(port_.Sent(), "");
}

TEST_F(LineTest, StopAndStartInsideALinesErrorBoxServeTheNextLines) {
  CreateAndStart();
  port_.SetSendQueueFull(true);
  view_.onBox = [&](const HeadlessView::Box&) {
    view_.onBox = nullptr;
    port_.SetSendQueueFull(false);
    form_.Click(Control::Button1);  // STOP
    form_.Click(Control::Button1);  // START
    Tick();                         // the timer runs while the box is open
  };

  port_.Deliver("CPU\r\n");
  ASSERT_EQ(view_.Boxes().size(), 1u);
  ExpectState(view_, port_, kRunning);

  port_.Deliver("CPU\r\n");
  EXPECT_EQ(port_.Sent(), "KV\r\n");
}

TEST_F(LineTest, LineTimeOutIs500TicksFromArming) {
  struct Case {
    std::uint64_t waitMs;
    const char* reply;
  };
  for (const Case& c : {Case{27400, "R000    0000000000000000\r\n"}, Case{27600, "??\r\n"}}) {
    SCOPED_TRACE(c.waitMs);
    HeadlessView view;
    SimSerialPort port;
    port.SetPorts({3});
    TForm4 form(view, desk_, images_, port, MakeEnv(SettingsPath(), u'.'));
    form.FormCreate();
    form.Click(Control::Button1);
    port.Deliver("READ");
    port.Advance(c.waitMs);
    port.Deliver("\r\n");
    EXPECT_EQ(port.Sent(), c.reply);
  }
}

TEST_F(LineTest, DecodesTheLineWithTheEnvironmentsCodePage) {
  HeadlessView view;
  SimSerialPort port;
  port.SetPorts({3});
  AppEnvironment env = MakeEnv(SettingsPath(), u'.');
  // A double-byte code page: 0x82 0xA0 is one character.
  env.decodeLine = [](const std::string& bytes) {
    std::u16string out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (static_cast<unsigned char>(bytes[i]) == 0x82 && i + 1 < bytes.size()) {
        out.push_back(u'あ');
        ++i;
      } else {
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i])));
      }
    }
    return out;
  };
  TForm4 form(view, desk_, images_, port, env);
  form.FormCreate();
  form.Click(Control::Button1);
  port.Deliver("DEVN \x82\xA0" "1\r\n");
  EXPECT_EQ(view.Text(Control::Edit5), u"あ1");
}

}  // namespace
}  // namespace veldrix
