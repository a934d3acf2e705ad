#pragma once
#include <cstdint>
#include <string>

#include "screen/image.h"

namespace veldrix {

// The controls of the main window, named as in the window's design.
enum class Control {
  Form4,
  Button1, Button3, Button4, Button5,
  SpeedButton1, SpeedButton2, SpeedButton3, SpeedButton4, SpeedButton5,
  SpeedButton6, SpeedButton7, SpeedButton8, SpeedButton9, SpeedButton10,
  Edit1, Edit2, Edit3, Edit4, Edit5, Edit7, Edit8, Edit9, Edit10, Edit11, Edit12,
  ComboBox1, Image1, GroupBox1,
};

// What the window's logic needs of its controls. The Win32 window implements
// it with real controls; tests use a headless one with plain values.
class FormView {
 public:
  virtual ~FormView() = default;
  // Caption of a button or text of an edit or of the combo box.
  virtual std::u16string Text(Control c) = 0;
  virtual void SetText(Control c, const std::u16string& text) = 0;
  virtual bool IsEnabled(Control c) = 0;
  virtual void SetEnabled(Control c, bool enabled) = 0;

  // ComboBox1 entries; index -1 is no selection. Selecting an entry makes its
  // text the box's text.
  virtual void AddComboItem(const std::u16string& text) = 0;
  virtual int ComboCount() = 0;
  virtual int ComboIndex() = 0;
  virtual void SetComboIndex(int index) = 0;

  // The bitmap of Image1; PictureChanged() after writing it repaints the control.
  virtual Image24& Picture() = 0;
  virtual void PictureChanged() = 0;

  // Timer1 (500 ms). Enabling a disabled timer starts a fresh period.
  virtual bool TimerEnabled() = 0;
  virtual void SetTimerEnabled(bool enabled) = 0;

  // Modal boxes with one OK button and the program title; they pump messages.
  virtual void ShowMessage(const std::u16string& text) = 0;    // no icon
  virtual void ShowErrorBox(const std::u16string& text) = 0;   // error icon, text shown as given

  // Window position in screen pixels (outer top-left corner).
  virtual void SetWindowPos(std::int32_t left, std::int32_t top) = 0;
  virtual void GetOuterSize(std::int32_t& width, std::int32_t& height) = 0;
  // Position the window has, or will have when restored if it is minimized.
  virtual void GetRestoredPos(std::int32_t& left, std::int32_t& top) = 0;
};

}  // namespace veldrix
