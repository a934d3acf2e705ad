// pointer_watch X Y SECONDS: the X server's pointer as the person at the
// screen has it. Puts the pointer at X, Y (where the person leaves it), prints
// "ready" once it is seen there, then asks the X server where the pointer is,
// back to back, for SECONDS (or until SIGTERM), and prints a line
//   away FROM TO X Y
// for every time it was elsewhere: milliseconds from the start, from the last
// look that saw it at X, Y to the first that saw it back (so at most one gap
// between looks too long at each end), and where it was first seen. Last:
//   end X Y looks N gap_us G
// with G the longest gap between two looks.
//
// This is the pointer itself, the one the person moves and clicks with. Under
// Wine, GetCursorPos in another program can go on answering an old point for
// up to 100 ms after a program has moved the pointer and put it back (Wine's
// X11 driver takes that program's move from the X events again), which says
// nothing of where the pointer is.
#include <X11/Xlib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

volatile std::sig_atomic_t gStop = 0;
void Stop(int) { gStop = 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: pointer_watch X Y SECONDS\n");
    return 2;
  }
  const int px = std::atoi(argv[1]), py = std::atoi(argv[2]);
  const double seconds = std::atof(argv[3]);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "pointer_watch: no X display\n");
    return 1;
  }
  std::signal(SIGTERM, Stop);
  const Window root = DefaultRootWindow(display);
  auto where = [&](int& x, int& y) {
    Window r, child;
    int wx, wy;
    unsigned mask;
    return XQueryPointer(display, root, &r, &child, &x, &y, &wx, &wy, &mask) != 0;
  };
  XWarpPointer(display, None, root, 0, 0, 0, 0, px, py);
  XSync(display, False);
  int x = 0, y = 0;
  if (!where(x, y) || x != px || y != py) {
    std::fprintf(stderr, "pointer_watch: the pointer did not go to %d,%d\n", px, py);
    return 1;
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  auto elapsedMs = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
  std::printf("ready\n");
  std::fflush(stdout);
  double lastHome = 0, previous = 0, longestGap = 0, awayFrom = -1;
  int awayX = 0, awayY = 0;
  long looks = 0;
  for (double t = 0; !gStop && t < seconds * 1000; t = elapsedMs()) {
    if (!where(x, y)) break;
    ++looks;
    if (t - previous > longestGap) longestGap = t - previous;
    previous = t;
    const bool home = x == px && y == py;
    if (!home && awayFrom < 0) {
      awayFrom = lastHome;
      awayX = x;
      awayY = y;
    } else if (home && awayFrom >= 0) {
      std::printf("away %.3f %.3f %d %d\n", awayFrom, t, awayX, awayY);
      std::fflush(stdout);
      awayFrom = -1;
    }
    if (home) lastHome = t;
  }
  if (awayFrom >= 0) std::printf("away %.3f %.3f %d %d\n", awayFrom, elapsedMs(), awayX, awayY);
  std::printf("end %d %d looks %ld gap_us %.0f\n", x, y, looks, longestGap * 1000.0);
  XCloseDisplay(display);
  return 0;
}
