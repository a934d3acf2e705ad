// sampling_bench [RUNS]: the cost of one sampling cycle against the cost of the
// screen copy it cannot avoid, on the real desktop with the batch monitor (or
// monitor-sim) on screen.
//
//   cycle: SampleMonitor, as each timer tick runs it (lookup, a look at what
//          stands over the pane's sample points, bring to front when
//          covered, screen copy into a fresh image, the look again, copy
//          into the picture, decoding with markers);
//   blit:  one BitBlt of the same rectangle from a screen DC made once into a
//          24-bit DIB section made once: the floor of any screen reader.
//   point: a point read between two cycles, as the copier's thread runs it
//          with what it keeps from one read to the next, against the two
//          one-pixel columns copied from a DC made once into DIB sections
//          made once; then its parts alone, and one call of each kind to the
//          window stack.
// The two take turns, one of each at a time, so that a busy moment of the
// machine falls on both. The cycle's parts are timed from the image calls it makes
// (see TimedImage) and the end of its BitBlt (TimedDesktop). Then the
// decoding alone on captures at scale 1, 2 and 4.
// Prints key=value figures in microseconds (medians over RUNS).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "control/action_guards.h"
#include "control/monitor_state.h"
#include "control/point_reader.h"
#include "control/sampling_cycle.h"
#include "screen/monitor_lookup.h"
#include "screen/pane_view.h"
#include "screen/screen_copy.h"
#include "device/state_table.h"
#include "screen/decode.h"
#include "screen/geometry.h"
#include "win32/dib_image.h"
#include "win32/win32_desktop.h"

namespace {

using namespace veldrix;

double g_tickUs = 0;

double NowUs() {
  LARGE_INTEGER t;
  ::QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) * g_tickUs;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// When the steps of one cycle began, as its image calls show them.
struct CycleMarks {
  double created = 0;  // the capture image is asked for: the lookup is done
  double sized = 0;    // the capture image is sized: the first look is done, the monitor in front
  double copied = 0;   // BitBlt has returned: the screen copy is done
  double assign = 0;   // the picture takes the capture: the look after the copy is done
  double released = 0; // the capture image is gone: the picture holds the copy
};

// The desktop VELDRIX.exe uses, noting when the cycle's screen copy ends.
class TimedDesktop : public Win32Desktop {
 public:
  explicit TimedDesktop(CycleMarks& marks) : marks_(marks) {}
  bool BitBlt(Hdc target, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, Hdc source, std::int32_t sx,
              std::int32_t sy, std::uint32_t rop) override {
    const bool ok = Win32Desktop::BitBlt(target, x, y, w, h, source, sx, sy, rop);
    marks_.copied = NowUs();
    return ok;
  }

 private:
  CycleMarks& marks_;
};

// A DIB image that notes when the cycle sizes, assigns or releases it, and
// otherwise is the image VELDRIX.exe uses.
class TimedImage : public Image24 {
 public:
  TimedImage(std::unique_ptr<DibImage> inner, CycleMarks& marks) : inner_(std::move(inner)), marks_(marks) {}
  ~TimedImage() override {
    inner_.reset();
    marks_.released = NowUs();
  }
  void SetWidth(std::int32_t w) override {
    marks_.sized = NowUs();
    inner_->SetWidth(w);
  }
  void SetHeight(std::int32_t h) override { inner_->SetHeight(h); }
  std::int32_t Width() const override { return inner_->Width(); }
  std::int32_t Height() const override { return inner_->Height(); }
  std::uint8_t* ScanLine(std::int32_t y) override { return inner_->ScanLine(y); }
  const std::uint8_t* ScanLine(std::int32_t y) const override { return inner_->ScanLine(y); }
  void SetPenColor(std::uint32_t colorref) override { inner_->SetPenColor(colorref); }
  void SetBrushColor(std::uint32_t colorref) override { inner_->SetBrushColor(colorref); }
  void SetBrushSolid() override { inner_->SetBrushSolid(); }
  void Ellipse(std::int32_t left, std::int32_t top, std::int32_t right, std::int32_t bottom) override {
    inner_->Ellipse(left, top, right, bottom);
  }
  Hdc DrawingContext() override { return inner_->DrawingContext(); }
  void Assign(const Image24& other) override {
    marks_.assign = NowUs();
    // The DIB image copies another DIB section of its layout in one go: hand
    // it the image itself, as VELDRIX.exe does.
    const auto* timed = dynamic_cast<const TimedImage*>(&other);
    inner_->Assign(timed ? static_cast<const Image24&>(*timed->inner_) : other);
  }

