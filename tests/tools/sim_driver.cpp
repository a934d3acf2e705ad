// sim-driver: reaches monitor-sim the way a reader of the batch monitor does:
// FindWindowW by title, the GetWindow chain to the grid pane, a screen copy of
// the capture rectangle, SetCursorPos + mouse_event clicks and keybd_event keys.
// For the tests of monitor-sim only.
//
//   sim-driver find            -> "pane L,T visible=1 class=NAME uncovered=0|1"
//   sim-driver read            -> 32 characters 0/1, row 0 first
//   sim-driver head R100       -> click head cell, Return, type R100, Return
//   sim-driver invert 5        -> click the row of index 5, Space
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const wchar_t kTitle[] = L"\u4E00\u62EC\u30E2\u30CB\u30BF";  // 一括モニタ

// Default reader geometry at scale 1.0.
constexpr int kCaptL = 270, kCaptW = 475, kCaptH = 1188;
constexpr int kPickXOff = 454, kPickXOff0 = 220, kPickYOff = 10, kPitch = 36;

struct Pane {
  HWND top = nullptr, pane = nullptr;
  RECT rect{};
};

bool FindPane(Pane& p) {
  p.top = FindWindowW(nullptr, kTitle);
  HWND w1 = GetWindow(p.top, GW_CHILD);
  HWND w2 = GetWindow(w1, GW_HWNDNEXT);
  p.pane = GetWindow(w2, GW_CHILD);
  if (!p.pane || !IsWindowVisible(p.pane)) return false;
  GetWindowRect(p.pane, &p.rect);
  return true;
}

void Front(const Pane& p) {
  POINT corner{p.rect.left + 1, p.rect.top + 1};
  if (WindowFromPoint(corner) != p.pane) {
    SetForegroundWindow(p.top);
    Sleep(100);
  }
}

void Click(int x, int y) {
  SetCursorPos(x, y);
  mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
  mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
}

void Press(BYTE vk) {
  keybd_event(vk, 0, 0, 0);
  keybd_event(vk, 0, KEYEVENTF_KEYUP, 0);
}

std::string ReadRows(const Pane& p) {
  HDC screen = CreateDCW(L"DISPLAY", nullptr, nullptr, nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = kCaptW;
  bi.bmiHeader.biHeight = -kCaptH;  // rows from the top
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, kCaptW, kCaptH, screen, p.rect.left + kCaptL, p.rect.top, SRCCOPY | CAPTUREBLT);
  GdiFlush();
  const int stride = (kCaptW * 3 + 3) & ~3;
  std::string out;
  for (int k = 1; k <= 32; ++k) {
    const unsigned char* row = static_cast<const unsigned char*>(bits) + stride * (k * kPitch + kPickYOff);
    const unsigned char* p1 = row + 3 * kPickXOff;   // blue, green, red
    const unsigned char* p2 = row + 3 * kPickXOff0;
    const bool black1 = p1[0] == 0 && p1[1] == 0 && p1[2] == 0;
    const bool white1 = p1[0] == 255 && p1[1] == 255 && p1[2] == 255;
    const bool white2 = p2[0] == 255 && p2[1] == 255 && p2[2] == 255;
    const bool cyanish2 = p2[2] == 0 && p2[1] != 0 && p2[0] != 0;
    out += ((black1 && white2) || (white1 && cyanish2)) ? '1' : '0';
  }
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  DeleteDC(screen);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: sim-driver find|read|head DEVICE|invert INDEX\n");
    return 2;
  }
  SetProcessDPIAware();
  Pane p;
  if (!FindPane(p)) {
    std::printf("no pane\n");
    return 1;
  }
  const std::string cmd = argv[1];
  if (cmd == "find") {
    wchar_t cls[64] = L"";
    GetClassNameW(p.pane, cls, 64);
    char name[64];
    WideCharToMultiByte(CP_UTF8, 0, cls, -1, name, sizeof name, nullptr, nullptr);
    // The covered test looks one pixel in from the pane's corner.
    POINT corner{p.rect.left + 1, p.rect.top + 1};
    std::printf("pane %ld,%ld visible=1 class=%s uncovered=%d\n", p.rect.left, p.rect.top, name,
                WindowFromPoint(corner) == p.pane ? 1 : 0);
  } else if (cmd == "read") {
    std::printf("%s\n", ReadRows(p).c_str());
  } else if (cmd == "head" && argc > 2) {
    POINT saved;
    GetCursorPos(&saved);
    Front(p);
    Click(p.rect.left + kCaptL + 100, p.rect.top + kPitch + kPickYOff);
    Sleep(200);
    Press(VK_RETURN);
    if (GetForegroundWindow() != p.pane) SetForegroundWindow(p.pane);
    std::string text = argv[2];
    text += '\r';
    for (char c : text) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      Press(static_cast<BYTE>(c));
      Sleep(1);
    }
    SetCursorPos(saved.x, saved.y);
    Sleep(500);
  } else if (cmd == "invert" && argc > 2) {
    const int i = std::atoi(argv[2]);
    POINT saved;
    GetCursorPos(&saved);
    Front(p);
    Click(p.rect.left + kCaptL + kPickXOff, p.rect.top + kPitch * (i + 1) + kPickYOff);
    Sleep(100);
    Press(VK_SPACE);
    Sleep(100);
    SetCursorPos(saved.x, saved.y);
    Sleep(500);
  } else {
    std::fprintf(stderr, "unknown command %s\n", cmd.c_str());
    return 2;
  }
  return 0;
}
