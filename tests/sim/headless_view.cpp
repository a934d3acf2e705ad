/*
 * Holds a window's state in plain members, so a test can set it and read it back without a screen.
 * Some setters do more than store: choosing a combo entry also rewrites that control's text, and
 * placing the window ends its minimized state. OpenBox records a box and runs the callback before
 * it returns.
 */
#include "sim/headless_view.h"

#include "build_info.h"

namespace veldrix {

HeadlessView::HeadlessView() {
  texts_ = {
      {Control::Form4, kProgramCaptionU16},
      {Control::Button1, u"START"},
      {Control::Button3, u"先頭デバイス"},
      {Control::Button4, u"現在値取得"},
      {Control::Button5, u"反転"},
      {Control::SpeedButton1, u"+1"},
      {Control::SpeedButton2, u"-1"},
      {Control::SpeedButton3, u"+100"},
      {Control::SpeedButton4, u"-100"},
      {Control::SpeedButton5, u"+100"},
      {Control::SpeedButton6, u"+1000"},
      {Control::SpeedButton7, u"-100"},
      {Control::SpeedButton8, u"-1000"},
      {Control::SpeedButton9, u"更新"},
      {Control::SpeedButton10, u"規定値に戻す"},
      {Control::Edit1, u"Edit1"},
      {Control::Edit2, u"Edit1"},
      {Control::Edit3, u"Edit1"},
      {Control::Edit4, u"Edit1"},
      {Control::Edit5, u"R000"},
      {Control::Edit7, u""},
      {Control::Edit8, u"Edit1"},
      {Control::Edit9, u"Edit1"},
      {Control::Edit10, u"Edit1"},
      {Control::Edit11, u"R000"},
      {Control::Edit12, u""},
      {Control::ComboBox1, u"ComboBox1"},
      {Control::Image1, u""},
      {Control::GroupBox1, u"設定"},
  };
}

std::u16string HeadlessView::Text(Control c) { return texts_[c]; }

void HeadlessView::SetText(Control c, const std::u16string& text) { texts_[c] = text; }

bool HeadlessView::IsEnabled(Control c) {
  // A control without an entry counts as enabled, so the constructor need not list any.
  auto it = enabled_.find(c);
  return it == enabled_.end() || it->second;
}

void HeadlessView::SetEnabled(Control c, bool enabled) { enabled_[c] = enabled; }

void HeadlessView::SetComboIndex(int index) {
  // As the combo box control does: the same index is no change; an index
  // that names no entry removes the selection and empties the text.
  if (index == comboIndex_) return;
  if (index >= 0 && index < ComboCount()) {
    comboIndex_ = index;
    texts_[Control::ComboBox1] = comboItems_[static_cast<std::size_t>(index)];
  } else {
    // -1 means no selection. Asking for -1 again returns early above, so a text put there by
    // SetText in the meantime stays.
    comboIndex_ = -1;
    texts_[Control::ComboBox1].clear();
  }
}

void HeadlessView::SetTimerEnabled(bool enabled) {
  // Must run before the flag is overwritten: on, on, off, on counts two starts.
  if (enabled && !timerEnabled_) ++timerStarts_;
  timerEnabled_ = enabled;
}

void HeadlessView::SetWindowPos(std::int32_t left, std::int32_t top) {
  left_ = restoredLeft_ = left;
  top_ = restoredTop_ = top;
  minimized_ = false;
}

void HeadlessView::GetOuterSize(std::int32_t& width, std::int32_t& height) {
  width = width_;
  height = height_;
}

void HeadlessView::GetRestoredPos(std::int32_t& left, std::int32_t& top) {
  left = minimized_ ? restoredLeft_ : left_;
  top = minimized_ ? restoredTop_ : top_;
}

void HeadlessView::Minimize() {
  minimized_ = true;
  // The restored pair is left alone: after SetWindowPos(100, 50) and Minimize(), GetRestoredPos
  // still gives 100, 50.
  left_ = top_ = -32000;
}

void HeadlessView::OpenBox(BoxKind kind, const std::u16string& text) {
  // Recorded before the callback runs, so the callback already finds its own box in the list.
  boxes_.push_back(Box{kind, text});
  if (onBox) {
    // Copy first: the callback may replace itself or open another box.
    const Box box = boxes_.back();
    auto callback = onBox;
    callback(box);
  }
}

}  // namespace veldrix
