/*
 * Simulates a desktop in memory and answers window, screen, pointer and keyboard calls from it.
 * Windows form a tree of handles whose sibling lists run from topmost to lowest, and that order
 * decides hit tests, title searches and neighbour lookups. The platform calls write a log entry
 * before they act, so a test can check what was asked and in which order; the setters for a test
 * leave no entry. Mouse and key calls update pointer, foreground and focus first and then hand the
 * input to the behaviour and the hook. Screen copies read a separate screen image that windows do
 * not paint by themselves.
 */
#include "sim/sim_desktop.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace veldrix {

namespace {

// Screen contexts count up from here, so a deleted handle does not come back for a later context.
constexpr Hdc kFirstScreenDc = 0xDC000001;
constexpr Hmonitor kScreenMonitor = 0x10001;
const std::u16string kDefaultProgram = u"C:\\Sim\\sim.exe";
constexpr std::uint32_t kFirstProcessId = 1000;

std::string Num(std::int64_t v) { return std::to_string(v); }

// `digits` is the least width, filled with zeros: Hex(0x0D, 2) gives "0x0D".
std::string Hex(std::uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*X", digits, static_cast<unsigned>(v));
  return buf;
}

// Right and bottom edges lie outside. Of two windows spanning 0 to 100 and 100 to 200, x = 100
// belongs to the second alone.
bool Contains(const ScreenRect& r, ScreenPoint p) { return r.Left <= p.x && p.x < r.Right && r.Top <= p.y && p.y < r.Bottom; }

}  // namespace

