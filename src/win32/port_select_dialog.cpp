#include "win32/port_select_dialog.h"

#include <cwchar>
#include <string>

#include "win32/window_procedure.h"

namespace veldrix {

namespace {

constexpr int kPortList = 100;
// Predefined class ordinals of dialog templates; they stand in for the class names.
constexpr WORD kButtonAtom = 0x0080;
constexpr WORD kStaticAtom = 0x0082;
constexpr WORD kComboAtom = 0x0085;

// Builds a DLGTEMPLATE with its items in memory (no resource script needed).
class DialogTemplate {
 public:
  DialogTemplate(const wchar_t* caption, short cx, short cy) {
    DLGTEMPLATE head{};
    head.style = DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    head.cx = cx;
    head.cy = cy;
    Append(&head, sizeof(head));
    // The order of these fields is fixed: menu, class, caption, then the font size and face name
    // that DS_SETFONT calls for.
    Word(0);  // no menu
    Word(0);  // standard dialog class
    String(caption);
    Word(8);
    String(L"MS Shell Dlg");
  }

  void Item(WORD atom, const wchar_t* text, DWORD style, short x, short y, short cx, short cy, WORD id) {
    // An item header must start on a 4-byte boundary, and the strings before it can end off one.
    Align();
    DLGITEMTEMPLATE item{};
    item.style = style | WS_CHILD | WS_VISIBLE;
    item.x = x;
    item.y = y;
    item.cx = cx;
    item.cy = cy;
    item.id = id;
    Append(&item, sizeof(item));
    // 0xFFFF says that an ordinal follows instead of a class name.
    Word(0xFFFF);
    Word(atom);
    String(text);
    Word(0);  // no creation data
    // The count in the header is raised with each item. The address is taken afresh because an
    // append may have moved the buffer.
    reinterpret_cast<DLGTEMPLATE*>(bytes_.data())->cdit++;
  }

  // The pointer holds only while the template lives and no further item is added.
  const DLGTEMPLATE* Get() {
    Align();
    return reinterpret_cast<const DLGTEMPLATE*>(bytes_.data());
  }

 private:
  void Append(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    bytes_.insert(bytes_.end(), b, b + n);
  }
  void Word(WORD w) { Append(&w, sizeof(w)); }
  void String(const wchar_t* s) { Append(s, (std::wcslen(s) + 1) * sizeof(wchar_t)); }
  void Align() {
    while (bytes_.size() % 4) bytes_.push_back(0);
  }
  std::vector<unsigned char> bytes_;
};

// The dialog's one object: the ports it offers.
class PortDialog {
 public:
  explicit PortDialog(const std::vector<std::uint16_t>& ports) : ports_(ports) {}

  INT_PTR OnMessage(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
    switch (msg) {
      case WM_INITDIALOG: {
        HWND list = ::GetDlgItem(dlg, kPortList);
        for (std::uint16_t n : ports_) {
          const std::wstring text = L"COM" + std::to_wstring(n);
          ::SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        }
        if (!ports_.empty()) ::SendMessageW(list, CB_SETCURSEL, 0, 0);
        return TRUE;
      }
      case WM_COMMAND:
        if (LOWORD(wp) == IDOK) {
          const LRESULT sel = ::SendDlgItemMessageW(dlg, kPortList, CB_GETCURSEL, 0, 0);
          const bool chosen = sel >= 0 && static_cast<std::size_t>(sel) < ports_.size();
          ::EndDialog(dlg, chosen ? ports_[static_cast<std::size_t>(sel)] : 0);
          return TRUE;
        }
        if (LOWORD(wp) == IDCANCEL) {
          ::EndDialog(dlg, 0);
          return TRUE;
        }
        break;
      default:
        break;
    }
    return FALSE;
  }

 private:
  const std::vector<std::uint16_t>& ports_;
};

}  // namespace

std::uint16_t ShowSelectPortDialog(HWND owner, const std::vector<std::uint16_t>& ports) {
  DialogTemplate tpl(L"Select Port", 170, 84);
  tpl.Item(kStaticAtom, L"The configured serial port is not valid.", SS_LEFT, 7, 7, 156, 9, 0xFFFF);
  tpl.Item(kStaticAtom, L"Please choose another port.", SS_LEFT, 7, 18, 156, 9, 0xFFFF);
  tpl.Item(kComboAtom, L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP | WS_GROUP, 7, 33, 80, 120, kPortList);
  tpl.Item(kButtonAtom, L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 59, 62, 50, 14, IDOK);
  tpl.Item(kButtonAtom, L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 113, 62, 50, 14, IDCANCEL);
  PortDialog dialog(ports);
  const INT_PTR result =
      ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), tpl.Get(), owner,
                                DialogProcOf<PortDialog, &PortDialog::OnMessage>, reinterpret_cast<LPARAM>(&dialog));
  return result > 0 ? static_cast<std::uint16_t>(result) : 0;
}

}  // namespace veldrix
