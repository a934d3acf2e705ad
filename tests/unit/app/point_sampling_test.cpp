// Point sampling between the captures: what a change the monitor makes by
// itself (no click, no key, only a repaint) does to READ, the change history
// and the record; the rows a read must not count; two reads that must agree.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "main_window_fixture.h"
#include "sim/held_screen_copier.h"
#include "sim/sim_grid.h"
#include "sim/sim_images.h"
#include "sim/sim_monitor.h"
#include "text/int_text.h"

namespace veldrix {
namespace {

using Bits = std::array<std::uint8_t, 32>;

Bits BitsOf(std::initializer_list<int> on) {
  Bits bits{};
  for (int i : on) bits[static_cast<std::size_t>(i)] = 1;
  return bits;
}

// Row i's sample line on the screen, the grid pane at (50, 40).
std::int32_t RowY(int i) { return 86 + 36 * i; }

constexpr std::int64_t kUtcStart = 1'800'000'000'000;

// The main window with the monitor (the grid pane at (50, 40)), its copies
// taken on the spot or held (the copying thread's steps as the test says),
// the clock at 1000 ms when it is made and UTC kUtcStart then.
struct Rig {
  explicit Rig(const std::string& service = "", bool held = false, VcdFiles recordFiles = {}) {
    port.Advance(1000);
    if (held) copier = std::make_unique<HeldScreenCopier>(desk, images, [this] { return port.Now(); });
    WriteBytes(folder.Path() / "VELDRIX.ini", "[Service]\r\n" + service);
    AppEnvironment env = TestEnvironment(folder.Path() / "VELDRIX.ini", u'.', port);
    env.utcMs = [this] { return kUtcStart + static_cast<std::int64_t>(port.Now()) - 1000; };
    env.recordFiles = std::move(recordFiles);
    window = std::make_unique<MainWindow>(view, desk, images, port, port, env, nullptr, nullptr, copier.get());
    port.afterDelivery = [this] {
      while (!view.userInputWaiting && view.TakeScheduledTurn()) window->HandleServiceEvent([&] { window->OnTurn(); });
    };
    m = AddSimMonitor(desk, ScreenRect{50, 40, 1000, 1350});
    grid = std::make_unique<SimGrid>(desk, m.monitor, ScreenRect{50, 40, 1000, 1350}, window->Model().geometry);
  }

