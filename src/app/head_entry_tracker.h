#pragma once
#include <cstdint>
#include <string>

#include "screen/desktop_platform.h"

namespace veldrix {

// What the monitor was told of the head device: the head it took last (the
// head VELDRIX serves: READ's head field, the head of every row clicked), into
// which monitor window, a head it did not take that waits to be entered, and
// when VELDRIX tries its own entry again. No I/O; the window's logic asks it
// and tells it each entry's outcome.
class HeadEntryTracker {
 public:
  // How often VELDRIX's own entry is tried again after the monitor refused it.
  static constexpr std::uint32_t kRetryMs = 2000;

  explicit HeadEntryTracker(std::u16string head) : served_(std::move(head)) {}

  // The head the monitor took last.
  const std::u16string& Served() const { return served_; }
  // A head the monitor did not take, entered as soon as it can; "" for none.
  const std::u16string& Waiting() const { return waiting_; }
  // Whether `monitorWnd` shows the head served: the window it was entered into
  // (one opened anew shows its own head).
  bool ShownBy(Hwnd monitorWnd) const { return monitorWnd != 0 && monitorWnd == enteredInto_; }
  // The head served is shown by `monitorWnd` and no other waits.
  bool Settled(Hwnd monitorWnd) const { return waiting_.empty() && ShownBy(monitorWnd); }
  // Whether it was ever entered into a monitor window since START.
  bool EverEntered() const { return enteredInto_ != 0; }
  // What VELDRIX enters by itself into a monitor that does not show it.
  const std::u16string& ToEnterAgain() const { return waiting_.empty() ? served_ : waiting_; }
  // Whether VELDRIX's own entry may be tried at `nowMs`.
  bool MayTryAt(std::uint64_t nowMs) const { return nowMs >= retryAtMs_; }

  // START: the monitor window is not known to show anything yet.
  void Restart();
  // The monitor took `head` in `monitorWnd`. True when the head changed (the
  // states of the old device window say nothing of the new one).
  bool Entered(const std::u16string& head, Hwnd monitorWnd);
  // An entry of `head` that did not go through. When it is another head than
  // the one served, or any head waits already, or VELDRIX's own try failed,
  // or no monitor window was ever entered, the monitor's head is not known:
  // `head` waits and nothing is read until it is entered. True when it did.
  bool NotTaken(const std::u16string& head, bool ownTry);
  // VELDRIX's own try failed: the next one in kRetryMs.
  void TryAgainAfter(std::uint64_t nowMs) { retryAtMs_ = nowMs + kRetryMs; }
  // A refusal of VELDRIX's own try is logged only when it is not the last one logged.
  bool RefusalIsNews(const std::u16string& refusal);

 private:
  std::u16string served_;
  std::u16string waiting_;
  Hwnd enteredInto_ = 0;
  std::uint64_t retryAtMs_ = 0;
  std::u16string loggedRefusal_;
};

}  // namespace veldrix
