/*
 * Keeps a form's state in memory so that code written against FormView runs without a window.
 * Setters store what the matching getters return, and several calls also leave a trace: write
 * counts per control, a picture change count, a message list and journal lines. A test acts
 * through the interface and then inspects those traces.
 */
#pragma once
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/form_view.h"
#include "screen/image.h"

namespace veldrix {

// A minimal FormView for the monitor actions: plain texts, a MemoryImage as
// the picture and a timer flag. Timer switches and picture repaints are also
// written to `journal` (when set), so a test can see them among the desktop's
// calls: "Timer1.Enabled=false", "Timer1.Enabled=true", "Image1 changed".
class TestView : public FormView {
 public:
  // Runs inside the call, after the field has changed, so a callback that queries the view sees
  // the new value.
  std::function<void(const std::string&)> journal;

  std::u16string Text(Control c) override { return texts_[c]; }
  void SetText(Control c, const std::u16string& text) override {
    texts_[c] = text;
    ++textWrites_[c];
  }
  bool IsEnabled(Control c) override { return disabled_.count(c) == 0; }
  void SetEnabled(Control c, bool enabled) override {
    if (enabled) disabled_.erase(c); else disabled_[c] = true;
  }
  void AddComboItem(const std::u16string& text) override { combo_.push_back(text); }
  int ComboCount() override { return static_cast<int>(combo_.size()); }
  int ComboIndex() override { return comboIndex_; }
  void SetComboIndex(int index) override {
    comboIndex_ = index;
    // The index is stored even when out of range, but the text follows only a valid one: with 3
    // items, 2 shows the last, while -1 or 3 leaves the text alone. This does not count as a text
    // write.
    if (index >= 0 && index < ComboCount()) texts_[Control::ComboBox1] = combo_[static_cast<std::size_t>(index)];
  }
  Image24& Picture() override { return picture_; }
  void PictureChanged() override {
    ++pictureChanges_;
    if (journal) journal("Image1 changed");
  }
  bool TimerEnabled() override { return timer_; }
  void SetTimerEnabled(bool enabled) override {
    timer_ = enabled;
    if (journal) journal(enabled ? "Timer1.Enabled=true" : "Timer1.Enabled=false");
  }
  void ShowMessage(const std::u16string& text) override { messages_.push_back(text); }
  // Error boxes share the list with plain messages, in call order, so a test cannot tell them
  // apart.
  void ShowErrorBox(const std::u16string& text) override { messages_.push_back(text); }
  void SetWindowPos(std::int32_t left, std::int32_t top) override {
    left_ = left;
    top_ = top;
  }
  void GetOuterSize(std::int32_t& width, std::int32_t& height) override {
    width = 640;
    height = 480;
  }
  void GetRestoredPos(std::int32_t& left, std::int32_t& top) override {
    left = left_;
    top = top_;
  }

  // Test access.
  MemoryImage& PictureImage() { return picture_; }
  int PictureChanges() const { return pictureChanges_; }
  int TextWrites(Control c) const {
    // Uses find because operator[] would insert an entry, which a const method cannot do.
    auto it = textWrites_.find(c);
    return it == textWrites_.end() ? 0 : it->second;
  }
  const std::vector<std::u16string>& Messages() const { return messages_; }

 private:
  std::map<Control, std::u16string> texts_;
  std::map<Control, int> textWrites_;
  // Presence of the key means disabled; the stored bool is not read, and a control never touched
  // counts as enabled.
  std::map<Control, bool> disabled_;
  std::vector<std::u16string> combo_;
  int comboIndex_ = -1;
  MemoryImage picture_;
  int pictureChanges_ = 0;
  bool timer_ = false;
  std::vector<std::u16string> messages_;
  std::int32_t left_ = 0, top_ = 0;
};

}  // namespace veldrix
