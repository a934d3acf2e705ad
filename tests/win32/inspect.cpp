// A test helper that looks at and drives another program's window the way a
// user or a screen reader would: list the controls, click, type.
//
//   inspect wait TITLE [MS] [CLASS]      wait until a visible top-level window has this title
//   inspect gone TITLE [MS]              wait until no window has this title
//   inspect tree TITLE [CLASS]           the window and every control, rects relative to its client area:
//                                        depth id class text visible enabled left top width height style icon name
//                                        (icon: "icon"/"noicon" for an icon control; name: the control's
//                                        selector name in VELDRIX's main window, from win32/control_ids.h)
//   inspect text TITLE SELECTOR          the control's text
//   inspect wait-text TITLE SELECTOR TEXT [MS]
//                                        wait until the control shows TEXT; prints the text it last showed
//   inspect click TITLE SELECTOR         click the centre of a control with the mouse, as a person does:
//                                        the press and the release carry the point, so a pointer that
//                                        the program itself moves meanwhile does not take them elsewhere
//   inspect type TEXT                    type the characters (keyboard events)
//   inspect key NAME                     press one key: home, end, shift+end, return, tab, space, escape,
//                                        backspace, down, delete
//   inspect close TITLE                  the title bar's close command
//   inspect focus TITLE                  make the window the foreground window
//   inspect raise TITLE                  put the window on top of the others and make it the foreground window
//   inspect minimize TITLE [MS]          the title bar's minimize command; waits until it is minimized
//   inspect show TITLE 0|1 [MS]          hide or show the window (hidden ones are found too); waits until done
//   inspect move TITLE X Y [MS]          move the window's outer top-left corner to X, Y; waits until done
//   inspect pid TITLE                    the owning process id
//   inspect items TITLE SELECTOR         the entries of a combo box, one a line
//   inspect focus-walk TITLE N           the focused control's name (or id), then after each of N Tab presses
//   inspect wait-focus TITLE SELECTOR [MS]
//                                        wait until that control has the keyboard focus (after a click on
//                                        it has landed, before keys are typed into it)
//   inspect status TITLE [PART]          the texts of the window's status bar parts, one a line (or part PART)
//   inspect wait-status TITLE PART PATTERN [MS]
//                                        wait until status bar part PART matches PATTERN (* any run, ? any one
//                                        character); prints the text it last showed
//   inspect dblclick TITLE SELECTOR      double-click the centre of a control with the mouse
//   inspect count TITLE [CLASS]          how many visible top-level windows have this title (and class)
//   inspect foreground                   the foreground window's title and class, tab-separated
//   inspect client TITLE                 the window's client area on the screen: left top width height
//   inspect restore TITLE [MS]           the title bar's restore command; waits until it is no longer minimized
//
//   inspect pointer-watch X Y MS [rest | AFTER_MS MX MY]
//                                        puts the pointer at X, Y, where a person leaves it, and looks at it
//                                        as often as it can for MS ms. Prints "ready" once it looks; then a
//                                        line "away FROM TO X Y" for each time the pointer was elsewhere than
//                                        the person's point (ms from the start: the last look that saw it with
//                                        the person, the first that saw it back; where it was first seen);
//                                        last "end X Y looks N gap_us G" (G the longest gap between looks).
//                                        With rest: while it is with the person, puts it there again every
//                                        100 ms, as a resting hand does (Wine can keep an old point for it
//                                        otherwise; a SetCursorPos can hold the watch up for some 30 ms).
//                                        With AFTER_MS: that long after the pointer first came back, the
//                                        person moves it to MX, MY, which is their point from then on.
//                                        Run on its own (not --serve), so that "ready" comes out at once.
//   inspect --serve                      one command a line on stdin (until "quit"), its arguments separated by tabs
//                                        (UTF-8); after each command's output, the line "\x1f" ID " " CODE,
//                                        where ID is the command's first argument when it begins with "#"
//                                        (dropped before the command runs) and CODE its exit code. The
//                                        scripts keep one inspector for a whole test: a Wine process start
//                                        costs more than most looks.
//
// SELECTOR: name=NAME (a control of VELDRIX's main window by its name, e.g. name=start_stop),
// text=TEXT, class=NAME[:n] (the n-th control of that class), or id=N.
// Every wait has a deadline (MS, 10000 unless given).
// Exit code 0 on success, 1 when the window or control was not found or a wait
// ran out, 2 on usage errors (an unknown name among them).
#include <windows.h>

