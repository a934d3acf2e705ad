// The sampling copy taken away from the UI thread: lines answered while it is
// under way, copies that something came after thrown away, the monitor
// brought forward from the UI thread, the watch's looks taken there too, and
// the same states read as when the copy is taken on the spot.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "main_window_fixture.h"
#include "sim/held_screen_copier.h"
#include "sim/sim_images.h"
#include "sim/sim_grid.h"
#include "sim/sim_monitor.h"

namespace veldrix {
namespace {

// The eight hex digits READ gives for these states: bits 0-15, then 16-31.
std::string Words(std::initializer_list<int> on) {
  unsigned low = 0, high = 0;
  for (int i : on) (i < 16 ? low : high) |= 1u << (i % 16);
  char text[9];
  std::snprintf(text, sizeof text, "%04X%04X", low, high);
  return text;
}

// The current words of a READ reply.
std::string Current(const std::string& reply) { return reply.size() >= 16 ? reply.substr(8, 8) : reply; }

// The main window on a desktop of its own with the monitor (the grid pane at
// (50, 40)), taking its copies through a held copier (the copying thread's
// steps as the test says) or on the spot.
struct Rig {
  explicit Rig(bool held = true) {
    if (held) copier = std::make_unique<HeldScreenCopier>(desk, images, [this] { return port.Now(); });
    window = std::make_unique<MainWindow>(view, desk, images, port, port,
                                          TestEnvironment(folder.Path() / "VELDRIX.ini", u'.', port), nullptr,
                                          nullptr, copier.get());
    port.afterDelivery = [this] { RunScheduledTurns(view, *window); };
    m = AddSimMonitor(desk, ScreenRect{50, 40, 1000, 1350});
    grid = std::make_unique<SimGrid>(desk, m.monitor, ScreenRect{50, 40, 1000, 1350}, window->Model().geometry);
  }

