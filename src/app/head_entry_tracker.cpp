#include "app/head_entry_tracker.h"

namespace veldrix {

void HeadEntryTracker::Restart() {
  enteredInto_ = 0;
  loggedRefusal_.clear();
}

bool HeadEntryTracker::Entered(const std::u16string& head, Hwnd monitorWnd) {
  const bool changed = head != served_;
  served_ = head;
  enteredInto_ = monitorWnd;
  waiting_.clear();
  return changed;
}

bool HeadEntryTracker::NotTaken(const std::u16string& head, bool ownTry) {
  // The same head refused by a monitor that shows it: nothing changed there.
  if (!ownTry && head == served_ && waiting_.empty() && enteredInto_ != 0) return false;
  // What a refused entry left in the head cell is not known, even when the
  // head asked for is the one served.
  enteredInto_ = 0;
  retryAtMs_ = 0;
  waiting_ = head;
  return true;
}

bool HeadEntryTracker::RefusalIsNews(const std::u16string& refusal) {
  if (refusal == loggedRefusal_) return false;
  loggedRefusal_ = refusal;
  return true;
}

}  // namespace veldrix
