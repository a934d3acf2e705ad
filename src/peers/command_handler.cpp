#include "peers/command_handler.h"

namespace veldrix {

const char* HealthWord(HealthReason reason) {
  switch (reason) {
    case HealthReason::Live: return "OK";
    case HealthReason::Stopped: return "STOPPED";
    case HealthReason::Pending: return "PENDING";
    case HealthReason::NoWindow: return "NOWINDOW";
    case HealthReason::Hidden: return "HIDDEN";
    case HealthReason::Minimized: return "MINIMIZED";
    case HealthReason::Capture: return "CAPTURE";
    case HealthReason::Covered: return "COVERED";
    case HealthReason::Stale: return "STALE";
  }
  return "UNKNOWN";
}

}  // namespace veldrix
