/*
 * While started, either the listener listens or its retry timer ticks; Start, OnRetryTimer and
 * OnFailed keep it so, and Stop ends both.
 */
#include "app/kept_listening.h"

namespace veldrix {

bool KeptListening::Start(const TcpEndpoint& endpoint) {
  if (running_) Stop();
  endpoint_ = endpoint;
  running_ = true;
  if (TryListen()) return true;
  listener_.StartRetryTimer(kRetryMs);
  return false;
}

void KeptListening::Stop() {
  running_ = false;
  listening_ = false;
  listener_.StopRetryTimer();
  listener_.Close();
}

bool KeptListening::OnRetryTimer() {
  // A tick that comes after Stop or while already listening only stops the timer and reports no
  // change.
  if (!running_ || listening_) {
    listener_.StopRetryTimer();
    return false;
  }
  if (!TryListen()) return false;
  listener_.StopRetryTimer();
  return true;
}

void KeptListening::OnFailed() {
  listening_ = false;
  if (running_) listener_.StartRetryTimer(kRetryMs);
}

bool KeptListening::TryListen() {
  lastTry_ = listener_.Listen(endpoint_.address, endpoint_.port);
  listening_ = lastTry_.Ok();
  return listening_;
}

}  // namespace veldrix
