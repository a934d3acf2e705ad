// A test helper that looks at and drives another program's window the way a
// user or a screen reader would: list the controls, click, type.
//
//   inspect wait TITLE [MS] [CLASS]   wait until a visible top-level window has this title
//   inspect gone TITLE [MS]           wait until no window has this title
//   inspect tree TITLE [CLASS]        the window and every control, rects relative to its client area
//                                     (depth id class text visible enabled left top width height style [icon])
//   inspect click TITLE SELECTOR      click the centre of a control: text=..., class=NAME[:n], id=N
//   inspect type TEXT                 type the characters (keyboard events)
//   inspect key NAME                  press one key: home, end, shift+end, return, tab, space, escape, backspace
//   inspect close TITLE               the title bar's close command
//   inspect focus TITLE               make the window the foreground window
//   inspect minimize TITLE            the title bar's minimize command
//   inspect show TITLE 0|1            hide or show the window (hidden ones are found too)
//   inspect move TITLE X Y            move the window's outer top-left corner to X, Y
//   inspect pid TITLE                 the owning process id
//   inspect items TITLE SELECTOR      the entries of a combo box, one a line
//   inspect focus-walk TITLE N        the focused control's id, then after each of N Tab presses
//   inspect hold N MS                 hold COMn open (exclusively) for MS milliseconds
//
// Exit code 0 on success, 1 when the window or control was not found, 2 on usage errors.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

void Out(const std::wstring& text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

std::wstring ClassOf(HWND wnd) {
  wchar_t name[256] = {};
  ::GetClassNameW(wnd, name, 256);
  return name;
}

std::wstring TextOf(HWND wnd) {
  wchar_t text[1024] = {};
  DWORD_PTR result = 0;
  ::SendMessageTimeoutW(wnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, &result);
  return text;
}

struct FindArgs {
  const wchar_t* title;
  const wchar_t* cls;
  HWND found;
};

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
      DWORD_PTR handle = 0;
      ::SendMessageTimeoutW(wnd, STM_GETICON, 0, 0, SMTO_ABORTIFHUNG, 2000, &handle);
      icon = handle ? L"icon" : L"noicon";
    }
    std::swprintf(line, 2048, L"%d\t%d\t%ls\t%ls\t%d\t%d\t%ld\t%ld\t%ld\t%ld\t%08lx\t%ls\n", Depth(wnd, top),
                  ::GetDlgCtrlID(wnd), ClassOf(wnd).c_str(), TextOf(wnd).c_str(), ::IsWindowVisible(wnd) ? 1 : 0,
                  ::IsWindowEnabled(wnd) ? 1 : 0, r.left, r.top, r.right - r.left, r.bottom - r.top, style, icon);
    Out(line);
  }
  return 0;
}

HWND FindControl(HWND top, const std::wstring& selector) {
  const std::vector<HWND> all = Descendants(top);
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
      if (::GetParent(wnd) == top || ClassOf(::GetParent(wnd)) == L"Button") {
        if (_wcsicmp(ClassOf(wnd).c_str(), cls.c_str()) == 0 && nth-- == 0) return wnd;
      }
    }
  } else if (selector.rfind(L"id=", 0) == 0) {
    const int id = std::stoi(selector.substr(3));
    for (HWND wnd : all) {
      if (::GetDlgCtrlID(wnd) == id) return wnd;
    }
  }
  return nullptr;
}

// The id of the control that has the keyboard focus in `top`'s thread; for the
// edit inside a combo box, the combo box's id. 0 when nothing has the focus.
int FocusedId(HWND top) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  if (!::GetGUIThreadInfo(::GetWindowThreadProcessId(top, nullptr), &info) || !info.hwndFocus) return 0;
  HWND focus = info.hwndFocus;
  HWND parent = ::GetParent(focus);
  if (parent && ClassOf(parent) == L"ComboBox") focus = parent;
  return ::GetDlgCtrlID(focus);
}

void ClickAt(int x, int y) {
  ::SetCursorPos(x, y);
  ::Sleep(30);
  ::mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
  ::Sleep(30);
  ::mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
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

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  if (argc < 2) return 2;
  const std::wstring cmd = argv[1];
  if (cmd == L"wait" && argc >= 3) {
    const DWORD ms = argc >= 4 ? static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)) : 20000;
    const wchar_t* cls = argc >= 5 ? argv[4] : nullptr;
    const ULONGLONG end = ::GetTickCount64() + ms;
    do {
      if (FindTop(argv[2], cls)) return 0;
      ::Sleep(50);
    } while (::GetTickCount64() < end);
    return 1;
  }
  if (cmd == L"gone" && argc >= 3) {
    const DWORD ms = argc >= 4 ? static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)) : 20000;
    const ULONGLONG end = ::GetTickCount64() + ms;
    do {
      if (!::FindWindowW(nullptr, argv[2])) return 0;
      ::Sleep(50);
    } while (::GetTickCount64() < end);
    return 1;
  }
  if (cmd == L"tree" && argc >= 3) return Tree(argv[2], argc >= 4 ? argv[3] : nullptr);
  if (cmd == L"click" && argc >= 4) {
    HWND top = FindTop(argv[2]);
    if (!top) return 1;
    HWND control = FindControl(top, argv[3]);
    if (!control) return 1;
    RECT r{};
    ::GetWindowRect(control, &r);
    ClickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    return 0;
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
    ::ShowWindowAsync(top, std::wcscmp(argv[3], L"0") == 0 ? SW_HIDE : SW_SHOWNA);
    ::Sleep(200);
    return 0;
  }
  if (cmd == L"move" && argc >= 5) {
    HWND top = ::FindWindowW(nullptr, argv[2]);
    if (!top) return 1;
    ::SetWindowPos(top, nullptr, std::stoi(argv[3]), std::stoi(argv[4]), 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
    ::Sleep(200);
    return 0;
  }
  if (cmd == L"minimize" && argc >= 3) {
    HWND top = FindTop(argv[2]);
    if (!top) return 1;
    ::PostMessageW(top, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    return 0;
  }
  if (cmd == L"focus" && argc >= 3) {
    HWND top = FindTop(argv[2]);
    if (!top) return 1;
    ::SetForegroundWindow(top);
    return 0;
  }
  if (cmd == L"items" && argc >= 4) {
    HWND top = FindTop(argv[2]);
    if (!top) return 1;
    HWND combo = FindControl(top, argv[3]);
    if (!combo) return 1;
    const LRESULT count = ::SendMessageW(combo, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      wchar_t text[256] = {};
      if (::SendMessageW(combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0) < 255) {
        ::SendMessageW(combo, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      }
      Out(std::wstring(text) + L"\n");
    }
    return 0;
  }
  if (cmd == L"hold" && argc >= 4) {
    const std::wstring name = std::wstring(L"\\\\.\\COM") + argv[2];
    HANDLE port = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) return 1;
    Out(L"holding\n");
    ::Sleep(static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
    ::CloseHandle(port);
    return 0;
  }
  if (cmd == L"focus-walk" && argc >= 4) {
    HWND top = FindTop(argv[2]);
    if (!top) return 1;
    const int presses = std::stoi(argv[3]);
    for (int i = 0; i <= presses; ++i) {
      if (i > 0) PressKey(VK_TAB);
      ::Sleep(100);
      Out(std::to_wstring(FocusedId(top)) + L"\n");
    }
    return 0;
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
