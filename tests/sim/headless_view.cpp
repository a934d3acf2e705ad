#include "sim/headless_view.h"

namespace veldrix {

void HeadlessView::SelectPortEntry(int index) {
  // As the combo box control does: the same index is no change; an index
  // that names no entry removes the selection and empties the text.
  if (index == selectedPort_) return;
  if (index >= 0 && index < PortEntryCount()) {
    selectedPort_ = index;
    portText = portEntries_[static_cast<std::size_t>(index)];
  } else {
    selectedPort_ = -1;
    portText.clear();
  }
}

std::uint16_t HeadlessView::AskForPort(const std::vector<std::uint16_t>& ports) {
  portDialogs.push_back(ports);
  return portDialogAnswer;
}

void HeadlessView::ShowChange(const std::u16string& device, const std::u16string& state) {
  changedDevice = device;
  changedState = state;
}

void HeadlessView::PictureChanged() {
  ++repaints_;
  Note("picture changed");
}

void HeadlessView::MoveWindowTo(WindowPoint position) {
  position_ = restored_ = position;
  minimized_ = false;
}

void HeadlessView::Minimize() {
  minimized_ = true;
  position_ = WindowPoint{-32000, -32000};
}

void HeadlessView::Start() {
  if (timerRunning_) return;
  timerRunning_ = true;
  ++timerStarts_;
  Note("timer started");
}

void HeadlessView::Stop() {
  if (!timerRunning_) return;
  timerRunning_ = false;
  Note("timer stopped");
}

void HeadlessView::OpenBox(BoxKind kind, const std::u16string& text) {
  boxes_.push_back(Box{kind, text});
  if (onBox) {
    // Copy first: the callback may replace itself or open another box.
    const Box box = boxes_.back();
    auto callback = onBox;
    callback(box);
  }
}

}  // namespace veldrix