  void Do(const std::function<void(MainWindow&)>& handler) { window->HandleEvent([&] { handler(*window); }); }
  void Start() {
    port.SetPorts({3});
    window->OnCreate();
    Do([](MainWindow& w) { w.OnStartStop(); });
    ASSERT_TRUE(port.IsOpen());
  }
  void Show(std::initializer_list<int> on) {
    const CaptureGeometry& g = window->Model().geometry;
    const CaptureRectangle r = CaptureRectOf(g, 50, 40);
    PaintRows(desk.Screen(), r.x, r.y, g, BitsOf(on));
  }
  void Tick() { window->HandleServiceEvent([&] { window->OnSample(); }); }
  void Watch() { window->HandleServiceEvent([&] { window->OnWatch(); }); }
  // A tick and its copy to the end.
  void Cycle() {
    Tick();
    if (copier) copier->TakeAndLand();
  }
  std::string Reply(const std::string& bytes) {
    const std::size_t before = port.Sent().size();
    port.Deliver(bytes);
    return port.Sent().substr(before);
  }
  std::string Read() { return Current(Reply("READ\r\n")); }
  std::size_t Logged(const std::string& prefix) const {
    std::size_t n = 0;
    for (const std::string& e : desk.Log()) n += e.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  const Bits& States() const { return window->States().curBits; }
  // What the monitor shows.
  Bits Shown() const {
    Bits bits{};
    for (int k = 0; k < 32; ++k) bits[static_cast<std::size_t>(k)] = grid->IsOn(k) ? 1 : 0;
    return bits;
  }

  TempFolder folder{"veldrix_copy_"};
  SimDesktop desk;
  LimitedImageFacility images;
  SimSerialPort port;
  HeadlessView view;
  std::unique_ptr<HeldScreenCopier> copier;
  std::unique_ptr<MainWindow> window;
  SimMonitor m;
  std::unique_ptr<SimGrid> grid;
};

TEST(CopyInFlight, LinesAreAnsweredWhileTheCopyIsUnderWay) {
  Rig rig;
  rig.Start();
  rig.Show({0, 4});
  rig.Cycle();
  ASSERT_EQ(rig.Read(), Words({0, 4}));

  rig.Show({1, 2});
  rig.desk.ClearLog();
  rig.Tick();
  ASSERT_TRUE(rig.copier->Busy());
  EXPECT_EQ(rig.desk.Log().size(), 0u) << "the tick itself looks at nothing";
  // Lines that come meanwhile get the last cycle's states at once.
  EXPECT_EQ(rig.Read(), Words({0, 4}));
  EXPECT_EQ(rig.Reply("CPU\r\n"), "KV\r\n");
  // Another tick, or a watch, while it is under way begins nothing more.
  rig.Tick();
  rig.Watch();
  EXPECT_EQ(rig.copier->Begun(), 2);  // the first cycle's, and this one

  ASSERT_TRUE(rig.copier->Take());
  EXPECT_EQ(rig.Logged("BitBlt"), 1u);
  EXPECT_EQ(rig.Logged("FindWindowW"), 1u) << "one lookup, on the copying side";
  EXPECT_EQ(rig.Read(), Words({0, 4})) << "copied but not landed: not read yet";
  ASSERT_TRUE(rig.copier->Land());
  EXPECT_EQ(rig.Read(), Words({1, 2}));
  EXPECT_EQ(rig.view.changedDevice, u"R004");  // the highest row that changed
  EXPECT_EQ(rig.view.changedState, u"OFF");
  EXPECT_FALSE(rig.copier->Busy());
}

TEST(CopyInFlight, ACopyBegunBeforeWhatChangesTheMonitorOrItsReadingIsNotRead) {
  const std::vector<std::pair<const char*, std::function<void(Rig&)>>> events{
      {"先頭デバイス clicked", [](Rig& r) { r.Do([](MainWindow& w) { w.OnEnterHead(); }); }},
      {"DEVN from the peer", [](Rig& r) { EXPECT_EQ(r.Reply("DEVN R000\r\n"), "OK\r\n"); }},
      {"BTRV from the peer", [](Rig& r) { EXPECT_EQ(r.Reply("BTRV R001\r\n"), "OK\r\n"); }},
      {"反転 clicked", [](Rig& r) { r.Do([](MainWindow& w) { w.OnInvert(); }); }},
      {"更新 clicked", [](Rig& r) { r.Do([](MainWindow& w) { w.OnApplyGeometry(); }); }},
      {"規定値に戻す clicked", [](Rig& r) { r.Do([](MainWindow& w) { w.OnRestoreGeometry(); }); }},
      {"the screens changed", [](Rig& r) { r.Do([](MainWindow& w) { w.OnDisplayChange(); }); }},
      {"STOP clicked", [](Rig& r) { r.Do([](MainWindow& w) { w.OnStartStop(); }); }},
  };
  for (const auto& [name, event] : events) {
    for (const bool copiedFirst : {true, false}) {
      SCOPED_TRACE(std::string(name) + (copiedFirst ? ", the copy taken before it" : ", the copy taken after it"));
      Rig rig;
      rig.Start();
      rig.Show({0, 4});
      rig.Cycle();
      ASSERT_EQ(rig.States(), BitsOf({0, 4}));

      rig.Show({1, 2});
      rig.Tick();
      if (copiedFirst) {
        ASSERT_TRUE(rig.copier->Take());
      }
      event(rig);
      const Bits states = rig.States();
      const int repaints = rig.view.Repaints();
      const std::u16string changed = rig.view.changedDevice;
      if (!copiedFirst) {
        ASSERT_TRUE(rig.copier->Take());
      }
      ASSERT_TRUE(rig.copier->Land());
      EXPECT_EQ(rig.States(), states);
      EXPECT_EQ(rig.view.Repaints(), repaints) << "the picture keeps what it showed";
      EXPECT_EQ(rig.view.changedDevice, changed);

      // The next cycle reads the monitor (a second later: after a change of
      // the screens the rows wait that long), with the row an inversion turned.
      rig.port.Advance(1000);
      rig.Cycle();
      EXPECT_EQ(rig.States(), rig.Shown());
    }
  }
}

TEST(CopyInFlight, TheMonitorIsBroughtForwardFromTheUiThreadThenCopied) {
  Rig rig;
  rig.Start();
  rig.Show({3, 30});
  // Another program's window over the pane's corner, clear of the sample points.
  rig.desk.AddWindow(0, u"Notes", ScreenRect{0, 0, 200, 200});
  rig.desk.ClearLog();

  rig.Tick();
  ASSERT_TRUE(rig.copier->Take());
  EXPECT_EQ(rig.Logged("SetForegroundWindow"), 0u) << "no input from the copying side";
  EXPECT_EQ(rig.Logged("BitBlt"), 0u) << "no copy while the corner is covered";
  ASSERT_TRUE(rig.copier->Land());
  EXPECT_EQ(rig.Logged("SetForegroundWindow(" + HandleText(rig.m.monitor) + ")"), 1u);
  EXPECT_EQ(rig.Logged("Sleep(100)"), 1u);
  ASSERT_TRUE(rig.copier->Busy()) << "the copy goes on, with the monitor in front";
  EXPECT_EQ(rig.copier->Begun(), 2);
  EXPECT_EQ(rig.Read(), "00000000") << "START cleared the states; nothing read yet";

  ASSERT_TRUE(rig.copier->Take());
  EXPECT_EQ(rig.Logged("BitBlt"), 1u);
  EXPECT_EQ(rig.Logged("SetForegroundWindow"), 1u);
  ASSERT_TRUE(rig.copier->Land());
  EXPECT_EQ(rig.Read(), Words({3, 30}));
}

TEST(CopyInFlight, TheWatchLooksFromTheCopiersSideAndATickWaitsForIt) {
  Rig rig;
  rig.Start();
  rig.Show({0, 4});
  rig.Cycle();

  rig.desk.SetVisible(rig.m.pane, false);
  rig.desk.ClearLog();
  rig.Watch();
  ASSERT_TRUE(rig.copier->Busy());
  EXPECT_EQ(rig.desk.Log().size(), 0u) << "nothing looked at on the UI side";
  rig.Tick();  // comes while the watch is under way
  EXPECT_EQ(rig.copier->Begun(), 2);
  ASSERT_TRUE(rig.copier->Take());  // sees the pane hidden
  EXPECT_EQ(rig.Logged("BitBlt"), 0u);
  rig.desk.SetVisible(rig.m.pane, true);
  rig.Show({1, 2});
  ASSERT_TRUE(rig.copier->Land());
  EXPECT_EQ(rig.copier->Begun(), 3) << "the tick's copy begins once the watch is back";
  rig.copier->TakeAndLand();
  // Shown again: what the screen holds may not be the monitor's yet, for a second.
  EXPECT_EQ(rig.States(), BitsOf({0, 4}));
  rig.port.Advance(1000);
  rig.Cycle();
  EXPECT_EQ(rig.States(), BitsOf({1, 2}));
}

TEST(CopyInFlight, RowsADroppedCopyFoundCoveredWaitASecond) {
  Rig rig;
  rig.Start();
  rig.Show({0, 4});
  rig.Cycle();

  // Another window over rows 7 to 12 (indexes 6 to 11) during the copy.
  const Hwnd over = rig.desk.AddWindow(0, u"Over", ScreenRect{500, 300, 900, 500});
  rig.Tick();
  ASSERT_TRUE(rig.copier->Take());
  rig.desk.DestroyWindow(over);
  EXPECT_EQ(rig.Reply("BTRV R001\r\n"), "OK\r\n");
  ASSERT_TRUE(rig.copier->Land());  // not read: the inversion came after it

  // The window manager may still show the window's pixels there.
  rig.Show({1, 2, 8});
  rig.port.Advance(100);
  rig.Cycle();
  EXPECT_EQ(rig.States(), BitsOf({1, 2}));
  rig.port.Advance(1000);
  rig.Cycle();
  EXPECT_EQ(rig.States(), BitsOf({1, 2, 8}));
}

TEST(CopyInFlight, ACopyThatLandsAfterTheWindowIsDestroyedDrivesNothing) {
  Rig rig;
  rig.Start();
  rig.Show({0, 4});
  rig.Cycle();
  // The monitor reopened: a copy that lands finds a window whose head was not entered.
  rig.desk.DestroyWindow(rig.m.monitor);
  rig.m = AddSimMonitor(rig.desk, ScreenRect{50, 40, 1000, 1350});
  rig.Show({1, 2});
  rig.Tick();
  ASSERT_TRUE(rig.copier->Take());
  rig.window->OnDestroy();
  rig.desk.ClearLog();
  ASSERT_TRUE(rig.copier->Land());
  EXPECT_EQ(rig.desk.Log(), std::vector<std::string>{}) << "no head entry, nothing looked at";
  EXPECT_EQ(rig.States(), BitsOf({0, 4}));
  EXPECT_FALSE(rig.copier->Busy());
}

// What the peer and the user are told after each cycle.
struct Seen {
  std::string read, stat;
  std::u16string monitorStatus, changed;
  std::int32_t width = 0, height = 0;
  int markers = 0;
  bool operator==(const Seen& o) const {
    return read == o.read && stat == o.stat && monitorStatus == o.monitorStatus && changed == o.changed &&
           width == o.width && height == o.height && markers == o.markers;
  }
};

void PrintTo(const Seen& s, std::ostream* os) {
  *os << s.read << " " << s.stat << " " << Utf8(s.monitorStatus) << " " << Utf8(s.changed) << " " << s.width << "x"
      << s.height << " " << s.markers;
}

TEST(CopyInFlight, TheSameStatesAreReadAsWhenCopiedOnTheSpot) {
  const std::vector<std::pair<const char*, std::function<void(Rig&)>>> scenes{
      {"in plain view", [](Rig&) {}},
      {"a window over some rows", [](Rig& r) { r.desk.AddWindow(0, u"Over", ScreenRect{500, 300, 900, 500}); }},
      {"the corner covered", [](Rig& r) { r.desk.AddWindow(0, u"Notes", ScreenRect{0, 0, 200, 200}); }},
      {"rows not painted yet", [](Rig& r) { r.desk.SetUnpainted(r.m.pane, ScreenRect{0, 600, 950, 800}); }},
      {"the pane hidden", [](Rig& r) { r.desk.SetVisible(r.m.pane, false); }},
      {"the monitor minimized", [](Rig& r) { r.desk.SetMinimized(r.m.monitor, true); }},
      {"the copy failing", [](Rig& r) { r.desk.FailBitBlts(1); }},
      {"the monitor gone", [](Rig& r) { r.desk.DestroyWindow(r.m.monitor); }},
  };
  for (const auto& [name, scene] : scenes) {
    SCOPED_TRACE(name);
    std::vector<Seen> told[2];
    for (const bool held : {false, true}) {
      Rig rig(held);
      rig.Start();
      rig.Show({0, 4, 17});
      rig.Cycle();
      scene(rig);
      rig.Show({1, 4, 31});
      for (int i = 0; i < 3; ++i) {
        rig.port.Advance(600);
        rig.Cycle();
        MemoryImage& picture = rig.view.PictureImage();
        told[held].push_back(Seen{rig.Reply("READ\r\n"), rig.Reply("STAT\r\n"), rig.view.status.monitor,
                                  rig.view.changedDevice, picture.Width(), picture.Height(), CountRed(picture)});
      }
    }
    EXPECT_EQ(told[1], told[0]);
  }
}

}  // namespace
}  // namespace veldrix
