#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/form_view.h"
#include "screen/image.h"

namespace veldrix {

// The main window's controls as plain values, starting from the window's
// design texts. Message boxes are recorded; `onBox` runs while a box is "open",
// which is where a test dispatches the events a modal loop would.
class HeadlessView : public FormView {
 public:
  enum class BoxKind { Message, Error };
  struct Box {
    BoxKind kind;
    std::u16string text;
  };

  HeadlessView();

  // --- FormView ---
  std::u16string Text(Control c) override;
  void SetText(Control c, const std::u16string& text) override;
  bool IsEnabled(Control c) override;
  void SetEnabled(Control c, bool enabled) override;
  void AddComboItem(const std::u16string& text) override { comboItems_.push_back(text); }
  int ComboCount() override { return static_cast<int>(comboItems_.size()); }
  int ComboIndex() override { return comboIndex_; }
  void SetComboIndex(int index) override;
  Image24& Picture() override { return picture_; }
  void PictureChanged() override { ++repaints_; }
  bool TimerEnabled() override { return timerEnabled_; }
  void SetTimerEnabled(bool enabled) override;
  void ShowMessage(const std::u16string& text) override { OpenBox(BoxKind::Message, text); }
  void ShowErrorBox(const std::u16string& text) override { OpenBox(BoxKind::Error, text); }
  void SetWindowPos(std::int32_t left, std::int32_t top) override;
  void GetOuterSize(std::int32_t& width, std::int32_t& height) override;
  void GetRestoredPos(std::int32_t& left, std::int32_t& top) override;

  // --- test side ---
  const std::vector<std::u16string>& ComboItems() const { return comboItems_; }
  MemoryImage& PictureImage() { return picture_; }
  int Repaints() const { return repaints_; }
  // How often the timer went from off to on (each starts a fresh period).
  int TimerStarts() const { return timerStarts_; }
  const std::vector<Box>& Boxes() const { return boxes_; }
  std::function<void(const Box&)> onBox;

  std::int32_t Left() const { return left_; }
  std::int32_t Top() const { return top_; }
  void SetOuterSize(std::int32_t width, std::int32_t height) { width_ = width; height_ = height; }
  // Minimized: the window sits off-screen, the restored position is kept.
  void Minimize();

 private:
  void OpenBox(BoxKind kind, const std::u16string& text);

  std::map<Control, std::u16string> texts_;
  std::map<Control, bool> enabled_;
  std::vector<std::u16string> comboItems_;
  int comboIndex_ = -1;
  MemoryImage picture_;
  int repaints_ = 0;
  bool timerEnabled_ = false;
  int timerStarts_ = 0;
  std::vector<Box> boxes_;
  std::int32_t left_ = 0, top_ = 0;
  std::int32_t restoredLeft_ = 0, restoredTop_ = 0;
  bool minimized_ = false;
  // Client 440 x 552 with a sizeable frame and a title bar at 96 DPI.
  std::int32_t width_ = 456, height_ = 591;
};

}  // namespace veldrix
