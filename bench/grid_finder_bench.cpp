// grid_finder_bench [RUNS]: how long finding the capture geometry takes on a
// copy of the grid pane, portable code only (it runs natively or under Wine).
//
//   pane_475:   a 475 x 1188 copy (the default capture's size), rows 36 px apart;
//   pane_800:   monitor-sim's whole pane, 800 x 1188;
//   pane_150:   the same at 150 %, 1200 x 1782 (rows 54 px apart).
// Each pane shows a few relays ON and a selected row, with rules and text.
// Prints key=value figures in microseconds (median and slowest over RUNS), and
// fails when a pane is not found, so a figure always measures a full finding.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "screen/grid_finder.h"
#include "sim/grid_painter.h"

namespace {

using namespace veldrix;

struct Figure {
  double medianUs = 0, slowestUs = 0;
};

bool Measure(const MemoryImage& pane, int runs, Figure& out) {
  std::vector<double> us;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const GridFinding f = FindGridGeometry(pane, CaptureGeometry{});
    const auto t1 = std::chrono::steady_clock::now();
    if (!f.found) {
      std::fprintf(stderr, "not found: %s\n", f.why.c_str());
      return false;
    }
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(us.begin(), us.end());
  out.medianUs = us[us.size() / 2];
  out.slowestUs = us.back();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  PaneRows on{};
  for (int i : {0, 3, 15, 16, 31}) on[static_cast<std::size_t>(i)] = 1;

  GridPaneLayout narrow;  // every column inside 475 px
  narrow.width = 475;
  narrow.number = {0, 40};
  narrow.address = {40, 200};
  narrow.stateCell = {200, 280};
  narrow.onOffText = {280, 380};
  narrow.lamp = {380, 460};
  GridPaneLayout wide;
  GridPaneLayout scaled;
  scaled.scale = 1.5;

  const struct {
    const char* name;
    GridPaneLayout layout;
  } panes[] = {{"pane_475", narrow}, {"pane_800", wide}, {"pane_150", scaled}};
  for (const auto& p : panes) {
    MemoryImage pane;
    PaintGridPane(pane, p.layout, on, 5);
    Figure f;
    if (!Measure(pane, runs, f)) return 1;
    std::printf("%s_%dx%d_median_us=%.0f\n%s_slowest_us=%.0f\n", p.name, static_cast<int>(pane.Width()),
                static_cast<int>(pane.Height()), f.medianUs, p.name, f.slowestUs);
  }
  return 0;
}