  void Start(CommandLine options = {}) {
    options.logFile = (folder.Path() / "traffic.log").u16string();
    port.SetPorts({3});
    window->OnCreate(options);
    window->HandleEvent([&] { window->OnStartStop(); });
    ASSERT_TRUE(port.IsOpen());
  }
  // What the monitor paints by itself.
  void Show(std::initializer_list<int> on) {
    const CaptureGeometry& g = window->Model().geometry;
    const CaptureRectangle r = CaptureRectOf(g, 50, 40);
    PaintRows(desk.Screen(), r.x, r.y, g, BitsOf(on));
  }
  void Cycle() {
    window->HandleServiceEvent([&] { window->OnSample(); });
    if (copier) copier->TakeAndLand();
  }
  // `ms` later, a tick of the watch timer: at the defaults, a point read.
  void Read(std::uint64_t ms = 20) {
    port.Advance(ms);
    window->HandleServiceEvent([&] { window->OnWatch(); });
    if (copier) copier->TakeAndLand();
  }
  std::string Words() {
    port.Deliver("READ\r\n");
    const std::string reply = port.Sent();
    port.ClearSent();
    return reply.size() >= 16 ? reply.substr(8, 8) : reply;
  }
  const Bits& States() const { return window->States().curBits; }
  std::vector<HistoryEntry> Changes() const {
    std::vector<HistoryEntry> changes;
    for (const HistoryEntry& e : window->History().EntriesAfter(0))
      if (e.kind == HistoryKind::RelayChange) changes.push_back(e);
    return changes;
  }
  std::vector<HistoryKind> Kinds() const {
    std::vector<HistoryKind> kinds;
    for (const HistoryEntry& e : window->History().EntriesAfter(0)) kinds.push_back(e.kind);
    return kinds;
  }
  std::string TrafficLog() const {
    std::ifstream in(folder.Path() / "traffic.log", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::int64_t Utc() const { return kUtcStart + static_cast<std::int64_t>(port.Now()) - 1000; }

  TempFolder folder{"veldrix_points_"};
  SimDesktop desk;
  LimitedImageFacility images;
  SimSerialPort port;
  HeadlessView view;
  std::unique_ptr<HeldScreenCopier> copier;
  std::unique_ptr<MainWindow> window;
  SimMonitor m;
  std::unique_ptr<SimGrid> grid;
};

// The platform calls of the log that ask what stands over the pane.
int StackQueries(const std::vector<std::string>& log) {
  int n = 0;
  for (const std::string& call : log) {
    for (const char* name : {"WindowFromPoint(", "GetWindowRect(", "GetWindow(", "GetUpdateRect(", "IsWindowVisible("})
      if (call.rfind(name, 0) == 0) ++n;
  }
  return n;
}

int CallsOf(const std::vector<std::string>& log, const std::string& name) {
  int n = 0;
  for (const std::string& call : log) n += call.rfind(name, 0) == 0 ? 1 : 0;
  return n;
}

TEST(PointSampling, AChangeTheMonitorMakesByItselfReachesReadAtTheSecondReadWithTheFirstReadsTime) {
  Rig rig;
  rig.Start();
  rig.Show({0});
  rig.Cycle();
  ASSERT_EQ(rig.Words(), "00010000");
  rig.Show({0, 5});
  rig.desk.ClearLog();
  rig.Read();
  const std::int64_t firstRead = rig.Utc();
  EXPECT_EQ(rig.Words(), "00010000") << "one read alone is no change";
  EXPECT_EQ(CallsOf(rig.desk.Log(), "BitBlt(image,0,0,475,1188,"), 0);
  rig.Read();
  EXPECT_EQ(rig.Words(), "00210000");
  EXPECT_EQ(rig.view.changedDevice, u"R005");
  EXPECT_EQ(rig.view.changedState, u"ON");
  EXPECT_EQ(CallsOf(rig.desk.Log(), "BitBlt(image,0,0,475,1188,"), 1) << "the picture is captured at once";

  const std::vector<HistoryEntry> changes = rig.Changes();
  ASSERT_FALSE(changes.empty());
  EXPECT_EQ(changes.back().device, u"R005");
  EXPECT_TRUE(changes.back().on);
  EXPECT_EQ(changes.back().utcMs, firstRead);
  EXPECT_EQ(rig.window->RelayChanges(), changes.size());
  // The log's line carries the change's own time, 20 ms before the second read.
  EXPECT_NE(rig.TrafficLog().find("2026-12-16 07:59:59.985 * R005 ON"), std::string::npos) << rig.TrafficLog();

  // The cycle that follows sees nothing new.
  rig.Cycle();
  EXPECT_EQ(rig.Changes().size(), changes.size());
}

TEST(PointSampling, OnlyTwoReadsInARowThatAgreeMakeAChange) {
  struct Case {
    const char* name;
    std::vector<bool> reads;  // row 7 ON at each read
    std::size_t changes;      // relay changes of R007 after them
    std::size_t firstOfPair;  // the read whose time the change has
  };
  const Case cases[] = {
      {"ON, ON", {true, true}, 1, 0},
      {"half drawn: ON, OFF, ON, ON", {true, false, true, true}, 1, 2},
      {"flicker: ON, OFF, ON, OFF", {true, false, true, false}, 0, 0},
      {"ON, then OFF twice: back where it was", {true, true, false, false}, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.Start();
    rig.Show({});
    rig.Cycle();
    std::vector<std::int64_t> times;
    for (bool on : c.reads) {
      if (on) {
        rig.Show({7});
      } else {
        rig.Show({});
      }
      rig.Read();
      times.push_back(rig.Utc());
    }
    std::size_t count = 0;
    for (const HistoryEntry& e : rig.Changes()) count += e.device == u"R007" ? 1 : 0;
    EXPECT_EQ(count, c.changes);
    if (c.changes > 0) {
      EXPECT_EQ(rig.Changes().front().utcMs, times[c.firstOfPair]);
    }
    EXPECT_EQ(rig.States()[7] != 0, c.changes % 2 == 1);
  }
}

TEST(PointSampling, ARowCoveredOffTheScreenOrBeingRepaintedIsNotRead) {
  const std::vector<std::pair<const char*, std::function<void(Rig&)>>> inTheWay{
      {"a window over row 5",
       [](Rig& r) { r.desk.AddWindow(0, u"Chat", ScreenRect{0, RowY(5) - 4, 1600, RowY(5) + 4}); }},
      {"row 5 not yet repainted",
       [](Rig& r) { r.desk.SetUnpainted(r.m.pane, ScreenRect{0, RowY(5) - 40 - 4, 950, RowY(5) - 40 + 4}); }},
      {"the pane moved, row 5 now off the screen",
       [](Rig& r) { r.desk.MoveWindow(r.m.pane, ScreenRect{50, 1200 - RowY(5) + 40 - 2, 1000, 2400}); }},
  };
  for (const auto& [name, event] : inTheWay) {
    SCOPED_TRACE(name);
    Rig rig;
    rig.Start();
    rig.Show({});
    rig.Cycle();
    event(rig);
    rig.Show({5, 9});
    rig.Read();
    rig.Read();
    EXPECT_EQ(rig.States()[5], 0) << "row 5 keeps its state";
    // Row 9 is read unless the whole pane went elsewhere.
    const bool moved = std::string(name).find("moved") != std::string::npos;
    EXPECT_EQ(rig.States()[9], moved ? 0 : 1);
  }
}

TEST(PointSampling, AReadOfSamplePointsThatShowWhatTheyShowedAsksNothingOfTheWindowStack) {
  Rig rig;
  rig.Start();
  rig.Show({3});
  rig.Cycle();
  rig.Read();  // looks before and after its copy: what it saw stands for the next reads
  rig.desk.ClearLog();
  for (int i = 0; i < 3; ++i) rig.Read();
  EXPECT_EQ(StackQueries(rig.desk.Log()), 0);
  EXPECT_EQ(CallsOf(rig.desk.Log(), "BitBlt("), 6) << "the two columns, at each read";
  EXPECT_EQ(CallsOf(rig.desk.Log(), "CreateDCW("), 0) << "the screen's context is kept";
  EXPECT_EQ(rig.Words(), "00080000");

  // A window comes over row 5, and what it shows there reads as ON: the
  // pixels differ, so the reads look, and row 5 keeps its state.
  rig.desk.ClearLog();
  rig.desk.AddWindow(0, u"Chat", ScreenRect{0, RowY(5) - 4, 1600, RowY(5) + 4});
  rig.Show({3, 5});
  rig.Read();
  rig.Read();
  EXPECT_GT(StackQueries(rig.desk.Log()), 0);
  EXPECT_EQ(rig.States()[5], 0) << "row 5 is covered";
  EXPECT_EQ(rig.Words(), "00080000");
  for (const HistoryEntry& e : rig.Changes()) EXPECT_NE(e.device, u"R005");
}

TEST(PointSampling, ReadsGoOnAfterAScreenCopyFailed) {
  Rig rig;
  rig.Start();
  rig.Show({});
  rig.Cycle();
  rig.Read();
  rig.desk.FailBitBlts(1);  // the desktop locked for a moment
  rig.Show({7});
  rig.Read();
  EXPECT_EQ(rig.Words(), "00000000") << "the failed read read nothing";
  const std::int64_t firstGoodRead = rig.Utc() + 20;
  rig.Read();
  rig.Read();
  EXPECT_EQ(rig.Words(), "00800000");
  ASSERT_FALSE(rig.Changes().empty());
  EXPECT_EQ(rig.Changes().back().utcMs, firstGoodRead) << "seen by the point reads, not a cycle";
}

TEST(PointSampling, APictureTheSameAsTheOneShownIsNotDrawnAgain) {
  Rig rig;
  rig.Start();
  rig.Show({2});
  rig.Cycle();
  const int shown = rig.view.Repaints();
  EXPECT_GT(shown, 0);
  rig.Cycle();
  rig.Cycle();
  EXPECT_EQ(rig.view.Repaints(), shown) << "the same pixels";
  // A cell of the pane away from the sample points changes: the picture shows it.
  const CaptureRectangle r = CaptureRectOf(rig.window->Model().geometry, 50, 40);
  rig.desk.Screen().SetPixel(r.x + 10, r.y + 10, 0, 0, 0);
  rig.Cycle();
  EXPECT_EQ(rig.view.Repaints(), shown + 1);
  rig.Cycle();
  EXPECT_EQ(rig.view.Repaints(), shown + 1);
  // The same pixels copied, the markers elsewhere: the picture shows them there.
  rig.view.geometry.firstSampleX = IntToText(rig.window->Model().geometry.firstSampleX + 3);
  rig.window->HandleEvent([&] { rig.window->OnApplyGeometry(); });
  rig.Cycle();
  EXPECT_EQ(rig.view.Repaints(), shown + 2);
}

TEST(PointSampling, OffReadsNothingBetweenTheCycles) {
  Rig rig("PointIntervalMs=0\r\n");
  rig.Start();
  EXPECT_EQ(rig.view.watchIntervalMs, MainWindow::kWatchMs);
  rig.Show({});
  rig.Cycle();
  rig.Show({3});
  for (int i = 0; i < 5; ++i) rig.Read(100);
  EXPECT_EQ(rig.Words(), "00000000");
  rig.Cycle();
  EXPECT_EQ(rig.Words(), "00080000");
}

TEST(PointSampling, AReadAskedForBeforeAHeadEntryOrAnInversionIsDropped) {
  const std::vector<std::pair<const char*, std::string>> events{
      {"DEVN", "DEVN R000\r\n"},
      {"BTRV", "BTRV R104\r\n"},
  };
  for (const auto& [name, line] : events) {
    SCOPED_TRACE(name);
    Rig rig("", true);
    rig.Start();
    rig.Show({});
    rig.Cycle();
    rig.Show({5});
    rig.Read();  // the first read agrees with nothing yet
    rig.port.Advance(20);
    rig.window->HandleServiceEvent([&] { rig.window->OnWatch(); });
    ASSERT_TRUE(rig.copier->Take());  // it reads row 5 ON
    rig.Show({});                     // the monitor paints it OFF again
    rig.port.Deliver(line);
    EXPECT_EQ(rig.port.Sent(), "OK\r\n");
    rig.port.ClearSent();
    ASSERT_TRUE(rig.copier->Land());
    EXPECT_EQ(rig.States()[5], 0);
    for (const HistoryEntry& e : rig.Changes()) EXPECT_NE(e.device, u"R005");
  }
}

TEST(PointSampling, TheHistoryHasTheHeadEntriesAndTheGapsInWhatWasSeen) {
  Rig rig;
  rig.Start();
  rig.Show({});
  rig.Cycle();
  const Hwnd chat = rig.desk.AddWindow(0, u"Chat", ScreenRect{0, RowY(2) - 4, 1600, RowY(2) + 4});
  rig.Cycle();
  rig.desk.SetVisible(chat, false);
  rig.port.Advance(1000);
  rig.Cycle();
  rig.desk.SetVisible(rig.m.monitor, false);
  rig.Cycle();
  rig.desk.SetVisible(rig.m.monitor, true);
  rig.desk.Painted(rig.m.pane);
  rig.port.Advance(1000);
  rig.Cycle();
  rig.Show({1});
  rig.Read();
  rig.Read();
  EXPECT_EQ(rig.Kinds(), (std::vector<HistoryKind>{HistoryKind::HeadEntry, HistoryKind::RowsCovered,
                                                   HistoryKind::RowsInView, HistoryKind::MonitorLost,
                                                   HistoryKind::MonitorFound, HistoryKind::RelayChange}));
  EXPECT_EQ(rig.window->History().EntriesAfter(0).front().device, u"R000");
}

// ------------------------------------------------------------------ the record

TEST(PointSampling, TheRecordHoldsEachChangeAtItsTimeAndIsWholeAtExit) {
  Rig rig;
  CommandLine options;
  options.recordFile = (rig.folder.Path() / "rig.vcd").u16string();
  rig.Start(options);
  rig.Show({});
  rig.Cycle();
  rig.port.Advance(500);
  rig.Show({4});
  rig.Read();  // 520 ms after START: the change's time
  rig.Read();
  rig.port.Advance(1000);
  rig.window->HandleServiceEvent([&] { rig.window->OnWatch(); });
  std::ifstream running(rig.folder.Path() / "rig.vcd", std::ios::binary);
  const std::string whileRunning((std::istreambuf_iterator<char>(running)), std::istreambuf_iterator<char>());
  EXPECT_NE(whileRunning.find("$var wire 1 "), std::string::npos) << "written out while it runs";

  rig.window->OnDestroy();
  std::ifstream in(rig.folder.Path() / "rig.vcd", std::ios::binary);
  const std::string vcd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // R004 is the fifth wire declared (the head entry's 32 rows in order).
  const std::string id = VcdWriter::WireId(4);
  EXPECT_NE(vcd.find("$var wire 1 " + id + " R004 $end"), std::string::npos) << vcd;
  EXPECT_NE(vcd.find("#520\n1" + id + "\n"), std::string::npos) << vcd;
}

TEST(PointSampling, ARecordThatCannotBeWrittenIsToldAndSamplingGoesOn) {
  VcdFiles full;
  full.append = [](const std::filesystem::path&, const std::string&) { return false; };
  full.replace = [](const std::filesystem::path&, const std::string&) { throw IniWriteError("no space left"); };
  full.read = [](const std::filesystem::path&) { return std::optional<std::string>(); };
  Rig rig("RecordFile=full.vcd\r\n", false, full);
  rig.Start();
  rig.Show({});
  rig.Cycle();
  rig.Show({6});
  rig.Read(300);
  rig.Read();
  EXPECT_EQ(rig.Words(), "00400000");
  EXPECT_NE(rig.view.status.traffic.find(u"record: vcd: cannot write"), std::u16string::npos);
  const std::string log = rig.TrafficLog();
  EXPECT_NE(log.find("full.vcd: vcd: cannot write; sampling goes on"), std::string::npos) << log;
  EXPECT_NE(log.find("* R006 ON"), std::string::npos);
}

}  // namespace
}  // namespace veldrix
