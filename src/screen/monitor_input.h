#pragma once
#include <cstdint>
#include <string>

#include "screen/desktop_platform.h"
#include "screen/monitor_lookup.h"

namespace veldrix {

// Why input meant for the monitor was not sent.
struct InputRefusal {
  enum class Reason {
    None,            // nothing refused
    OffScreen,       // the click point lies on no screen
    Covered,         // another program's window is at the click point (`window`)
    ForegroundLost,  // the monitor does not have the keyboard; `window` has it (nothing when no window has)
  };
  Reason reason = Reason::None;
  WindowName window;
  bool Refused() const { return reason != Reason::None; }
};

// Clicks at p, only when p lies on a screen and the window shown there is the
// grid pane or another window inside the monitor window. Without waiting; the
// pointer stays at p. Refused: nothing is sent and the pointer is not moved.
// The move to p, the press and the release are one input event that carries
// p itself: a pointer moved just before (a person's hand on the mouse, a
// window shown under it) cannot take the click somewhere the checks did not
// look, and no other input can come between the press and the release.
InputRefusal ClickAt(DesktopPlatform& desk, const MonitorLookup& lookup, ScreenPoint p);
// Presses and at once releases a key, only when the monitor window is the
// foreground window (that is where keys go). Refused: nothing is sent.
InputRefusal PressKey(DesktopPlatform& desk, const MonitorLookup& lookup, std::uint8_t vk);
// Types `text` into the monitor: a-z are upper-cased; only A-Z, 0-9, space and
// CR have a key of their own and are sent (press, release, 1 ms), each only
// while the monitor window is the foreground window. Every other character
// sends nothing, so no peer-supplied text can reach another key. Stops at the
// first key that is refused.
InputRefusal TypeKeys(DesktopPlatform& desk, const MonitorLookup& lookup, const std::u16string& text);

}  // namespace veldrix