// Turns UTF-16 into UTF-8 for the log. A surrogate without its partner is encoded by itself in the
// three-byte branch.
std::string Utf8(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Each half carries ten bits above 0x10000: D83D DE00 becomes 0x10000 + 0xF400 + 0x200 =
      // 0x1F600, written below as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      // The low half is used up here; without this step it would be encoded a second time.
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // Two bytes, five bits and six: 0xE9 becomes C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

SimDesktop::SimDesktop(std::int32_t screenWidth, std::int32_t screenHeight) {
  screen_.SetWidth(screenWidth);
  screen_.SetHeight(screenHeight);
}

// The parent is checked before a handle is taken, so a throw leaves the desktop as it was. `rect`
// is in screen coordinates for child windows too.
Hwnd SimDesktop::AddWindow(Hwnd parent, const std::u16string& title, ScreenRect rect, bool visible) {
  if (parent != 0 && windows_.count(parent) == 0) throw std::invalid_argument("no such parent window");
  const Hwnd wnd = nextHandle_++;
  Window w;
  w.parent = parent;
  w.title = title;
  w.rect = rect;
  w.visible = visible;
  windows_[wnd] = w;
  if (parent == 0) {
    // A new top-level window opens above the others, while a new child goes below its earlier
    // siblings, so the first child added stays the first child.
    topLevel_.insert(topLevel_.begin(), wnd);
  } else {
    windows_[parent].children.push_back(wnd);
  }
  return wnd;
}

// Gives the list that holds `wnd` itself, by reference, so callers can reorder it. An unknown
// handle throws, as `at` does.
std::vector<Hwnd>& SimDesktop::SiblingsOf(Hwnd wnd) {
  const Hwnd parent = windows_.at(wnd).parent;
  return parent == 0 ? topLevel_ : windows_.at(parent).children;
}

void SimDesktop::SetVisible(Hwnd wnd, bool visible) { windows_.at(wnd).visible = visible; }

void SimDesktop::SetPassedOverByPoints(Hwnd wnd, bool passed) { windows_.at(wnd).passedOver = passed; }

// Children keep their own screen rectangles; moving a parent does not carry them along.
void SimDesktop::MoveWindow(Hwnd wnd, ScreenRect rect) { windows_.at(wnd).rect = rect; }

void SimDesktop::SetClass(Hwnd wnd, const std::u16string& className) { windows_.at(wnd).className = className; }

// Process lookups read the program of the top-level window, so a path set on a child has no effect
// there.
void SimDesktop::SetProgram(Hwnd topLevel, const std::u16string& path) { windows_.at(topLevel).program = path; }

void SimDesktop::SetParent(Hwnd wnd, Hwnd parent) {
  if (parent != 0 && windows_.count(parent) == 0) throw std::invalid_argument("no such parent window");
  // The old list has to be fetched before the parent changes, because SiblingsOf finds it through
  // the parent.
  auto& siblings = SiblingsOf(wnd);
  siblings.erase(std::find(siblings.begin(), siblings.end(), wnd));
  windows_.at(wnd).parent = parent;
  auto& now = SiblingsOf(wnd);
  // In its new place the window is the topmost sibling.
  now.insert(now.begin(), wnd);
}

// Only the top-level window is raised and becomes foreground; the focus goes to `wnd` itself,
// which may be a child deep inside it. Unknown handles are ignored.
void SimDesktop::TakeForeground(Hwnd wnd) {
  if (windows_.count(wnd) == 0) return;
  const Hwnd top = TopLevelOf(wnd);
  Raise(top);
  foreground_ = top;
  focus_ = wnd;
}

void SimDesktop::Logged(std::string entry) { log_.push_back(std::move(entry)); }

void SimDesktop::CallDone() {
  // A hook may make desktop calls of its own. They are logged, but do not enter the hook again,
  // which would otherwise recurse without end.
  if (!callHook_ || inCallHook_) return;
  inCallHook_ = true;
  // Passes the latest log entry, so a call must have logged before this runs.
  callHook_(log_.back());
  inCallHook_ = false;
}

// A process id is 1000 plus the program's place in `programs_`, which only grows here, so an id
// keeps its meaning. Windows with the same path share one process: the first path asked for gets
// 1000, the next new one 1001.
std::uint32_t SimDesktop::ProcessOf(const std::u16string& program) {
  const auto at = std::find(programs_.begin(), programs_.end(), program);
  if (at != programs_.end()) return kFirstProcessId + static_cast<std::uint32_t>(at - programs_.begin());
  programs_.push_back(program);
  return kFirstProcessId + static_cast<std::uint32_t>(programs_.size() - 1);
}

void SimDesktop::Raise(Hwnd wnd) {
  auto& siblings = SiblingsOf(wnd);
  siblings.erase(std::find(siblings.begin(), siblings.end(), wnd));
  siblings.insert(siblings.begin(), wnd);
}

void SimDesktop::DestroyWindow(Hwnd wnd) {
  // A copy, since each child destroyed below removes itself from the parent's own list.
  const std::vector<Hwnd> children = windows_.at(wnd).children;
  for (Hwnd child : children) DestroyWindow(child);
  // The window leaves its sibling list while its entry still exists; SiblingsOf needs that entry
  // to find the parent.
  auto& siblings = SiblingsOf(wnd);
  siblings.erase(std::find(siblings.begin(), siblings.end(), wnd));
  windows_.erase(wnd);
  // No other window is promoted: foreground and focus stay 0 until something takes them.
  if (foreground_ == wnd) foreground_ = 0;
  if (focus_ == wnd) focus_ = 0;
}

void SimDesktop::FillScreen(ScreenRect r, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  // Clipping keeps SetPixel within the image: Left = -10 and Right = 50 paint columns 0 to 49.
  const std::int32_t x0 = std::max(r.Left, 0), x1 = std::min(r.Right, screen_.Width());
  const std::int32_t y0 = std::max(r.Top, 0), y1 = std::min(r.Bottom, screen_.Height());
  for (std::int32_t y = y0; y < y1; ++y)
    for (std::int32_t x = x0; x < x1; ++x) screen_.SetPixel(x, y, red, green, blue);
}

// Takes the first sibling from the top that holds the point, then looks among its children. A
// hidden or passed-over window takes its whole subtree out of the search, and a child is found
// only where its ancestors hold the point as well.
Hwnd SimDesktop::WindowAtIn(const std::vector<Hwnd>& siblings, ScreenPoint p) const {
  for (Hwnd wnd : siblings) {
    const Window& w = windows_.at(wnd);
    if (!w.visible || w.passedOver || !Contains(w.rect, p)) continue;
    const Hwnd inner = WindowAtIn(w.children, p);
    return inner != 0 ? inner : wnd;
  }
  return 0;
}

Hwnd SimDesktop::WindowAt(ScreenPoint p) const { return WindowAtIn(topLevel_, p); }

// A top-level window is its own answer; an unknown handle gives 0.
Hwnd SimDesktop::TopLevelOf(Hwnd wnd) const {
  auto it = windows_.find(wnd);
  if (it == windows_.end()) return 0;
  while (it->second.parent != 0) {
    wnd = it->second.parent;
    it = windows_.find(wnd);
  }
  return wnd;
}

Hwnd SimDesktop::FindWindowW(const char16_t* className, const std::u16string& title) {
  const CallEnd callEnd(*this);
  Logged("FindWindowW(" + (className ? "\"" + Utf8(className) + "\"" : std::string("null")) + ",\"" +
                 Utf8(title) + "\")");
  if (className != nullptr) return 0;  // the simulated windows have no class
  // With equal titles the topmost window wins; hidden ones count too.
  for (Hwnd wnd : topLevel_)
    if (windows_.at(wnd).title == title) return wnd;
  return 0;
}

Hwnd SimDesktop::GetWindow(Hwnd wnd, std::uint32_t relation) {
  const CallEnd callEnd(*this);
  Logged("GetWindow(" + Num(static_cast<std::int64_t>(wnd)) + "," + Num(relation) + ")");
  // As some platforms answer for the handle 0: some window, not 0.
  if (wnd == 0) return relation == kFirstChild && !topLevel_.empty() ? topLevel_.front() : 0;
  auto it = windows_.find(wnd);
  if (it == windows_.end()) return 0;
  if (relation == kFirstChild) return it->second.children.empty() ? 0 : it->second.children.front();
  if (relation == kWindowBelow || relation == kWindowAbove) {
    const auto& siblings = SiblingsOf(wnd);
    auto pos = std::find(siblings.begin(), siblings.end(), wnd);
    // The list runs from top to bottom, so "above" is the entry before. With the order 3, 2, 1 the
    // window above 2 is 3, the one below is 1, and above 3 there is none.
    if (relation == kWindowAbove) return pos == siblings.begin() ? 0 : *(pos - 1);
    return (pos + 1) == siblings.end() ? 0 : *(pos + 1);
  }
  return 0;
}

Hwnd SimDesktop::GetAncestor(Hwnd wnd, std::uint32_t flags) {
  const CallEnd callEnd(*this);
  Logged("GetAncestor(" + Num(static_cast<std::int64_t>(wnd)) + "," + Num(flags) + ")");
  if (flags != kTopLevelAncestor) return 0;
  return TopLevelOf(wnd);
}

bool SimDesktop::IsIconic(Hwnd wnd) {
  const CallEnd callEnd(*this);
  Logged("IsIconic(" + Num(static_cast<std::int64_t>(wnd)) + ")");
  const auto it = windows_.find(wnd);
  return it != windows_.end() && it->second.minimized;
}

void SimDesktop::SetMinimized(Hwnd wnd, bool minimized) {
  const auto it = windows_.find(wnd);
  if (it != windows_.end()) it->second.minimized = minimized;
}

bool SimDesktop::IsWindowVisible(Hwnd wnd) {
  const CallEnd callEnd(*this);
  Logged("IsWindowVisible(" + Num(static_cast<std::int64_t>(wnd)) + ")");
  // A window shows only if its whole chain of parents does, so one hidden ancestor is enough for
  // false. An unknown handle ends the loop at once and gives false.
  for (auto it = windows_.find(wnd); it != windows_.end(); it = windows_.find(it->second.parent)) {
    if (!it->second.visible) return false;
    if (it->second.parent == 0) return true;
  }
  return false;
}

bool SimDesktop::GetWindowRect(Hwnd wnd, ScreenRect& rect) {
  const CallEnd callEnd(*this);
  Logged("GetWindowRect(" + Num(static_cast<std::int64_t>(wnd)) + ")");
  auto it = windows_.find(wnd);
  if (it == windows_.end()) return false;
  rect = it->second.rect;
  return true;
}

bool SimDesktop::GetClientRect(Hwnd wnd, ScreenRect& rect) {
  const CallEnd callEnd(*this);
  Logged("GetClientRect(" + Num(static_cast<std::int64_t>(wnd)) + ")");
  auto it = windows_.find(wnd);
  if (it == windows_.end()) return false;
  const ScreenRect& r = it->second.rect;
  // Simulated windows have no frame: the client area is the full rectangle moved to (0, 0), which
  // is why ClientToScreen can simply add the window's left and top.
  rect = ScreenRect{0, 0, r.Right - r.Left, r.Bottom - r.Top};
  return true;
}

bool SimDesktop::ClientToScreen(Hwnd wnd, ScreenPoint& p) {
  const CallEnd callEnd(*this);
  Logged("ClientToScreen(" + Num(static_cast<std::int64_t>(wnd)) + ")");
  auto it = windows_.find(wnd);
  if (it == windows_.end()) return false;
  p = ScreenPoint{p.x + it->second.rect.Left, p.y + it->second.rect.Top};
  return true;
}

bool SimDesktop::GetUpdateRect(Hwnd wnd, ScreenRect& rect) {
  const CallEnd callEnd(*this);
  Logged("GetUpdateRect(" + Num(static_cast<std::int64_t>(wnd)) + ")");
  // Emptied first, so the caller gets an empty rectangle whenever the answer is false.
  rect = ScreenRect{};
  auto it = windows_.find(wnd);
  if (it == windows_.end()) return false;
  const ScreenRect& u = it->second.unpainted;
  if (u.Right <= u.Left || u.Bottom <= u.Top) return false;
  // Asking does not mark the area painted; it stays until SetUnpainted replaces it.
  rect = u;
  return true;
}

void SimDesktop::SetUnpainted(Hwnd wnd, ScreenRect clientRect) {
  auto it = windows_.find(wnd);
  if (it != windows_.end()) it->second.unpainted = clientRect;
}

std::int32_t SimDesktop::GetSystemMetrics(int index) {
  const CallEnd callEnd(*this);
  Logged("GetSystemMetrics(" + Num(index) + ")");
  if (index == kVirtualScreenWidth) return screen_.Width();
  if (index == kVirtualScreenHeight) return screen_.Height();
  return 0;
}

Hwnd SimDesktop::WindowFromPoint(ScreenPoint p) {
  const CallEnd callEnd(*this);
  Logged("WindowFromPoint(" + Num(p.x) + "," + Num(p.y) + ")");
  return WindowAt(p);
}

Hmonitor SimDesktop::MonitorFromPoint(ScreenPoint p, std::uint32_t flags) {
  const CallEnd callEnd(*this);
  Logged("MonitorFromPoint(" + Num(p.x) + "," + Num(p.y) + (flags != kNoDefaultMonitor ? "," + Num(flags) : "") +
         ")");
  const bool onScreen = p.x >= 0 && p.x < screen_.Width() && p.y >= 0 && p.y < screen_.Height();
  // Off the screen, only kNoDefaultMonitor gives 0; other flags fall back to the one monitor.
  return onScreen || flags != kNoDefaultMonitor ? kScreenMonitor : 0;
}

// Same answer as GetWindowTextW but without a log entry, so a test can ask without changing the
// record it checks.
std::u16string SimDesktop::TitleOf(Hwnd wnd) const {
  const auto it = windows_.find(wnd);
  return it == windows_.end() ? std::u16string() : it->second.title;
}

std::u16string SimDesktop::GetWindowTextW(Hwnd wnd) {
  const CallEnd callEnd(*this);
  Logged("GetWindowTextW(" + Num(static_cast<std::int64_t>(wnd)) + ")");
  const auto it = windows_.find(wnd);
  return it == windows_.end() ? std::u16string() : it->second.title;
}

std::u16string SimDesktop::GetClassNameW(Hwnd wnd) {
  const CallEnd callEnd(*this);
  Logged("GetClassNameW(" + Num(static_cast<std::int64_t>(wnd)) + ")");
  const auto it = windows_.find(wnd);
  return it == windows_.end() ? std::u16string() : it->second.className;
}

std::uint32_t SimDesktop::GetWindowThreadProcessId(Hwnd wnd, std::uint32_t& processId) {
  const CallEnd callEnd(*this);
  Logged("GetWindowThreadProcessId(" + Num(static_cast<std::int64_t>(wnd)) + ")");
  processId = 0;
  const Hwnd top = TopLevelOf(wnd);
  if (top == 0) return 0;
  const std::u16string& program = windows_.at(top).program;
  processId = ProcessOf(program.empty() ? kDefaultProgram : program);
  return processId + 1;  // a thread of it
}

std::u16string SimDesktop::QueryFullProcessImageNameW(std::uint32_t processId) {
  const CallEnd callEnd(*this);
  Logged("QueryFullProcessImageNameW(" + Num(processId) + ")");
  // Below 1000 the subtraction wraps to a huge number; the first comparison in the return rejects
  // those ids.
  const std::size_t i = processId - kFirstProcessId;
  return processId >= kFirstProcessId && i < programs_.size() ? programs_[i] : std::u16string();
}

bool SimDesktop::SetForegroundWindow(Hwnd wnd) {
  const CallEnd callEnd(*this);
  Logged("SetForegroundWindow(" + Num(static_cast<std::int64_t>(wnd)) + ")");
  if (windows_.count(wnd) == 0) return false;
  // The answer is chosen by the test. With YesWithoutSwitch the caller is told true while the
  // foreground stays put, which only GetForegroundWindow reveals.
  switch (foregroundAnswer_) {
    case ForegroundAnswer::Refuse: return false;
    case ForegroundAnswer::YesWithoutSwitch: return true;
    case ForegroundAnswer::Switch: break;
  }
  TakeForeground(wnd);
  return true;
}

Hwnd SimDesktop::GetForegroundWindow() {
  const CallEnd callEnd(*this);
  Logged("GetForegroundWindow()");
  return foreground_;
}

void SimDesktop::Sleep(std::uint32_t ms) {
  const CallEnd callEnd(*this);
  Logged("Sleep(" + Num(ms) + ")");
  // No real waiting; only the simulated clock moves on.
  clockMs_ += ms;
}

Hdc SimDesktop::CreateDCW(const char16_t* driver, const char16_t* device, const char16_t* port, const void* mode) {
  const CallEnd callEnd(*this);
  std::string entry = "CreateDCW(" + (driver ? "\"" + Utf8(driver) + "\"" : std::string("null"));
  if (device || port || mode) entry += ",...";
  const bool display = driver && std::u16string(driver) == u"DISPLAY" && !device && !port && !mode;
  // A planned failure is used up only by a proper display request; other arguments get 0 and leave
  // the count alone.
  if (!display || failCreateDCWs_ > 0) {
    if (display) --failCreateDCWs_;
    Logged(entry + ")=0");
    return 0;
  }
  const Hdc dc = kFirstScreenDc + static_cast<Hdc>(dcCount_);
  // The handle uses the count before the increment and the log name the count after it: 0xDC000001
  // is "dc1", 0xDC000002 is "dc2".
  liveDcs_[dc] = ++dcCount_;
  Logged(entry + ")=" + DcName(dc));
  return dc;
}

std::string SimDesktop::DcName(Hdc dc) const {
  auto it = liveDcs_.find(dc);
  if (it != liveDcs_.end()) return "dc" + Num(it->second);
  return dc == 0 ? "0" : "unknown";
}

bool SimDesktop::BitBlt(Hdc target, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, Hdc source,
                        std::int32_t sx, std::int32_t sy, std::uint32_t rop) {
  const CallEnd callEnd(*this);
  Logged("BitBlt(" + std::string(target == 0 ? "0" : "image") + "," + Num(x) + "," + Num(y) + "," + Num(w) +
                 "," + Num(h) + "," + DcName(source) + "," + Num(sx) + "," + Num(sy) + "," + Hex(rop, 8) + ")");
  // Planned failures come before the handle checks, so a call with bad handles uses one up too.
  if (failBitBlts_ > 0) {
    --failBitBlts_;
    return false;
  }
  if (target == 0 || liveDcs_.count(source) == 0) return false;
  // The target handle is the DrawingContext() of a MemoryImage.
  MemoryImage* image = MemoryImage::FromContext(target);
  // 64-bit counters keep sums such as x + i from overflowing near the 32-bit limits. Pixels
  // outside the target are skipped, while source pixels off the screen arrive black: sx = -2 with
  // w = 4 gives two black columns, then screen columns 0 and 1.
  for (std::int64_t j = 0; j < h; ++j) {
    const std::int64_t ty = y + j;
    if (ty < 0 || ty >= image->Height()) continue;
    for (std::int64_t i = 0; i < w; ++i) {
      const std::int64_t tx = x + i;
      if (tx < 0 || tx >= image->Width()) continue;
      const std::int64_t px = sx + i, py = sy + j;
      std::uint8_t r = 0, g = 0, b = 0;  // off the screen: black
      if (px >= 0 && px < screen_.Width() && py >= 0 && py < screen_.Height())
        screen_.GetPixel(static_cast<std::int32_t>(px), static_cast<std::int32_t>(py), r, g, b);
      image->SetPixel(static_cast<std::int32_t>(tx), static_cast<std::int32_t>(ty), r, g, b);
    }
  }
  return true;
}

bool SimDesktop::DeleteDC(Hdc dc) {
  const CallEnd callEnd(*this);
  // Logged before the erase, while the context still has its name; a second delete is logged as
  // "unknown" and returns false.
  Logged("DeleteDC(" + DcName(dc) + ")");
  return liveDcs_.erase(dc) > 0;
}

bool SimDesktop::GetCursorPos(ScreenPoint& p) {
  const CallEnd callEnd(*this);
  Logged("GetCursorPos()");
  p = pointer_;
  return true;
}

bool SimDesktop::SetCursorPos(std::int32_t x, std::int32_t y) {
  const CallEnd callEnd(*this);
  Logged("SetCursorPos(" + Num(x) + "," + Num(y) + ")");
  // Not clamped, so the pointer can stand off the screen, where no window is found under it.
  pointer_ = ScreenPoint{x, y};
  return true;
}

void SimDesktop::mouse_event(std::uint32_t flags, std::uint32_t dx, std::uint32_t dy, std::uint32_t data,
                             std::uintptr_t extra) {
  const CallEnd callEnd(*this);
  std::string entry = "mouse_event(" + Num(flags);
  if (dx || dy || data || extra)
    entry += "," + Num(dx) + "," + Num(dy) + "," + Num(data) + "," + Num(static_cast<std::int64_t>(extra));
  Logged(entry + ")");
  // The move comes before the buttons, so a call with both acts at the new place. On a screen 1600
  // wide, dx = 32768 lands on x = 800 and 65535 on 1599.
  if ((flags & kMouseMove) && (flags & kMouseAbsolute)) {
    // 0 to 65535 across the screen (the virtual screen is the one screen here).
    pointer_ = ScreenPoint{static_cast<std::int32_t>((std::int64_t{dx} * screen_.Width()) >> 16),
                           static_cast<std::int32_t>((std::int64_t{dy} * screen_.Height()) >> 16)};
  }
  {
    // One event: whatever the person does meanwhile comes after all of it.
    const Delivering delivering(*this);
    if (flags & kMouseLeftDown) {
      // Press goes first so that the delivered input already names the clicked window as focus.
      Press();
      Deliver(SimInput::Kind::MouseDown, 0);
    }
    if (flags & kMouseLeftUp) Deliver(SimInput::Kind::MouseUp, 0);
  }
  // Runs after the block above has ended, taking up clicks that PersonClick could only count
  // during the delivery.
  DeliverPersonClicks();
}

// With no window under the pointer, foreground and focus stay as they were; the input is still
// delivered, with 0 as the window under it.
void SimDesktop::Press() {
  const Hwnd under = WindowAt(pointer_);
  if (under == 0) return;
  const Hwnd top = TopLevelOf(under);
  Raise(top);
  foreground_ = top;
  focus_ = under;
}

// During a delivery the click is only counted, so it cannot fall between the press and release of
// one event.
void SimDesktop::PersonClick() {
  ++personClicksWaiting_;
  if (!delivering_) DeliverPersonClicks();
}

void SimDesktop::DeliverPersonClicks() {
  // A click added by a hook during this loop raises the count and is taken in a later round rather
  // than nested.
  while (personClicksWaiting_ > 0) {
    --personClicksWaiting_;
    const Delivering delivering(*this);
    Press();
    Deliver(SimInput::Kind::MouseDown, 0, true);
    Deliver(SimInput::Kind::MouseUp, 0, true);
  }
}

// Keys go to the focus window wherever the pointer is, and leave focus and foreground unchanged.
void SimDesktop::keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags, std::uintptr_t extra) {
  const CallEnd callEnd(*this);
  std::string entry = "keybd_event(" + Hex(vk, 2) + "," + Num(flags);
  if (scan || extra) entry += ",scan=" + Num(scan) + ",extra=" + Num(static_cast<std::int64_t>(extra));
  Logged(entry + ")");
  {
    const Delivering delivering(*this);
    Deliver((flags & kKeyUp) ? SimInput::Kind::KeyUp : SimInput::Kind::KeyDown, vk);
  }
  DeliverPersonClicks();
}

void SimDesktop::Deliver(SimInput::Kind kind, std::uint8_t vk, bool byPerson) {
  if (!hook_ && !behaviour_) return;
  SimInput input;
  input.kind = kind;
  input.vk = vk;
  input.byPerson = byPerson;
  input.pointer = pointer_;
  input.focus = focus_;
  // Focus and window are recorded before the behaviour runs, so the hook sees where the input went
  // even if the behaviour then moves or closes windows.
  input.underPointer = WindowAt(pointer_);
  if (behaviour_) behaviour_(input);
  if (hook_) hook_(input);
}

}  // namespace veldrix