#include <commctrl.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "win32/control_ids.h"

namespace {

constexpr DWORD kDefaultWaitMs = 10000;
// How long a message to another program's window may take. On a loaded
// machine a program's thread can be held up for seconds; a look waits for its
// answer rather than taking the silence for an empty text, and one that never
// comes makes the command fail.
constexpr UINT kAnswerMs = 20000;
bool gNoAnswer = false;

LRESULT Ask(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
  DWORD_PTR result = 0;
  if (!::SendMessageTimeoutW(wnd, msg, wp, lp, SMTO_NORMAL, kAnswerMs, &result)) {
    gNoAnswer = true;
    return 0;
  }
  return static_cast<LRESULT>(result);
}

void Out(const std::wstring& text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

std::wstring Wide(const char* ascii) { return std::wstring(ascii, ascii + std::strlen(ascii)); }

DWORD WaitMs(int argc, wchar_t** argv, int index) {
  return argc > index ? static_cast<DWORD>(std::wcstoul(argv[index], nullptr, 10)) : kDefaultWaitMs;
}

// Polls `done` every 20 ms until it holds or `ms` have passed.
template <typename Done>
bool WaitFor(DWORD ms, Done done) {
  const ULONGLONG end = ::GetTickCount64() + ms;
  for (;;) {
    if (done()) return true;
    if (::GetTickCount64() >= end) return false;
    ::Sleep(20);
  }
}

std::wstring ClassOf(HWND wnd) {
  wchar_t name[256] = {};
  ::GetClassNameW(wnd, name, 256);
  return name;
}

std::wstring TextOf(HWND wnd) {
  wchar_t text[1024] = {};
  Ask(wnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text));
  return text;
}

struct FindArgs {
  const wchar_t* title;
  const wchar_t* cls;
  HWND found;
};

BOOL CALLBACK CountTopLevel(HWND wnd, LPARAM lp) {
  auto* args = reinterpret_cast<std::pair<FindArgs*, int>*>(lp);
  if (!::IsWindowVisible(wnd)) return TRUE;
  wchar_t text[512] = {};
  ::GetWindowTextW(wnd, text, 512);
  if (std::wcscmp(text, args->first->title) != 0) return TRUE;
  if (args->first->cls && ClassOf(wnd) != args->first->cls) return TRUE;
  ++args->second;
  return TRUE;
}

BOOL CALLBACK FindTopLevel(HWND wnd, LPARAM lp) {
  auto* args = reinterpret_cast<FindArgs*>(lp);
  if (!::IsWindowVisible(wnd)) return TRUE;
  wchar_t text[512] = {};
  ::GetWindowTextW(wnd, text, 512);
  if (std::wcscmp(text, args->title) != 0) return TRUE;
  if (args->cls && ClassOf(wnd) != args->cls) return TRUE;
  args->found = wnd;
  return FALSE;
}

HWND FindTop(const wchar_t* title, const wchar_t* cls = nullptr) {
  FindArgs args{title, cls, nullptr};
  ::EnumWindows(FindTopLevel, reinterpret_cast<LPARAM>(&args));
  return args.found;
}

int CountTop(const wchar_t* title, const wchar_t* cls) {
  FindArgs args{title, cls, nullptr};
  std::pair<FindArgs*, int> counted{&args, 0};
  ::EnumWindows(CountTopLevel, reinterpret_cast<LPARAM>(&counted));
  return counted.second;
}

std::vector<HWND> Descendants(HWND top) {
  std::vector<HWND> all;
  ::EnumChildWindows(
      top,
      [](HWND wnd, LPARAM lp) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(lp)->push_back(wnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

// A control of the window itself: a child, or a child of a group box. Not the
// parts of a control (the edit inside a combo box has an id of its own).
bool IsOwnControl(HWND wnd, HWND top) {
  HWND parent = ::GetParent(wnd);
  return parent == top || (::GetParent(parent) == top && ClassOf(parent) == L"Button");
}

HWND OwnControlWithId(HWND top, int id) {
  for (HWND wnd : Descendants(top)) {
    if (IsOwnControl(wnd, top) && ::GetDlgCtrlID(wnd) == id) return wnd;
  }
  return nullptr;
}

// VELDRIX's main window: the only window whose control ids the names describe.
bool IsMainWindow(HWND top) {
  return OwnControlWithId(top, veldrix::kIdStartStop) && OwnControlWithId(top, veldrix::kIdPortChoice);
}

// The selector name of a control of the main window, or "".
std::wstring NameOf(HWND wnd, HWND top, bool mainWindow) {
  if (!mainWindow || !IsOwnControl(wnd, top)) return L"";
  const int id = ::GetDlgCtrlID(wnd);
  for (const veldrix::ControlName& c : veldrix::kControlNames) {
    if (c.id == id) return Wide(c.name);
  }
  return L"";
}

// The id that goes with a selector name, or 0 for a name the table does not have.
int IdOfName(const std::wstring& name) {
  for (const veldrix::ControlName& c : veldrix::kControlNames) {
    if (Wide(c.name) == name) return c.id;
  }
  return 0;
}

int Depth(HWND wnd, HWND top) {
  int depth = 0;
  for (HWND w = wnd; w && w != top; w = ::GetParent(w)) ++depth;
  return depth;
}

RECT ClientRelative(HWND wnd, HWND top) {
  RECT r{};
  ::GetWindowRect(wnd, &r);
  ::MapWindowPoints(HWND_DESKTOP, top, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

int Tree(const wchar_t* title, const wchar_t* cls) {
  HWND top = FindTop(title, cls);
  if (!top) return 1;
  const bool mainWindow = IsMainWindow(top);
  RECT outer{}, client{};
  ::GetWindowRect(top, &outer);
  ::GetClientRect(top, &client);
  wchar_t line[2048];
  std::swprintf(line, 2048, L"window\t%ls\t%ls\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%08lx\n", ClassOf(top).c_str(),
                TextOf(top).c_str(), outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top,
                client.right, client.bottom, static_cast<unsigned long>(::GetWindowLongPtrW(top, GWL_STYLE)));
  Out(line);
  for (HWND wnd : Descendants(top)) {
    const RECT r = ClientRelative(wnd, top);
    const auto style = static_cast<unsigned long>(::GetWindowLongPtrW(wnd, GWL_STYLE));
    // An icon control: whether it holds an icon (a message box keeps its icon
    // control also when it shows none).
    const wchar_t* icon = L"";
    if (ClassOf(wnd) == L"Static" && (style & SS_TYPEMASK) == SS_ICON) {
      icon = Ask(wnd, STM_GETICON, 0, 0) ? L"icon" : L"noicon";
    }
    std::swprintf(line, 2048, L"%d\t%d\t%ls\t%ls\t%d\t%d\t%ld\t%ld\t%ld\t%ld\t%08lx\t%ls\t%ls\n", Depth(wnd, top),
                  ::GetDlgCtrlID(wnd), ClassOf(wnd).c_str(), TextOf(wnd).c_str(), ::IsWindowVisible(wnd) ? 1 : 0,
                  ::IsWindowEnabled(wnd) ? 1 : 0, r.left, r.top, r.right - r.left, r.bottom - r.top, style, icon,
                  NameOf(wnd, top, mainWindow).c_str());
    Out(line);
  }
  return 0;
}

// The control that SELECTOR picks, or nullptr. An unknown name is a usage error.
HWND FindControl(HWND top, const std::wstring& selector, bool& badSelector) {
  badSelector = false;
  const std::vector<HWND> all = Descendants(top);
  if (selector.rfind(L"name=", 0) == 0) {
    const int id = IdOfName(selector.substr(5));
    if (id == 0) {
      badSelector = true;
      return nullptr;
    }
    return OwnControlWithId(top, id);
  }
  if (selector.rfind(L"text=", 0) == 0) {
    const std::wstring text = selector.substr(5);
    for (HWND wnd : all) {
      if (TextOf(wnd) == text) return wnd;
    }
  } else if (selector.rfind(L"class=", 0) == 0) {
    std::wstring cls = selector.substr(6);
    int nth = 0;
    const auto colon = cls.find(L':');
    if (colon != std::wstring::npos) {
      nth = std::stoi(cls.substr(colon + 1));
      cls = cls.substr(0, colon);
    }
    for (HWND wnd : all) {
      if (IsOwnControl(wnd, top) && _wcsicmp(ClassOf(wnd).c_str(), cls.c_str()) == 0 && nth-- == 0) return wnd;
    }
  } else if (selector.rfind(L"id=", 0) == 0) {
    const int id = std::stoi(selector.substr(3));
    for (HWND wnd : all) {
      if (::GetDlgCtrlID(wnd) == id) return wnd;
    }
  } else {
    badSelector = true;
  }
  return nullptr;
}

// The window TITLE and its control SELECTOR; `code` is the exit code when either is missing.
bool FindWindowAndControl(const wchar_t* title, const wchar_t* selector, HWND& top, HWND& control, int& code) {
  top = FindTop(title);
  control = nullptr;
  code = 1;
  if (!top) return false;
  bool bad = false;
  control = FindControl(top, selector, bad);
  if (bad) code = 2;
  return control != nullptr;
}

// The focused control of `top`'s thread; for the edit inside a combo box, the combo box.
HWND FocusedControl(HWND top) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(top, nullptr), &info) || !info.hwndFocus) return nullptr;
  HWND focus = info.hwndFocus;
  HWND parent = ::GetParent(focus);
  if (parent && ClassOf(parent) == L"ComboBox") focus = parent;
  return focus;
}

std::wstring FocusName(HWND top) {
  HWND focus = FocusedControl(top);
  if (!focus) return L"0";
  const std::wstring name = NameOf(focus, top, IsMainWindow(top));
  return name.empty() ? std::to_wstring(::GetDlgCtrlID(focus)) : name;
}

// The status bar of `top` (the first msctls_statusbar32 child), or nullptr.
HWND StatusBarOf(HWND top) {
  for (HWND wnd : Descendants(top)) {
    if (::GetParent(wnd) == top && _wcsicmp(ClassOf(wnd).c_str(), STATUSCLASSNAMEW) == 0) return wnd;
  }
  return nullptr;
}

// The texts of a status bar in another process. SB_GETTEXTW writes into a
// buffer that the bar's own process must be able to address, so the buffer is
// allocated there and read back; WM_GETTEXT would only give part 0.
bool StatusTexts(HWND bar, std::vector<std::wstring>& texts) {
  texts.clear();
  DWORD pid = 0;
  ::GetWindowThreadProcessId(bar, &pid);
  HANDLE process = ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
  if (!process) return false;
  constexpr SIZE_T kChars = 1024;
  void* remote = ::VirtualAllocEx(process, nullptr, kChars * sizeof(wchar_t), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  bool ok = remote != nullptr;
  DWORD_PTR parts = 0;
  if (ok) ok = ::SendMessageTimeoutW(bar, SB_GETPARTS, 0, 0, SMTO_NORMAL, kAnswerMs, &parts) != 0;
  for (DWORD_PTR i = 0; ok && i < parts; ++i) {
    DWORD_PTR length = 0;
    ok = ::SendMessageTimeoutW(bar, SB_GETTEXTLENGTHW, i, 0, SMTO_NORMAL, kAnswerMs, &length) != 0;
    if (!ok) break;
    if (LOWORD(length) >= kChars) {
      ok = false;
      break;
    }
    DWORD_PTR result = 0;
    ok = ::SendMessageTimeoutW(bar, SB_GETTEXTW, i, reinterpret_cast<LPARAM>(remote), SMTO_NORMAL, kAnswerMs,
                               &result) != 0;
    wchar_t text[kChars] = {};
    SIZE_T read = 0;
    if (ok) ok = ::ReadProcessMemory(process, remote, text, (LOWORD(result) + 1) * sizeof(wchar_t), &read) != 0;
    if (ok) texts.emplace_back(text, LOWORD(result));
  }
  if (remote) ::VirtualFreeEx(process, remote, 0, MEM_RELEASE);
  ::CloseHandle(process);
  return ok;
}

// PATTERN against TEXT: '*' matches any run of characters, '?' any one.
bool Matches(const wchar_t* pattern, const wchar_t* text) {
  if (*pattern == L'\0') return *text == L'\0';
  if (*pattern == L'*') return Matches(pattern + 1, text) || (*text && Matches(pattern, text + 1));
  if (*text == L'\0') return false;
  return (*pattern == L'?' || *pattern == *text) && Matches(pattern + 1, text + 1);
}

// Where a user would click the control: its centre, once the control is shown
// there (visible, enabled, and the window under that point), as a user waits
// to see a box or a button before clicking it. A control that never is, within
// two seconds, is clicked where it is all the same.
POINT ClickPoint(HWND control) {
  POINT centre{};
  WaitFor(2000, [&] {
    RECT r{};
    ::GetWindowRect(control, &r);
    centre = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    HWND at = ::WindowFromPoint(centre);
    return ::IsWindowVisible(control) && ::IsWindowEnabled(control) && (at == control || ::IsChild(control, at));
  });
  return centre;
}

// A press or a release of the left button at (x, y): the point goes with it,
// in 0 to 65535 across the desktop of all screens, rounded up so that it
// comes back whole.
void ButtonAt(int x, int y, DWORD button) {
  const int left = ::GetSystemMetrics(SM_XVIRTUALSCREEN), top = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int width = ::GetSystemMetrics(SM_CXVIRTUALSCREEN), height = ::GetSystemMetrics(SM_CYVIRTUALSCREEN);
  if (width <= 0 || height <= 0) return;
  const auto dx = static_cast<DWORD>((static_cast<long long>(x - left) * 65536 + width - 1) / width);
  const auto dy = static_cast<DWORD>((static_cast<long long>(y - top) * 65536 + height - 1) / height);
  ::mouse_event(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK | button, dx, dy, 0, 0);
}

// Pauses between the steps of a click or a key, as a user's hand would.
void ClickAt(int x, int y) {
  ::SetCursorPos(x, y);
  ::Sleep(30);
  ButtonAt(x, y, MOUSEEVENTF_LEFTDOWN);
  ::Sleep(30);
  ButtonAt(x, y, MOUSEEVENTF_LEFTUP);
  ::Sleep(100);
}

void PressKey(BYTE vk, bool shift = false) {
  if (shift) ::keybd_event(VK_SHIFT, 0, 0, 0);
  ::keybd_event(vk, 0, 0, 0);
  ::keybd_event(vk, 0, KEYEVENTF_KEYUP, 0);
  if (shift) ::keybd_event(VK_SHIFT, 0, KEYEVENTF_KEYUP, 0);
  ::Sleep(20);
}

int Key(const std::wstring& name) {
  struct Named {
    const wchar_t* name;
    BYTE vk;
    bool shift;
  };
  static const Named keys[] = {{L"home", VK_HOME, false},     {L"end", VK_END, false},
                               {L"shift+end", VK_END, true},  {L"shift+home", VK_HOME, true},
                               {L"return", VK_RETURN, false}, {L"tab", VK_TAB, false},
                               {L"shift+tab", VK_TAB, true},  {L"space", VK_SPACE, false},
                               {L"escape", VK_ESCAPE, false}, {L"backspace", VK_BACK, false},
                               {L"down", VK_DOWN, false},     {L"delete", VK_DELETE, false}};
  for (const Named& k : keys) {
    if (name == k.name) {
      PressKey(k.vk, k.shift);
      return 0;
    }
  }
  return 2;
}

int Type(const std::wstring& text) {
  for (wchar_t c : text) {
    const SHORT scan = ::VkKeyScanW(c);
    if (scan == -1) return 2;
    PressKey(static_cast<BYTE>(scan & 0xFF), (scan & 0x100) != 0);
  }
  return 0;
}

// The pointer as a person who leaves it somewhere sees it while another
// program clicks: every time it is elsewhere, and for how long.
int PointerWatch(int argc, wchar_t** argv) {
  POINT person{static_cast<LONG>(std::wcstol(argv[2], nullptr, 10)), static_cast<LONG>(std::wcstol(argv[3], nullptr, 10))};
  const double ms = std::wcstod(argv[4], nullptr);
  const bool moves = argc >= 8;
  const bool rests = argc == 6;
  const double afterMs = moves ? std::wcstod(argv[5], nullptr) : 0;
  const POINT moved = moves ? POINT{static_cast<LONG>(std::wcstol(argv[6], nullptr, 10)),
                                    static_cast<LONG>(std::wcstol(argv[7], nullptr, 10))}
                            : person;
  LARGE_INTEGER frequency{}, start{}, now{};
  ::QueryPerformanceFrequency(&frequency);
  auto elapsedMs = [&] {
    ::QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
  };
  ::SetCursorPos(person.x, person.y);
  // Until the pointer is seen there: a move takes a moment to arrive.
  WaitFor(2000, [&] {
    POINT p{};
    return ::GetCursorPos(&p) && p.x == person.x && p.y == person.y;
  });
  ::QueryPerformanceCounter(&start);
  Out(L"ready\n");
  double lastHome = 0, previous = 0, longestGap = 0, awayFrom = -1, firstBack = -1, lastSet = 0;
  long looks = 0;
  POINT awayAt{}, p{};
  bool moveDone = !moves;
  for (double t = 0; t < ms; t = elapsedMs()) {
    if (!::GetCursorPos(&p)) continue;
    ++looks;
    if (t - previous > longestGap) longestGap = t - previous;
    previous = t;
    const bool home = p.x == person.x && p.y == person.y;
    if (!home && awayFrom < 0) {
      awayFrom = lastHome;
      awayAt = p;
    } else if (home && awayFrom >= 0) {
      wchar_t line[128];
      std::swprintf(line, 128, L"away %.3f %.3f %ld %ld\n", awayFrom, t, awayAt.x, awayAt.y);
      Out(line);
      awayFrom = -1;
      if (firstBack < 0) firstBack = t;
    }
    if (home) lastHome = t;
    // A hand resting on the mouse: the pointer put where it is again now and
    // then, so that Wine's idea of it, which a program's move and return can
    // leave on the old point, is the person's point before the next click.
    if (rests && home && t - lastSet >= 100) {
      ::SetCursorPos(person.x, person.y);
      lastSet = t;
    }
    if (!moveDone && firstBack >= 0 && t - firstBack >= afterMs) {
      moveDone = true;
      ::SetCursorPos(moved.x, moved.y);
      person = moved;
      lastHome = t;
    }
  }
  if (awayFrom >= 0) {
    wchar_t line[128];
    std::swprintf(line, 128, L"away %.3f %.3f %ld %ld\n", awayFrom, elapsedMs(), awayAt.x, awayAt.y);
    Out(line);
  }
  ::GetCursorPos(&p);
  wchar_t line[128];
  std::swprintf(line, 128, L"end %ld %ld looks %ld gap_us %.0f\n", p.x, p.y, looks, longestGap * 1000.0);
  Out(line);
  return 0;
}

int Run(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const std::wstring cmd = argv[1];
  if (cmd == L"wait" && argc >= 3) {
    const wchar_t* cls = argc >= 5 ? argv[4] : nullptr;
    return WaitFor(WaitMs(argc, argv, 3), [&] { return FindTop(argv[2], cls) != nullptr; }) ? 0 : 1;
  }
  if (cmd == L"gone" && argc >= 3) {
    return WaitFor(WaitMs(argc, argv, 3), [&] { return !::FindWindowW(nullptr, argv[2]); }) ? 0 : 1;
  }
  if (cmd == L"tree" && argc >= 3) return Tree(argv[2], argc >= 4 ? argv[3] : nullptr);
  if ((cmd == L"text" || cmd == L"click" || cmd == L"items") && argc >= 4) {
    HWND top = nullptr, control = nullptr;
    int code = 1;
    if (!FindWindowAndControl(argv[2], argv[3], top, control, code)) return code;
    if (cmd == L"text") {
      Out(TextOf(control) + L"\n");
    } else if (cmd == L"click") {
      const POINT at = ClickPoint(control);
      ClickAt(at.x, at.y);
    } else {
      const LRESULT count = ::SendMessageW(control, CB_GETCOUNT, 0, 0);
      for (LRESULT i = 0; i < count; ++i) {
        wchar_t text[256] = {};
        if (::SendMessageW(control, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0) < 255) {
          ::SendMessageW(control, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        }
        Out(std::wstring(text) + L"\n");
      }
    }
    return 0;
  }
  if (cmd == L"wait-text" && argc >= 5) {
    std::wstring last;
    int code = 1;
    bool answered = false;
    const bool shown = WaitFor(WaitMs(argc, argv, 5), [&] {
      HWND top = nullptr, control = nullptr;
      if (!FindWindowAndControl(argv[2], argv[3], top, control, code)) return code == 2;
      gNoAnswer = false;
      const std::wstring text = TextOf(control);
      if (gNoAnswer) return false;
      answered = true;
      last = text;
      return last == argv[4];
    });
    if (code == 2) return 2;
    gNoAnswer = !answered;
    Out(last + L"\n");
    return shown ? 0 : 1;
  }
  if (cmd == L"type" && argc >= 3) return Type(argv[2]);
  if (cmd == L"key" && argc >= 3) return Key(argv[2]);
  if (cmd == L"close" && argc >= 3) {
    HWND top = FindTop(argv[2]);
    if (!top) return 1;
    ::PostMessageW(top, WM_SYSCOMMAND, SC_CLOSE, 0);
    return 0;
  }
  if (cmd == L"show" && argc >= 4) {
    HWND top = ::FindWindowW(nullptr, argv[2]);
    if (!top) return 1;
    const bool visible = std::wcscmp(argv[3], L"0") != 0;
    ::ShowWindowAsync(top, visible ? SW_SHOWNA : SW_HIDE);
    return WaitFor(WaitMs(argc, argv, 4), [&] { return (::IsWindowVisible(top) != FALSE) == visible; }) ? 0 : 1;
  }
  if (cmd == L"move" && argc >= 5) {
    HWND top = ::FindWindowW(nullptr, argv[2]);
    if (!top) return 1;
    const int x = std::stoi(argv[3]);
    const int y = std::stoi(argv[4]);
    ::SetWindowPos(top, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
    return WaitFor(WaitMs(argc, argv, 5), [&] {
             RECT r{};
             return ::GetWindowRect(top, &r) && r.left == x && r.top == y;
           })
               ? 0
               : 1;
  }
  if (cmd == L"minimize" && argc >= 3) {
    HWND top = FindTop(argv[2]);
    if (!top) return 1;
    ::PostMessageW(top, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    return WaitFor(WaitMs(argc, argv, 3), [&] { return ::IsIconic(top) != FALSE; }) ? 0 : 1;
  }
  if (cmd == L"focus" && argc >= 3) {
    HWND top = FindTop(argv[2]);
    if (!top) return 1;
    ::SetForegroundWindow(top);
    return 0;
  }
  if (cmd == L"raise" && argc >= 3) {
    HWND top = FindTop(argv[2]);
    if (!top) return 1;
    // Without a window manager the foreground window is not always the top one.
    ::SetWindowPos(top, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    ::SetForegroundWindow(top);
    return 0;
  }
  if (cmd == L"focus-walk" && argc >= 4) {
    HWND top = FindTop(argv[2]);
    if (!top) return 1;
    const int presses = std::stoi(argv[3]);
    // The focus is somewhere first (after a click, the window may still be taking it).
    WaitFor(2000, [&] { return FocusedControl(top) != nullptr; });
    std::wstring focused = FocusName(top);
    Out(focused + L"\n");
    for (int i = 0; i < presses; ++i) {
      const std::wstring before = focused;
      PressKey(VK_TAB);
      // A Tab moves the focus; a control that keeps it is reported after the deadline.
      WaitFor(2000, [&] { return (focused = FocusName(top)) != before; });
      Out(focused + L"\n");
    }
    return 0;
  }
  if (cmd == L"wait-focus" && argc >= 4) {
    HWND top = nullptr, control = nullptr;
    int code = 1;
    if (!FindWindowAndControl(argv[2], argv[3], top, control, code)) return code;
    return WaitFor(WaitMs(argc, argv, 4), [&] { return FocusedControl(top) == control; }) ? 0 : 1;
  }
  if (cmd == L"status" && argc >= 3) {
    HWND top = FindTop(argv[2]);
    HWND bar = top ? StatusBarOf(top) : nullptr;
    std::vector<std::wstring> texts;
    if (!bar || !StatusTexts(bar, texts)) return 1;
    if (argc >= 4) {
      const std::size_t part = std::wcstoul(argv[3], nullptr, 10);
      if (part >= texts.size()) return 1;
      Out(texts[part] + L"\n");
      return 0;
    }
    for (const std::wstring& text : texts) Out(text + L"\n");
    return 0;
  }
  if (cmd == L"wait-status" && argc >= 5) {
    const std::size_t part = std::wcstoul(argv[3], nullptr, 10);
    std::wstring last;
    const bool shown = WaitFor(WaitMs(argc, argv, 5), [&] {
      HWND top = FindTop(argv[2]);
      HWND bar = top ? StatusBarOf(top) : nullptr;
      std::vector<std::wstring> texts;
      if (!bar || !StatusTexts(bar, texts) || part >= texts.size()) return false;
      last = texts[part];
      return Matches(argv[4], last.c_str());
    });
    Out(last + L"\n");
    return shown ? 0 : 1;
  }
  if (cmd == L"dblclick" && argc >= 4) {
    HWND top = nullptr, control = nullptr;
    int code = 1;
    if (!FindWindowAndControl(argv[2], argv[3], top, control, code)) return code;
    const POINT at = ClickPoint(control);
    const int x = at.x, y = at.y;
    ::SetCursorPos(x, y);
    ::Sleep(30);
    // Both clicks well within the double-click time, at one spot.
    for (int i = 0; i < 2; ++i) {
      ButtonAt(x, y, MOUSEEVENTF_LEFTDOWN);
      ButtonAt(x, y, MOUSEEVENTF_LEFTUP);
    }
    ::Sleep(100);
    return 0;
  }
  if (cmd == L"count" && argc >= 3) {
    Out(std::to_wstring(CountTop(argv[2], argc >= 4 ? argv[3] : nullptr)) + L"\n");
    return 0;
  }
  if (cmd == L"foreground") {
    HWND wnd = ::GetForegroundWindow();
    if (!wnd) return 1;
    wchar_t text[512] = {};
    ::GetWindowTextW(wnd, text, 512);
    Out(std::wstring(text) + L"\t" + ClassOf(wnd) + L"\n");
    return 0;
  }
  if (cmd == L"client" && argc >= 3) {
    HWND top = FindTop(argv[2]);
    if (!top) return 1;
    RECT r{};
    ::GetClientRect(top, &r);
    POINT origin{0, 0};
    ::ClientToScreen(top, &origin);
    Out(std::to_wstring(origin.x) + L" " + std::to_wstring(origin.y) + L" " + std::to_wstring(r.right) + L" " +
        std::to_wstring(r.bottom) + L"\n");
    return 0;
  }
  if (cmd == L"restore" && argc >= 3) {
    HWND top = FindTop(argv[2]);
    if (!top) return 1;
    ::PostMessageW(top, WM_SYSCOMMAND, SC_RESTORE, 0);
    return WaitFor(WaitMs(argc, argv, 3), [&] { return !::IsIconic(top); }) ? 0 : 1;
  }
  if (cmd == L"pointer-watch" && (argc == 5 || argc == 8 || (argc == 6 && std::wcscmp(argv[5], L"rest") == 0))) {
    return PointerWatch(argc, argv);
  }
  if (cmd == L"pid" && argc >= 3) {
    HWND top = FindTop(argv[2]);
    if (!top) return 1;
    DWORD pid = 0;
    ::GetWindowThreadProcessId(top, &pid);
    Out(std::to_wstring(pid) + L"\n");
    return 0;
  }
  return 2;
}

std::wstring FromUtf8(const std::string& bytes) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring text(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), n);
  return text;
}

// Runs one command, turning a malformed number in it into a usage error.
int RunGuarded(std::vector<std::wstring>& args) {
  std::vector<wchar_t*> argv;
  for (std::wstring& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gNoAnswer = false;
  try {
    const int code = Run(static_cast<int>(args.size()), argv.data());
    if (gNoAnswer) {
      std::fputs("inspect: a window did not answer\n", stderr);
      return code == 0 ? 1 : code;
    }
    return code;
  } catch (const std::exception&) {
    return 2;
  }
}

int Serve() {
  _setmode(_fileno(stdin), _O_BINARY);
  std::string line;
  for (int c; (c = std::fgetc(stdin)) != EOF;) {
    if (c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "quit") break;
    std::vector<std::wstring> args{L"inspect"};
    std::size_t from = 0;
    for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1) {
      args.push_back(FromUtf8(line.substr(from, tab - from)));
    }
    args.push_back(FromUtf8(line.substr(from)));
    line.clear();
    std::wstring id;
    if (args.size() > 1 && !args[1].empty() && args[1][0] == L'#') {
      id = args[1].substr(1);
      args.erase(args.begin() + 1);
    }
    const int code = RunGuarded(args);
    Out(L"\x1f" + id + L" " + std::to_wstring(code) + L"\n");
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc == 2 && std::wcscmp(argv[1], L"--serve") == 0) return Serve();
  std::vector<std::wstring> args(argv, argv + argc);
  return RunGuarded(args);
}
