// sampling_bench [RUNS]: the cost of one sampling cycle against the cost of the
// screen copy it cannot avoid, on the real desktop with the batch monitor (or
// monitor-sim) on screen.
//
//   cycle: FindGridPane + BringMonitorToFront + CaptureRect into a fresh image +
//          Assign into the picture + DecodeAndCompare, as each timer tick does;
//   blit:  one BitBlt of the same rectangle from a screen DC made once into a
//          24-bit DIB section made once: the floor of any screen reader.
// The two are run in alternating blocks so that a busy moment of the machine
// falls on both. Then the decoding alone on captures at shtScale 1, 2 and 4.
// Prints key=value figures in microseconds (medians over RUNS).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "device/state_table.h"
#include "screen/decode.h"
#include "screen/geometry.h"
#include "screen/monitor_access.h"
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

struct CycleTimes {
  std::vector<double> total, find, front, capture, assign, decode;
};

void OneCycle(Win32Desktop& desk, DibImageFacility& images, Image24& picture, const CaptureGeometry& g,
              DeviceStateTable& table, CycleTimes& times) {
  const double t0 = NowUs();
  const double pitch = RowLinePitch(g);
  const MonitorLookup lookup = FindGridPane(desk);
  if (!lookup.usable) {
    std::fprintf(stderr, "the batch monitor's grid pane is not there\n");
    std::exit(1);
  }
  const double t1 = NowUs();
  std::unique_ptr<Image24> capture = images.CreateImage();
  BringMonitorToFront(desk, lookup);
  const double t2 = NowUs();
  const CaptureRectangle rect = CaptureRectOf(g, lookup.paneRect.Left, lookup.paneRect.Top);
  CaptureRect(desk, rect.x, rect.y, rect.width, rect.height, *capture);
  const double t3 = NowUs();
  picture.Assign(*capture);
  capture.reset();
  const double t4 = NowUs();
  DecodeAndCompare(picture, g, pitch, table, u"R000");
  ::GdiFlush();
  const double t5 = NowUs();
  times.total.push_back(t5 - t0);
  times.find.push_back(t1 - t0);
  times.front.push_back(t2 - t1);
  times.capture.push_back(t3 - t2);
  times.assign.push_back(t4 - t3);
  times.decode.push_back(t5 - t4);
}

}  // namespace

int main(int argc, char** argv) {
  LARGE_INTEGER freq;
  ::QueryPerformanceFrequency(&freq);
  g_tickUs = 1e6 / static_cast<double>(freq.QuadPart);
  const int runs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
  constexpr int kBlock = 10;

  Win32Desktop desk;
  DibImageFacility images;
  DibImage picture;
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
    OneCycle(desk, images, picture, g, table, scratch);
    ::BitBlt(memory, 0, 0, rect.width, rect.height, screen, rect.x, rect.y, SRCCOPY | CAPTUREBLT);
  }
  for (int done = 0; done < runs; done += kBlock) {
    for (int i = 0; i < kBlock; ++i) {
      const double t0 = NowUs();
      ::BitBlt(memory, 0, 0, rect.width, rect.height, screen, rect.x, rect.y, SRCCOPY | CAPTUREBLT);
      ::GdiFlush();
      blit.push_back(NowUs() - t0);
    }
    for (int i = 0; i < kBlock; ++i) OneCycle(desk, images, picture, g, table, cycle);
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
  // The blit must have read the real screen: the cycle decodes from the same pixels.
  const std::uint8_t* px = static_cast<const std::uint8_t*>(bits);
  const bool blitSameAsCycle =
      picture.Width() == rect.width && picture.Height() == rect.height &&
      std::memcmp(px, picture.ScanLine(0), static_cast<std::size_t>(rect.width) * 3) == 0;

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
  std::printf("blit_us=%.1f cycle_us=%.1f find_us=%.1f front_us=%.1f capture_us=%.1f assign_us=%.1f decode_us=%.1f\n",
              Median(blit), Median(cycle.total), Median(cycle.find), Median(cycle.front), Median(cycle.capture),
              Median(cycle.assign), Median(cycle.decode));
  std::printf("display_dc_us=%.1f fresh_image_us=%.1f\n", Median(dcPair), Median(freshImage));
  std::printf("decode1_us=%.1f decode2_us=%.1f decode4_us=%.1f\n", decode[0], decode[1], decode[2]);
  return 0;
}
