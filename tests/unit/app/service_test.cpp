// The service through the main window: START and STOP, the lines the peer
// sends and what they do to the monitor, failed actions, boxes that are open
// while lines arrive, and a port that vanishes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "main_window_fixture.h"
#include "sim/double_byte_codec.h"

namespace veldrix {
namespace {

using Texts = std::vector<std::u16string>;

// What the user sees of the service, and whether the port is open.
struct ServiceState {
  std::u16string caption;
  bool portOpen;
  bool portChoiceEnabled;
  bool sampling;
};

::testing::AssertionResult Is(const HeadlessView& view, const SimSerialPort& port, const ServiceState& s) {
  if (view.startStopCaption == s.caption && port.IsOpen() == s.portOpen && view.portChoiceEnabled == s.portChoiceEnabled &&
      view.IsRunning() == s.sampling)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "caption " << Utf8(view.startStopCaption) << ", port "
                                       << (port.IsOpen() ? "open" : "closed") << ", port choice "
                                       << (view.portChoiceEnabled ? "enabled" : "disabled") << ", sampling "
                                       << (view.IsRunning() ? "on" : "off");
}

const ServiceState kStopped{u"START", false, true, false};
const ServiceState kRunning{u"STOP", true, false, true};
const ServiceState kRunningWithoutPort{u"STOP", false, true, true};

// ---------------------------------------------------------------- START / STOP

using StartStopTest = MainWindowFixture;

TEST_F(StartStopTest, StartOpensTheChosenPortAt9600Baud8N1AndStartsSampling) {
  port_.SetPorts({3, 12});
  window_.OnCreate();
  EXPECT_TRUE(Is(view_, port_, kStopped));

  PressStartStop();

  EXPECT_TRUE(Is(view_, port_, kRunning));
  EXPECT_EQ(port_.OpenedPort(), 3);
  const LineSettings& line = port_.OpenedWith();
  EXPECT_EQ(line.baud, 9600);
  EXPECT_EQ(line.dataBits, 8);
  EXPECT_EQ(line.parity, Parity::None);
  EXPECT_EQ(line.stopBits, 1);
  EXPECT_EQ(view_.TimerStarts(), 1);
  EXPECT_TRUE(view_.Boxes().empty());
  EXPECT_EQ(Reply("CPU\r\n"), "KV\r\n");
}

TEST_F(StartStopTest, StopClosesThePortAndStartTriesAgainFromScratch) {
  for (bool openFails : {false, true}) {
    SCOPED_TRACE(openFails ? "open failed" : "port opened");
    OtherWindow other(desk_, images_, SettingsPath(), u'.');
    other.port.SetPorts({3});
    other.port.SetOpenFails(openFails);
    other.window.OnCreate();
    other.window.HandleEvent([&] { other.window.OnStartStop(); });
    EXPECT_TRUE(Is(other.view, other.port, openFails ? kRunningWithoutPort : kRunning));

    other.window.HandleEvent([&] { other.window.OnStartStop(); });
    EXPECT_TRUE(Is(other.view, other.port, kStopped));
    other.port.Deliver("CPU\r\n");
    EXPECT_EQ(other.port.Sent(), "");

    other.port.SetOpenFails(false);
    other.window.HandleEvent([&] { other.window.OnStartStop(); });
    EXPECT_TRUE(Is(other.view, other.port, kRunning));
    other.port.Deliver("CPU\r\n");
    EXPECT_EQ(other.port.Sent(), "KV\r\n");
  }
}

TEST_F(StartStopTest, AFailedOpenIsShownThenSamplingStartsAllTheSame) {
  port_.SetPorts({3});
  window_.OnCreate();
  port_.SetPorts({3}, {3});  // taken by another program since start-up
  bool samplingDuringBox = true;
  view_.onBox = [&](const HeadlessView::Box&) { samplingDuringBox = view_.IsRunning(); };

  PressStartStop();

  ASSERT_EQ(view_.Boxes().size(), 1u);
  EXPECT_EQ(view_.Boxes()[0].kind, HeadlessView::BoxKind::Message);
  EXPECT_EQ(view_.Boxes()[0].text, u"ComPort Open Error");
  EXPECT_FALSE(samplingDuringBox);
  EXPECT_TRUE(Is(view_, port_, kRunningWithoutPort));
}

TEST_F(StartStopTest, ThePortNumberComesFromTheBoxText) {
  struct Case {
    std::set<std::uint16_t> listed;
    const char16_t* typed;  // nullptr: what creation left
    std::uint16_t opened;
  };
  const Case cases[] = {
      {{}, nullptr, 4},           // empty list: the design text gives COM4
      {{2, 7}, nullptr, 2},       // the first entry is selected
      {{2, 7}, u"COM12.", 12},    // typed into the box
      {{2, 7}, u"COM7", 4},       // no full stop: its last digit goes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opened);
    OtherWindow other(desk_, images_, SettingsPath(), u'.');
    other.port.SetPorts(c.listed);
    other.window.OnCreate();
    if (c.typed) other.view.portText = c.typed;
    other.port.SetPorts({2, 4, 7, 12});
    other.window.HandleEvent([&] { other.window.OnStartStop(); });
    EXPECT_EQ(other.port.OpenedPort(), c.opened);
    EXPECT_TRUE(other.view.Boxes().empty());
  }
}

TEST_F(StartStopTest, TheSelectedEntryFollowsItsPositionWhenThePortsChanged) {
  // Saved when COM3 was second; now COM4 stands there.
  port_.SetPorts({1, 4, 9});
  WriteSettings("[COM]\r\nPortIndex=1\r\n");
  window_.OnCreate();
  EXPECT_EQ(view_.portText, u"COM4.");
  PressStartStop();
  EXPECT_EQ(port_.OpenedPort(), 4);
  EXPECT_TRUE(port_.IsOpen());
}

TEST_F(StartStopTest, PortZeroAsksForAPortAmongThoseFreeUpTo50) {
  struct Case {
    std::uint16_t answer;  // 0: Cancel
    bool opened;
  };
  for (const Case& c : {Case{50, true}, Case{0, false}}) {
    SCOPED_TRACE(c.answer);
    OtherWindow other(desk_, images_, SettingsPath(), u'.');
    other.port.SetPorts({3, 40, 50, 51}, {3});
    other.window.OnCreate();
    other.view.portText = u"COM0.";
    other.view.portDialogAnswer = c.answer;

    other.window.HandleEvent([&] { other.window.OnStartStop(); });

    EXPECT_EQ(other.view.portDialogs, (std::vector<std::vector<std::uint16_t>>{{40, 50}}));
    EXPECT_EQ(other.port.IsOpen(), c.opened);
    if (c.opened) {
      EXPECT_EQ(other.port.OpenedPort(), 50);
      EXPECT_TRUE(other.view.Boxes().empty());
    } else {
      ASSERT_EQ(other.view.Boxes().size(), 1u);
      EXPECT_EQ(other.view.Boxes()[0].text, u"ComPort Open Error");
    }
    EXPECT_TRUE(other.view.IsRunning());
  }
}

TEST_F(StartStopTest, StartEntersTheHeadDeviceFirstWithTheCaptionAlreadyStop) {
  AddMonitor();
  port_.SetPorts({3});
  window_.OnCreate();
  std::vector<std::u16string> captions;
  bool portOpenDuringInput = false;
  bool samplingDuringInput = false;
  desk_.SetInputHook([&](const SimInput&) {
    captions.push_back(view_.startStopCaption);
    portOpenDuringInput = portOpenDuringInput || port_.IsOpen();
    samplingDuringInput = samplingDuringInput || view_.IsRunning();
  });

  PressStartStop();

  ASSERT_FALSE(captions.empty());
  EXPECT_TRUE(std::all_of(captions.begin(), captions.end(), [](const std::u16string& c) { return c == u"STOP"; }));
  EXPECT_FALSE(portOpenDuringInput) << "the port opens after the head device was entered";
  EXPECT_FALSE(samplingDuringInput);
  EXPECT_EQ(Logged("BitBlt"), 1u);  // the preview
  EXPECT_TRUE(Is(view_, port_, kRunning));
}

// A failed head entry does not end START: the error is shown once, then the
// port opens and sampling starts. STOP pressed while that box is open wins.
TEST_F(StartStopTest, AFailedHeadEntryIsShownAndStartGoesOn) {
  const std::u16string kNoDevice =
      u"head device not entered: \"R1\" is not a device address: the number must have three digits or more, "
      u"with no extra leading zero.";
  struct Case {
    const char* name;
    bool stopInsideTheBox;
    bool portFree;
    Texts boxes;
    ServiceState after;
  };
  const Case cases[] = {
      {"box closed", false, true, {kNoDevice}, kRunning},
      {"port taken too", false, false, {kNoDevice, u"ComPort Open Error"}, kRunningWithoutPort},
      {"STOP inside the box", true, true, {kNoDevice}, kStopped},
  };
  AddMonitor();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OtherWindow other(desk_, images_, SettingsPath(), u'.');
    other.port.SetPorts({3}, c.portFree ? std::set<std::uint16_t>{} : std::set<std::uint16_t>{3});
    other.view.portText = u"COM3.";  // typed: a taken port is not listed
    other.window.OnCreate();
    if (c.stopInsideTheBox) {
      other.view.onBox = [&](const HeadlessView::Box&) {
        other.view.onBox = nullptr;
        other.PressStartStop();
      };
    }
    // Typed, not a device address: START cannot enter it.
    other.view.headDevice = u"R1";
    other.window.OnHeadDeviceEdited(u"R1");

    other.PressStartStop();

    std::vector<std::u16string> boxes;
    for (const auto& box : other.view.Boxes()) boxes.push_back(box.text);
    EXPECT_EQ(boxes, c.boxes);
    EXPECT_EQ(other.view.Boxes().at(0).kind, HeadlessView::BoxKind::Error);
    EXPECT_TRUE(Is(other.view, other.port, c.after));
    if (c.after.portOpen) {
      other.port.Deliver("CPU\r\n");
      EXPECT_EQ(other.port.Sent(), "KV\r\n");
    }
  }
}

// A box pumps messages: the user can press STOP while "ComPort Open Error" is
// open. The service then stays stopped: sampling does not start behind a
// "START" caption once the box closes.
TEST_F(StartStopTest, StopInsideTheOpenErrorBox) {
  port_.SetPorts({3});
  port_.SetOpenFails(true);
  window_.OnCreate();
  view_.onBox = [&](const HeadlessView::Box&) {
    view_.onBox = nullptr;
    PressStartStop();
    EXPECT_TRUE(Is(view_, port_, kStopped));
  };

  PressStartStop();

  EXPECT_TRUE(Is(view_, port_, kStopped));
  EXPECT_EQ(view_.TimerStarts(), 0);
  EXPECT_EQ(BoxTexts(), (Texts{u"ComPort Open Error"}));
}

TEST_F(StartStopTest, AVanishedPortLeavesTheServiceRunningUntilStopThenStartOpensItAgain) {
  CreateAndStart();
  port_.FailReads();  // the adapter was pulled

  EXPECT_TRUE(Is(view_, port_, ServiceState{u"STOP", false, false, true}));
  EXPECT_TRUE(view_.Boxes().empty());

  PressStartStop();
  EXPECT_TRUE(Is(view_, port_, kStopped)) << "the user can choose a port again";

  PressStartStop();
  EXPECT_TRUE(Is(view_, port_, kRunning));
  EXPECT_EQ(Reply("CPU\r\n"), "KV\r\n");
}

// ---------------------------------------------------------------- lines

using LineTest = MainWindowFixture;

TEST_F(LineTest, LinesInChunksAreAnsweredInOrder) {
  CreateAndStart();
  EXPECT_EQ(Reply("CP"), "");
  EXPECT_EQ(Reply("U\r"), "");
  EXPECT_EQ(Reply("\nREAD\r\nxyz\r\n\r\nCPU\nREAD\r\n"), "KV\r\n" + kEmptyRead + "??\r\n??\r\n??\r\n");
  EXPECT_TRUE(view_.Boxes().empty());
}

TEST_F(LineTest, DevnAnswersOkOnlyAfterTheHeadDeviceWasEntered) {
  AddMonitor();
  CreateAndStart();
  TypeTarget(u"R007");
  view_.journal = [&](const std::string& e) { desk_.Note(e); };
  desk_.SetPointer(ScreenPoint{900, 700});
  std::vector<std::size_t> sentDuringInput;
  std::string typed;
  desk_.SetInputHook([&](const SimInput& in) {
    sentDuringInput.push_back(port_.Sent().size());
    if (in.kind == SimInput::Kind::KeyDown) typed.push_back(static_cast<char>(in.vk));
  });
  desk_.ClearLog();
  const auto before = desk_.NowMs();

  EXPECT_EQ(Reply("DEVN R100\r\n"), "OK\r\n");

  ASSERT_FALSE(sentDuringInput.empty());
  EXPECT_TRUE(std::all_of(sentDuringInput.begin(), sentDuringInput.end(), [](std::size_t n) { return n == 0; }));
  EXPECT_EQ(typed, "\rR100\r");
  EXPECT_GE(desk_.NowMs() - before, 700u);
  EXPECT_TRUE(TimerOffAroundPlatformCalls());
  EXPECT_EQ(desk_.Pointer(), (ScreenPoint{900, 700}));
  EXPECT_EQ(view_.headDevice, u"R100");
  EXPECT_EQ(view_.targetDevice, u"R100");
  EXPECT_TRUE(view_.IsRunning());
  EXPECT_EQ(Reply("READ\r\n"), "R100    0000000000000000\r\n");
}

TEST_F(LineTest, BtrvClicksTheTargetRowBeforeAnsweringOk) {
  AddMonitor();
  CreateAndStart();
  view_.journal = [&](const std::string& e) { desk_.Note(e); };
  desk_.SetPointer(ScreenPoint{900, 700});
  std::vector<std::size_t> sentDuringInput;
  std::vector<ScreenPoint> clicks;
  desk_.SetInputHook([&](const SimInput& in) {
    sentDuringInput.push_back(port_.Sent().size());
    if (in.kind == SimInput::Kind::MouseDown) clicks.push_back(in.pointer);
  });
  desk_.ClearLog();

  EXPECT_EQ(Reply("BTRV R005\r\n"), "OK\r\n");

  EXPECT_EQ(view_.targetDevice, u"R005");
  // Pane at (50, 40): x = 50 + 270 + 454, y = 40 + 46 + 36 * 5.
  EXPECT_EQ(clicks, (std::vector<ScreenPoint>{{774, 266}}));
  EXPECT_TRUE(std::all_of(sentDuringInput.begin(), sentDuringInput.end(), [](std::size_t n) { return n == 0; }));
  EXPECT_TRUE(TimerOffAroundPlatformCalls());
  EXPECT_EQ(desk_.Pointer(), (ScreenPoint{900, 700}));
}

// Nothing reached a monitor, so nothing is done: "??", though the texts are
// the line's (STAT tells why: NG NOWINDOW).
TEST_F(LineTest, MonitorCommandsWithoutAMonitorAreNotAnsweredOk) {
  CreateAndStart();
  EXPECT_EQ(Reply("DEVN R200\r\nBTRV R210\r\n"), "??\r\n??\r\n");
  EXPECT_EQ(view_.headDevice, u"R200");
  EXPECT_EQ(view_.targetDevice, u"R210");
  EXPECT_TRUE(view_.Boxes().empty());
}

TEST_F(LineTest, AnOverLongLineIsAnsweredWithoutTouchingTheMonitorOrTheTexts) {
  AddMonitor();
  CreateAndStart();
  desk_.ClearLog();

  EXPECT_EQ(Reply("DEVN R100" + std::string(5000, '0') + "\r\n"), "??\r\n");

  EXPECT_EQ(view_.headDevice, u"R000");
  EXPECT_TRUE(desk_.Log().empty()) << "no head device entry may run";
}

// A line VELDRIX cannot read acts on nothing: no key typed, no row clicked,
// "??", and the log says why. Before, a number that did not parse read as 0:
// BTRV inverted R000, DEVN typed whatever it was given.
TEST_F(LineTest, ADeviceTextThatIsNoDeviceAddressActsOnNothing) {
  AddMonitor();
  CommandLine options;
  options.logFile = (dir_ / "lines.log").u16string();
  port_.SetPorts({3});
  window_.OnCreate(options);
  PressStartStop();
  std::size_t inputs = 0;
  desk_.SetInputHook([&](const SimInput&) { ++inputs; });
  const std::vector<std::string> lines = {
      "BTRV", "BTRV ", "BTRV R" + std::string(50, '9'), "BTRV R99999999999", "BTRV R-1", "BTRV R$5", "BTRV R5",
      "DEVN", "DEVN ", "DEVN R-1", "DEVN R" + std::string(50, '1'), "DEVN R100.", "DEVN R0x64", "DEVN r100",
      "DEVN R1", "DEVN R120", "DEVN MR100",
  };
  for (const std::string& line : lines) EXPECT_EQ(Reply(line + "\r\n"), "??\r\n") << line;
  EXPECT_EQ(inputs, 0u);
  EXPECT_EQ(grid_->Head(), u"R000");
  EXPECT_EQ(grid_->Inversions(), 0);
  EXPECT_EQ(Reply("READ\r\n").substr(0, 8), "R000    ");
  std::ifstream in(dir_ / "lines.log", std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("! inversion not sent: \"R99999999999\" is not a device address: the number is too large"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("! head device not entered: \"R100.\" is not a device address: the number is not decimal"),
            std::string::npos);
  EXPECT_NE(log.find("! head device not entered: \"\" is not a device address: no device given"), std::string::npos);
}

TEST_F(LineTest, ALineLeftUnfinishedForAbout27AndAHalfSecondsIsDropped) {
  for (std::uint64_t waitMs : {27400u, 27600u}) {
    SCOPED_TRACE(waitMs);
    OtherWindow other(desk_, images_, SettingsPath(), u'.');
    other.port.SetPorts({3});
    other.window.OnCreate();
    other.window.HandleEvent([&] { other.window.OnStartStop(); });
    other.port.Deliver("READ");
    other.port.Advance(waitMs);
    other.port.Deliver("\r\n");
    EXPECT_EQ(other.port.Sent(), waitMs < 27500 ? kEmptyRead : "??\r\n");
  }
}

TEST_F(LineTest, LinesAreDecodedWithTheEnvironmentsCodePage) {
  // 0x82 0xA0 is one character in the machine's code page.
  OtherWindow other(desk_, images_, SettingsPath(), u'.', DoubleByteCodec());
  other.port.SetPorts({3});
  other.window.OnCreate();
  other.window.HandleEvent([&] { other.window.OnStartStop(); });
  other.port.Deliver("DEVN \x82\xA0" "1\r\n");
  // Read as one character (the status bar shows it at the next tick), and
  // refused as no device address: nothing typed.
  other.Tick();
  EXPECT_NE(other.view.status.traffic.find(u"last DEVN あ1"), std::u16string::npos);
  EXPECT_EQ(other.view.headDevice, u"R000");
}

// ---------------------------------------------------------------- failed actions

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// A line's action that fails is answered "??" and told in the status bar and
// the log, never in a box: a box would hold up every line after it until
// someone closes it, and on a rig nobody may be there.
// A head entry that went through is done even when the look after it fails:
// the monitor took the head. The failed copy is told as a cycle's is (STAT
// NG CAPTURE), never in a box.
TEST_F(LineTest, AHeadEntryWhoseLookFailsIsDoneAndToldAsACaptureFailure) {
  AddMonitor();
  CreateAndStart();
  view_.journal = [&](const std::string& e) { desk_.Note(e); };
  desk_.FailBitBlts(1);  // the entry's own look
  desk_.ClearLog();

  EXPECT_EQ(Reply("DEVN R100\r\nCPU\r\n"), "OK\r\nKV\r\n");

  EXPECT_TRUE(view_.Boxes().empty());
  EXPECT_NE(Narrow(view_.status.traffic).find("last problem 08:00:00: The screen could not be copied"),
            std::string::npos)
      << Narrow(view_.status.traffic);
  EXPECT_EQ(Reply("STAT\r\n"), "NG CAPTURE\r\n");
  EXPECT_TRUE(TimerOffAroundPlatformCalls());
  EXPECT_EQ(Logged("keybd_event(0x52,0)"), 1u);
  EXPECT_EQ(view_.headDevice, u"R100");
  EXPECT_EQ(Reply("READ\r\n").substr(0, 8), "R100    ") << "the head the monitor took";
  EXPECT_TRUE(Is(view_, port_, kRunning));
}

TEST_F(LineTest, AFailedInversionIsAnsweredUnknownAndToldWithoutABox) {
  AddMonitor();
  CreateAndStart();
  bool refused = false;
  desk_.SetInputHook([&](const SimInput& in) {
    // The platform fails part-way, after the click and before the Space key.
    if (in.kind == SimInput::Kind::KeyDown && !refused) {
      refused = true;
      throw std::runtime_error("keyboard input refused");
    }
  });

  EXPECT_EQ(Reply("BTRV R005\r\nBTRV R006\r\n"), "??\r\nOK\r\n");

  EXPECT_TRUE(view_.Boxes().empty());
  EXPECT_NE(Narrow(view_.status.traffic).find("keyboard input refused"), std::string::npos);
  EXPECT_TRUE(Is(view_, port_, kRunning));
  EXPECT_EQ(view_.targetDevice, u"R006");
}

// The serial line is slower than the peer: a reply that finds the send queue
// full waits for room, and the peer's previous words are those it received.
TEST_F(LineTest, AReplyWithoutRoomGoesOutOnceThereIsRoom) {
  AddMonitor();
  CreateAndStart();
  ShowStatesOnMonitor({0});
  Tick();
  EXPECT_EQ(Reply("READ\r\n"), "R000    0001000000000000\r\n");
  ShowStatesOnMonitor({0, 1});
  Tick();
  port_.SetSendQueueFull(true);
  EXPECT_EQ(Reply("READ\r\nCPU\r\n"), "");
  port_.SetSendQueueFull(false);
  RunTurns(true);
  EXPECT_EQ(port_.Sent().substr(26), "R000    0003000000010000\r\nKV\r\n");
  EXPECT_TRUE(view_.Boxes().empty());
  EXPECT_EQ(Reply("READ\r\n"), "R000    0003000000030000\r\n");
}

// ---------------------------------------------------------------- boxes and lines

// While a box of the user's is open, the peer's bytes keep coming, and each
// line is answered at once, in order.
TEST_F(LineTest, LinesThatArriveWhileAUsersBoxIsOpenAreAllAnsweredInOrder) {
  const std::string peerSends = "CPU\r\nRE|AD\r\nBTRV R005\r\n|CPU\r\n";
  const std::string replies = "KV\r\n" + kEmptyRead + "OK\r\nKV\r\n";
  AddMonitor();
  CreateAndStart();
  std::string sentWhileOpen;
  view_.onBox = [&](const HeadlessView::Box&) {
    view_.onBox = nullptr;
    std::size_t from = 0;
    for (std::size_t bar; (bar = peerSends.find('|', from)) != std::string::npos; from = bar + 1)
      port_.Deliver(peerSends.substr(from, bar - from));
    port_.Deliver(peerSends.substr(from));
    sentWhileOpen = port_.Sent();
  };
  TypeHead(u"R1");  // no device address: 先頭デバイス shows one box and types nothing
  Click([&] { window_.OnEnterHead(); });

  EXPECT_EQ(view_.Boxes().size(), 1u);
  EXPECT_EQ(sentWhileOpen, replies);
  EXPECT_EQ(port_.Sent(), replies);
}

// Lines that wait for their turn behind the user's click: the user may stop
// the service, stop and start it, or close the window; the lines go with the
// old port.
TEST_F(LineTest, StopOrExitBeforeTheirTurnDropsTheWaitingLines) {
  struct Case {
    const char* name;
    std::function<void(OtherWindow&)> click;
    std::string laterReply;  // to a CPU sent afterwards
    bool settingsSaved;
  };
  const Case cases[] = {
      {"STOP", [](OtherWindow& w) { w.PressStartStop(); }, "", false},
      {"STOP and START",
       [](OtherWindow& w) {
         w.PressStartStop();
         w.PressStartStop();
       },
       "KV\r\n", false},
      {"window closed", [](OtherWindow& w) { w.window.OnDestroy(); }, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(SettingsPath());
    OtherWindow other(desk_, images_, SettingsPath(), u'.');
    other.CreateAndStart();
    other.view.userInputWaiting = true;
    other.port.Deliver("CPU\r\nCPU\r\nCPU\r\n");
    c.click(other);
    other.view.userInputWaiting = false;
    other.RunTurns();

    EXPECT_EQ(other.port.Sent(), "") << "the lines went with the port";
    EXPECT_TRUE(other.view.Boxes().empty());
    EXPECT_EQ(std::filesystem::exists(SettingsPath()), c.settingsSaved);
    other.port.Deliver("CPU\r\n");
    EXPECT_EQ(other.port.Sent(), c.laterReply);
  }
}

}  // namespace
}  // namespace veldrix

namespace veldrix {
namespace {

TEST_F(StartStopTest, TheTrafficPartTellsWhetherOnlyItsCountOfLinesMoved) {
  AddMonitor();
  port_.SetPorts({3});
  window_.OnCreate();
  PressStartStop();
  Tick();
  const int news = view_.trafficNews;
  for (const char* line : {"CPU\r\n", "READ\r\n"}) {
    Reply(line);
    Tick();
  }
  EXPECT_NE(Narrow(view_.status.traffic).find("last READ"), std::string::npos) << Narrow(view_.status.traffic);
  EXPECT_EQ(view_.trafficNews, news) << "lines only move the counts";
  // A problem is news: the view draws it at once.
  desk_.FailBitBlts(1);
  Tick();
  EXPECT_NE(Narrow(view_.status.traffic).find("last problem"), std::string::npos) << Narrow(view_.status.traffic);
  EXPECT_EQ(view_.trafficNews, news + 1);
  Reply("CPU\r\n");
  Tick();
  EXPECT_EQ(view_.trafficNews, news + 1) << "the problem told, a line more is a count again";
}

}  // namespace
}  // namespace veldrix
