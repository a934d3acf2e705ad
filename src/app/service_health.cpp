#include "app/service_health.h"

#include <algorithm>

#include "text/int_text.h"

namespace veldrix {

namespace {

// The last command as the status bar shows it: printable and short.
constexpr std::size_t kShownCommand = 24;

std::u16string PortName(const ServiceHealth& h) { return u"COM" + IntToText(h.portNumber); }

std::u16string Rows(int n) { return IntToText(n) + (n == 1 ? u" row" : u" rows"); }

}  // namespace

std::uint64_t StaleAfterMs(std::uint32_t intervalMs) {
  // A cycle may wait behind a monitor action (up to about a second) and the
  // timer holds one tick at most; three intervals late is no longer that.
  return std::max<std::uint64_t>(std::uint64_t{3} * intervalMs, 2000);
}

StatusTexts DescribeStatus(const ServiceHealth& health, std::uint64_t nowMs) {
  StatusTexts texts;
  if (!health.sampling) {
    texts.monitor = u"Monitor: not sampled";
  } else if (!health.monitor && !health.headToEnter.empty()) {
    texts.monitor = u"Monitor: head device " + health.headToEnter + u" not entered yet";
  } else if (!health.monitor) {
    texts.monitor = u"Monitor: waiting for the first sample";
  } else {
    switch (*health.monitor) {
      case MonitorState::Read: {
        const std::uint64_t age = nowMs - health.lastReadMs;
        texts.monitor = (age > health.staleAfterMs ? u"Monitor: stale, read " : u"Monitor: read ") +
                        IntToText(static_cast<std::int64_t>(age)) + u" ms ago";
        if (health.broughtForwardAtMs && nowMs - *health.broughtForwardAtMs < ServiceHealth::kBroughtForwardShownMs) {
          texts.monitor += u" (was covered)";
        }
        break;
      }
      case MonitorState::Covered:
        texts.monitor = u"Monitor: " + CoverText(health.coveredRows, health.coveredBy, health.offScreenRows);
        break;
      case MonitorState::Settling: texts.monitor = u"Monitor: back in view, waiting for it to repaint"; break;
      case MonitorState::NotFound: texts.monitor = u"Monitor: not found"; break;
      case MonitorState::Hidden: texts.monitor = u"Monitor: hidden"; break;
      case MonitorState::Minimized: texts.monitor = u"Monitor: minimized"; break;
      case MonitorState::CaptureFailed: texts.monitor = u"Monitor: capture failed"; break;
    }
  }
  if (!health.inputRefused.empty()) texts.monitor += u"; input refused: " + health.inputRefused;
  switch (health.port) {
    case PortState::Stopped: texts.port = u"Port: stopped"; break;
    case PortState::None: texts.port = u"Port: none"; break;
    case PortState::Open: texts.port = u"Port: " + PortName(health) + u" open"; break;
    case PortState::OpenFailed: texts.port = u"Port: " + PortName(health) + u" open failed"; break;
    case PortState::Retrying: texts.port = u"Port: " + PortName(health) + u" gone, retrying"; break;
    case PortState::Waiting: texts.port = u"Port: " + PortName(health) + u" cannot be opened, retrying"; break;
  }
  switch (health.tcp) {
    case ServiceHealth::Tcp::Off: break;
    case ServiceHealth::Tcp::Listening:
      texts.port += u"; TCP " + health.tcpEndpoint +
                    (health.tcpClient.empty() ? u", no client" : u", client " + health.tcpClient);
      break;
    case ServiceHealth::Tcp::Failed: texts.port += u"; TCP " + health.tcpEndpoint + u" failed, retrying"; break;
  }
  if (!health.modbus.empty()) texts.port += u"; " + health.modbus;
  if (!health.mqtt.empty()) texts.port += u"; " + health.mqtt;
  texts.traffic = u"Lines: " + IntToText(static_cast<std::int64_t>(health.linesServed));
  if (!health.lastCommand.empty()) {
    std::u16string shown;
    for (char16_t c : health.lastCommand.substr(0, kShownCommand)) shown.push_back(c < u' ' ? u'?' : c);
    texts.traffic += u", last " + shown;
  }
  if (!health.lastProblem.empty()) {
    texts.traffic += u"; last problem " + health.lastProblemAt + u": " + health.lastProblem;
  }
  if (!health.settingsProblem.empty()) texts.traffic += u"; settings: " + health.settingsProblem;
  if (health.logFailed) texts.traffic += u"; log: cannot write";
  return texts;
}

SampleHealth SampleHealthOf(const ServiceHealth& health, std::uint64_t nowMs) {
  SampleHealth sample;
  if (!health.sampling) {
    sample.reason = HealthReason::Stopped;
  } else if (!health.monitor) {
    sample.reason = HealthReason::Pending;
  } else {
    switch (*health.monitor) {
      case MonitorState::Read:
        sample.ageMs = nowMs - health.lastReadMs;
        // Words that old are not the monitor as it is now, whatever read them.
        sample.live = sample.ageMs <= health.staleAfterMs;
        sample.reason = sample.live ? HealthReason::Live : HealthReason::Stale;
        break;
      case MonitorState::Covered: sample.reason = HealthReason::Covered; break;
      case MonitorState::Settling: sample.reason = HealthReason::Pending; break;
      case MonitorState::NotFound: sample.reason = HealthReason::NoWindow; break;
      case MonitorState::Hidden: sample.reason = HealthReason::Hidden; break;
      case MonitorState::Minimized: sample.reason = HealthReason::Minimized; break;
      case MonitorState::CaptureFailed: sample.reason = HealthReason::Capture; break;
    }
  }
  return sample;
}

std::u16string WindowNameText(const WindowName& name) {
  std::u16string details = name.className;
  if (!name.program.empty()) details += (details.empty() ? u"" : u", ") + name.program;
  std::u16string text = name.title.empty() ? u"a window without a title" : u"\"" + name.title + u"\"";
  if (!details.empty()) text += u" (" + details + u")";
  return text;
}

std::u16string CoverText(int coveredRows, const WindowName& coveredBy, int offScreenRows) {
  std::u16string text;
  if (coveredRows > 0) text = Rows(coveredRows) + u" covered by " + WindowNameText(coveredBy);
  if (offScreenRows > 0) text += (text.empty() ? u"" : u", ") + Rows(offScreenRows) + u" off the screen";
  return text;
}

std::u16string RefusalText(const InputRefusal& refusal) {
  switch (refusal.reason) {
    case InputRefusal::Reason::None: break;
    case InputRefusal::Reason::OffScreen: return u"the click point lies off the screen";
    case InputRefusal::Reason::Covered: return WindowNameText(refusal.window) + u" is over the click point";
    case InputRefusal::Reason::ForegroundLost:
      if (refusal.window.title.empty() && refusal.window.className.empty()) return u"no window has the keyboard";
      return u"the keyboard went to " + WindowNameText(refusal.window);
  }
  return std::u16string();
}

}  // namespace veldrix