 private:
  std::unique_ptr<DibImage> inner_;
  CycleMarks& marks_;
};

class TimedImageFacility : public ImageFacility {
 public:
  explicit TimedImageFacility(CycleMarks& marks) : marks_(marks) {}
  std::unique_ptr<Image24> CreateImage() override {
    marks_.created = NowUs();
    return std::make_unique<TimedImage>(std::make_unique<DibImage>(&cache_), marks_);
  }

 private:
  CycleMarks& marks_;
  DibSectionCache cache_;
};

// The timer is not running while the bench samples: SampleMonitor never
// touches it, but the tools carry one.
class IdleTimer : public SamplingTimer {
 public:
  bool IsRunning() const override { return false; }
  void Start() override {}
  void Stop() override {}
};

struct CycleTimes {
  std::vector<double> total, find, front, capture, after, assign, decode;
};

void OneCycle(MonitorTools& tools, CycleMarks& marks, Image24& picture, const CaptureGeometry& g,
              DeviceStateTable& table, PaneSight& sight, CycleTimes& times) {
  const double t0 = NowUs();
  const SampleResult result = SampleMonitor(tools, g, u"R000", table, picture, sight);
  ::GdiFlush();
  const double t5 = NowUs();
  if (result.state != MonitorState::Read) {
    std::fprintf(stderr, "the sampling cycle read nothing: %s\n",
                 result.state == MonitorState::CaptureFailed ? result.error.c_str()
                                                             : "the batch monitor's grid pane is not there");
    std::exit(1);
  }
  times.total.push_back(t5 - t0);
  times.find.push_back(marks.created - t0);
  times.front.push_back(marks.sized - marks.created);
  times.capture.push_back(marks.copied - marks.sized);
  times.after.push_back(marks.assign - marks.copied);
  times.assign.push_back(marks.released - marks.assign);
  times.decode.push_back(t5 - marks.released);
}

// The pixels of the bare copy and of the cycle's picture agree, except where
// the decoding drew its red markers.
bool SamePixels(const std::uint8_t* bits, std::int32_t stride, const Image24& picture, std::int32_t width,
                std::int32_t height) {
  if (picture.Width() != width || picture.Height() != height) return false;
  for (std::int32_t y = 0; y < height; ++y) {
    const std::uint8_t* a = bits + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    const std::uint8_t* b = picture.ScanLine(y);
    for (std::int32_t x = 0; x < width; ++x, a += 3, b += 3) {
      const bool marker = b[0] == 0 && b[1] == 0 && b[2] == 255;
      if (!marker && std::memcmp(a, b, 3) != 0) return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  LARGE_INTEGER freq;
  ::QueryPerformanceFrequency(&freq);
  g_tickUs = 1e6 / static_cast<double>(freq.QuadPart);
  const int runs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  constexpr int kBlock = 1;

  CycleMarks marks;
  TimedDesktop desk(marks);
  TimedImageFacility images(marks);
  IdleTimer timer;
  MonitorTools tools{desk, images, timer, [] { return static_cast<std::uint64_t>(::GetTickCount64()); }};
  PaneSight sight;
  TimedImage picture(std::make_unique<DibImage>(), marks);
  DeviceStateTable table;
  const CaptureGeometry g;

  const MonitorLookup lookup = FindGridPane(desk);
  if (!lookup.usable) {
    std::fprintf(stderr, "the batch monitor's grid pane is not there\n");
    return 1;
  }
  const ScreenPoint corner{lookup.paneRect.Left + 1, lookup.paneRect.Top + 1};
  const bool covered = desk.WindowFromPoint(corner) != lookup.paneWnd;
  const CaptureRectangle rect = CaptureRectOf(g, lookup.paneRect.Left, lookup.paneRect.Top);

  // The floor: everything made once, only the copy in the loop.
  HDC screen = ::CreateDCW(L"DISPLAY", nullptr, nullptr, nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = rect.width;
  info.bmiHeader.biHeight = -rect.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP section = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = ::SelectObject(memory, section);

  CycleTimes cycle;
  std::vector<double> blit, dcPair, freshImage;
  for (int i = 0; i < 5; ++i) {  // warm-up, not counted
    CycleTimes scratch;
    OneCycle(tools, marks, picture, g, table, sight, scratch);
    ::BitBlt(memory, 0, 0, rect.width, rect.height, screen, rect.x, rect.y, SRCCOPY | CAPTUREBLT);
  }
  for (int done = 0; done < runs; done += kBlock) {
    for (int i = 0; i < kBlock; ++i) {
      const double t0 = NowUs();
      ::BitBlt(memory, 0, 0, rect.width, rect.height, screen, rect.x, rect.y, SRCCOPY | CAPTUREBLT);
      ::GdiFlush();
      blit.push_back(NowUs() - t0);
    }
    for (int i = 0; i < kBlock; ++i) OneCycle(tools, marks, picture, g, table, sight, cycle);
    // Two parts of the screen copy step that the floor does not pay every time:
    // a display DC made and deleted, and a fresh white image of the capture's size.
    for (int i = 0; i < kBlock; ++i) {
      const double t0 = NowUs();
      HDC dc = ::CreateDCW(L"DISPLAY", nullptr, nullptr, nullptr);
      ::DeleteDC(dc);
      const double t1 = NowUs();
      {
        std::unique_ptr<Image24> fresh = images.CreateImage();
        fresh->SetWidth(rect.width);
        fresh->SetHeight(rect.height);
      }
      const double t2 = NowUs();
      dcPair.push_back(t1 - t0);
      freshImage.push_back(t2 - t1);
    }
  }
  // A point read between two cycles (the two sample columns and the looks
  // around them) against its floor: the two columns copied from the screen DC
  // made once into one-pixel-wide DIB sections made once. Then its parts alone.
  std::vector<double> pointRead, pointBlit, lookAgain, unpainted, columnCopy;
  int pointsRead = 0;
  double pointReadCpu = 0;
  {
    std::int32_t top = 0, bottom = 0;
    bool any = false;
    for (const RowPoints& row : sight.points) {
      if (!row.sampled) continue;
      top = any ? std::min(top, row.first.y) : row.first.y;
      bottom = any ? std::max(bottom, row.first.y + 1) : row.first.y + 1;
      any = true;
    }
    const std::int32_t x1 = sight.points[0].first.x, x2 = sight.points[0].second.x, h = bottom - top;
    BITMAPINFO column = info;
    column.bmiHeader.biWidth = 1;
    column.bmiHeader.biHeight = -h;
    HDC memories[2] = {::CreateCompatibleDC(screen), ::CreateCompatibleDC(screen)};
    void* columnBits[2] = {};
    HBITMAP columns[2] = {::CreateDIBSection(memories[0], &column, DIB_RGB_COLORS, &columnBits[0], nullptr, 0),
                          ::CreateDIBSection(memories[1], &column, DIB_RGB_COLORS, &columnBits[1], nullptr, 0)};
    HGDIOBJ olds[2] = {::SelectObject(memories[0], columns[0]), ::SelectObject(memories[1], columns[1])};
    const auto clock = tools.clock;
    PointReader kept(desk, images);
    std::vector<double> updateRect, windowRect, fromPoint, above;
    for (int i = 0; i < runs; ++i) {
      ScreenRect r{};
      double u0 = NowUs();
      desk.GetUpdateRect(sight.lookup.paneWnd, r);
      double u1 = NowUs();
      desk.GetWindowRect(sight.lookup.paneWnd, r);
      double u2 = NowUs();
      desk.WindowFromPoint(sight.points[0].first);
      double u3 = NowUs();
      desk.GetWindow(sight.lookup.monitorWnd, kWindowAbove);
      double u4 = NowUs();
      updateRect.push_back(u1 - u0);
      windowRect.push_back(u2 - u1);
      fromPoint.push_back(u3 - u2);
      above.push_back(u4 - u3);
    }
    std::printf("get_update_rect_us=%.1f get_window_rect_us=%.1f window_from_point_us=%.1f get_window_us=%.1f\n",
                Median(updateRect), Median(windowRect), Median(fromPoint), Median(above));
    for (int i = 0; i < runs; ++i) {
      double t0 = NowUs();
      ::BitBlt(memories[0], 0, 0, 1, h, screen, x1, top, SRCCOPY | CAPTUREBLT);
      ::BitBlt(memories[1], 0, 0, 1, h, screen, x2, top, SRCCOPY | CAPTUREBLT);
      ::GdiFlush();
      pointBlit.push_back(NowUs() - t0);

      PaneCopy points = OrderPoints(0, sight);
      t0 = NowUs();
      TakeCopy(desk, images, clock, points, &kept);
      ::GdiFlush();
      pointRead.push_back(NowUs() - t0);
      pointsRead = static_cast<int>(std::count_if(points.reads.begin(), points.reads.end(),
                                                  [](PointRead r) { return r != PointRead::Unread; }));

      t0 = NowUs();
      const PaneView again = sight.view.LookAgain(desk, sight.lookup);
      lookAgain.push_back(NowUs() - t0);
      RowSights rows = sight.rows;
      t0 = NowUs();
      MarkUnpainted(desk, sight.lookup, sight.points, rows);
      unpainted.push_back(NowUs() - t0);
      t0 = NowUs();
      {
        std::unique_ptr<Image24> one = images.CreateImage();
        CaptureRect(desk, x1, top, 1, h, *one, nullptr);
      }
      ::GdiFlush();
      columnCopy.push_back(NowUs() - t0);
      (void)again;
    }
    // The processor time of a point read alone (the reads above looked once, then stood on what they saw).
    const auto cpuUs = [] {
      FILETIME created, exited, kernel, user;
      ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
      const auto us = [](const FILETIME& t) {
        return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10.0;
      };
      return us(kernel) + us(user);
    };
    const double c0 = cpuUs();
    for (int i = 0; i < runs * 5; ++i) {
      PaneCopy points = OrderPoints(0, sight);
      TakeCopy(desk, images, clock, points, &kept);
    }
    pointReadCpu = (cpuUs() - c0) / (runs * 5);
    for (int k = 0; k < 2; ++k) {
      ::SelectObject(memories[k], olds[k]);
      ::DeleteObject(columns[k]);
      ::DeleteDC(memories[k]);
    }
  }

  // The blit must have read the real screen: the cycle decodes from the same pixels.
  const std::int32_t stride = (rect.width * 3 + 3) & ~3;
  const bool blitSameAsCycle =
      SamePixels(static_cast<const std::uint8_t*>(bits), stride, picture, rect.width, rect.height);

  ::SelectObject(memory, old);
  ::DeleteObject(section);
  ::DeleteDC(memory);
  ::DeleteDC(screen);

  // Decoding alone: the capture grows with the scale, the work must not.
  double decode[3] = {};
  const double scales[3] = {1.0, 2.0, 4.0};
  for (int s = 0; s < 3; ++s) {
    CaptureGeometry scaled;
    scaled.scale = scales[s];
    const CaptureRectangle r = CaptureRectOf(scaled, 0, 0);
    DibImage image;
    image.SetWidth(r.width);
    image.SetHeight(r.height);
    const double pitch = RowLinePitch(scaled);
    DeviceStateTable t;
    std::vector<double> times;
    for (int i = 0; i < runs + 5; ++i) {
      const double t0 = NowUs();
      DecodeAndCompare(image, scaled, pitch, t, u"R000");
      ::GdiFlush();
      if (i >= 5) times.push_back(NowUs() - t0);
    }
    decode[s] = Median(times);
  }

  std::printf("rect=%dx%d covered=%d blit_matches=%d runs=%d\n", rect.width, rect.height, covered ? 1 : 0,
              blitSameAsCycle ? 1 : 0, runs);
  std::printf(
      "blit_us=%.1f cycle_us=%.1f find_us=%.1f front_us=%.1f capture_us=%.1f after_us=%.1f assign_us=%.1f "
      "decode_us=%.1f\n",
      Median(blit), Median(cycle.total), Median(cycle.find), Median(cycle.front), Median(cycle.capture),
      Median(cycle.after), Median(cycle.assign), Median(cycle.decode));
  std::printf("display_dc_us=%.1f fresh_image_us=%.1f\n", Median(dcPair), Median(freshImage));
  std::printf("point_read_cpu_us=%.1f ", pointReadCpu);
  std::printf("point_read_us=%.1f point_blit_us=%.1f points_read=%d look_again_us=%.1f unpainted_us=%.1f "
              "column_copy_us=%.1f\n",
              Median(pointRead), Median(pointBlit), pointsRead, Median(lookAgain), Median(unpainted),
              Median(columnCopy));
  std::printf("decode1_us=%.1f decode2_us=%.1f decode4_us=%.1f\n", decode[0], decode[1], decode[2]);
  return 0;
}
