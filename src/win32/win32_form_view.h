#pragma once
#include <windows.h>

#include <array>
#include <cstdint>
#include <string>

#include "app/form4.h"
#include "app/form_view.h"
#include "win32/dib_image.h"

namespace veldrix {

constexpr wchar_t kMainCaption[] = L"VELDRIX Ver.2019.04.07";

// The main window with its real Win32 controls. Its window procedure only
// routes events to the TForm4 handlers; all behaviour lives there.
class Win32FormView : public FormView {
 public:
  Win32FormView(HINSTANCE instance, std::u16string programTitle);
  ~Win32FormView() override;
  Win32FormView(const Win32FormView&) = delete;
  Win32FormView& operator=(const Win32FormView&) = delete;

  // Builds the window and every control, hidden, at the DPI of the monitor it
  // is created on. Throws when the window cannot be created.
  void Create();
  void SetForm(TForm4* form) { form_ = form; }
  void Show(int showCommand);
  HWND Handle() const { return wnd_; }

  // --- FormView ---
  std::u16string Text(Control c) override;
  void SetText(Control c, const std::u16string& text) override;
  bool IsEnabled(Control c) override;
  void SetEnabled(Control c, bool enabled) override;
  void AddComboItem(const std::u16string& text) override;
  int ComboCount() override;
  int ComboIndex() override;
  void SetComboIndex(int index) override;
  Image24& Picture() override { return picture_; }
  void PictureChanged() override;
  bool TimerEnabled() override { return timerEnabled_; }
  void SetTimerEnabled(bool enabled) override;
  void ShowMessage(const std::u16string& text) override;
  void ShowErrorBox(const std::u16string& text) override;
  void SetWindowPos(std::int32_t left, std::int32_t top) override;
  void GetOuterSize(std::int32_t& width, std::int32_t& height) override;
  void GetRestoredPos(std::int32_t& left, std::int32_t& top) override;

 private:
  static constexpr int kControlCount = static_cast<int>(Control::GroupBox1) + 1;

  static LRESULT CALLBACK WindowProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
  static LRESULT CALLBACK PictureProc(HWND wnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT OnMessage(UINT msg, WPARAM wp, LPARAM lp);
  void PaintPicture(HWND wnd);
  void CreateControls();
  void Layout(UINT dpi);
  void SetClientSize(UINT dpi);
  HWND Window(Control c) const { return controls_[static_cast<int>(c)]; }
  HWND MessageBoxOwner() const;
  void Dispatch(const std::function<void()>& handler);

  HINSTANCE instance_;
  std::u16string programTitle_;
  HWND wnd_ = nullptr;
  TForm4* form_ = nullptr;
  std::array<HWND, kControlCount> controls_{};
  std::array<HWND, 7> labels_{};
  HFONT font_ = nullptr;
  HFONT bigFont_ = nullptr;
  UINT dpi_ = 96;
  DibImage picture_;
  bool timerEnabled_ = false;
  bool destroying_ = false;
  HWND lastFocus_ = nullptr;
};

}  // namespace veldrix
