/*
 * Turns the service's state record into the texts of the status bar and into the sample health
 * that STAT answers. Most texts are built as UserText, which carries a text id and its arguments,
 * so the language is chosen only when In(texts) is called. DescribeStatus puts the three status
 * bar parts together from MonitorStatus, a port text built in place and TrafficStatus. Window
 * names, covered rows and refused input have their own builders, each with a variant that returns
 * the finished string. Nothing is kept between calls: the result depends on the arguments alone,
 * the time included.
 */
#include "app/service_health.h"

#include <algorithm>

#include "text/int_text.h"

namespace veldrix {

namespace {

// The last command as the status bar shows it: printable and short.
constexpr std::size_t kShownCommand = 24;

std::u16string PortName(const ServiceHealth& h) { return u"COM" + IntToText(h.portNumber); }

UserText Rows(int n) { return n == 1 ? UserText(TextId::OneRow) : UserText(TextId::Rows, {IntToText(n)}); }

UserText Count(std::uint64_t n) { return IntToText(static_cast<std::int64_t>(n)); }

}  // namespace

// The factor is 64 bits wide, so a large interval can't overflow the product. An interval of 500
// ms gives 1500 and is raised to 2000; one of 1000 ms gives 3000.
std::uint64_t StaleAfterMs(std::uint32_t intervalMs) {
  // A cycle may wait behind a monitor action (up to about a second) and the
  // timer holds one tick at most; three intervals late is no longer that.
  return std::max<std::uint64_t>(std::uint64_t{3} * intervalMs, 2000);
}

// The order of the tests matters: a stopped service hides everything else, and a head still to be
// entered is named only while there is no finding.
UserText MonitorStatus(const ServiceHealth& health, std::uint64_t nowMs) {
  UserText monitor;
  if (!health.sampling) {
    monitor = TextId::MonitorNotSampled;
  } else if (!health.monitor && !health.headToEnter.empty()) {
    monitor = UserText(TextId::MonitorHeadNotEntered, {health.headToEnter});
  } else if (!health.monitor) {
    monitor = TextId::MonitorWaitingForSample;
  } else {
    switch (*health.monitor) {
      case MonitorState::Read: {
        // Unsigned subtraction: nowMs must come from the same clock as lastReadMs and not lie
        // before it, or the age wraps to a huge number and reads as stale.
        const std::uint64_t age = nowMs - health.lastReadMs;
        monitor = UserText(age > health.staleAfterMs ? TextId::MonitorStale : TextId::MonitorRead, {Count(age)});
        // The notice wraps the read or stale text instead of replacing it. It shows at 4999 ms and
        // is gone at 5000.
        if (health.broughtForwardAtMs && nowMs - *health.broughtForwardAtMs < ServiceHealth::kBroughtForwardShownMs) {
          monitor = UserText(TextId::MonitorWasCovered, {monitor});
        }
        break;
      }
      case MonitorState::Covered:
        monitor = UserText(TextId::MonitorCovered,
                           {CoverOf(health.coveredRows, health.coveredBy, health.offScreenRows)});
        break;
      case MonitorState::Settling: monitor = TextId::MonitorSettling; break;
      case MonitorState::NotFound: monitor = TextId::MonitorNotFound; break;
      case MonitorState::Hidden: monitor = TextId::MonitorHidden; break;
      case MonitorState::Minimized: monitor = TextId::MonitorMinimized; break;
      case MonitorState::CaptureFailed: monitor = TextId::MonitorCaptureFailed; break;
    }
  }
  // Added last, around whichever text was chosen above, so a refusal shows even while sampling is
  // off.
  if (!health.inputRefused.Empty()) monitor = UserText(TextId::MonitorInputRefused, {monitor, health.inputRefused});
  return monitor;
}

// Each problem takes the text so far as its first argument, so several can show at once; the order
// of the tests sets the nesting, with the record problem outermost.
UserText TrafficStatus(const ServiceHealth& health) {
  UserText traffic(TextId::Lines, {Count(health.linesServed)});
  if (!health.lastCommand.empty()) {
    std::u16string shown;
    // Control characters would disturb a one-line display: a tab in the command shows as "?".
    for (char16_t c : health.lastCommand.substr(0, kShownCommand)) shown.push_back(c < u' ' ? u'?' : c);
    traffic = UserText(TextId::LinesLastCommand, {Count(health.linesServed), shown});
  }
  if (!health.lastProblem.Empty()) {
    traffic = UserText(TextId::LastProblem, {traffic, health.lastProblemAt, health.lastProblem});
  }
  if (!health.settingsProblem.empty()) traffic = UserText(TextId::SettingsProblem, {traffic, health.settingsProblem});
  if (health.logFailed) traffic = UserText(TextId::LogCannotWrite, {traffic});
  if (!health.recordProblem.empty()) traffic = UserText(TextId::RecordProblem, {traffic, health.recordProblem});
  return traffic;
}

// Sees one moment only, so it can't compare with the texts given before: trafficCountsOnly stays
// false here.
StatusTexts DescribeStatus(const ServiceHealth& health, std::uint64_t nowMs, const TextCatalog& texts) {
  StatusTexts status;
  status.monitor = MonitorStatus(health, nowMs).In(texts);

  UserText port;
  const std::u16string com = PortName(health);
  switch (health.port) {
    case PortState::Stopped: port = TextId::PortStopped; break;
    case PortState::None: port = TextId::PortNone; break;
    case PortState::Open: port = UserText(TextId::PortOpen, {com}); break;
    case PortState::OpenFailed: port = UserText(TextId::PortOpenFailed, {com}); break;
    case PortState::Retrying: port = UserText(TextId::PortGoneRetrying, {com}); break;
    case PortState::Waiting: port = UserText(TextId::PortWaitingRetrying, {com}); break;
  }
  // The serial port's text becomes the first argument of the TCP text, so both show; with TCP off
  // it stays as it is.
  switch (health.tcp) {
    case ServiceHealth::Tcp::Off: break;
    case ServiceHealth::Tcp::Listening:
      port = health.tcpClient.empty() ? UserText(TextId::TcpNoClient, {port, health.tcpEndpoint})
                                      : UserText(TextId::TcpClient, {port, health.tcpEndpoint, health.tcpClient});
      break;
    case ServiceHealth::Tcp::Failed: port = UserText(TextId::TcpFailedRetrying, {port, health.tcpEndpoint}); break;
  }
  status.port = port.In(texts);
  if (!health.modbus.Empty()) status.port += u"; " + health.modbus.In(texts);
  if (!health.mqtt.Empty()) status.port += u"; " + health.mqtt.In(texts);

  status.traffic = TrafficStatus(health).In(texts);
  return status;
}

// Follows the same order as MonitorStatus but gives a reason code. A head not yet entered has no
// code of its own: without a finding it counts as Pending, as Settling does.
SampleHealth SampleHealthOf(const ServiceHealth& health, std::uint64_t nowMs) {
  SampleHealth sample;
  if (!health.sampling) {
    sample.reason = HealthReason::Stopped;
  } else if (!health.monitor) {
    sample.reason = HealthReason::Pending;
  } else {
    switch (*health.monitor) {
      case MonitorState::Read:
        // The limit itself still counts as live, matching the status bar: with a limit of 2000, an
        // age of 2000 is live and 2001 is stale.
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

UserText WindowNameOf(const WindowName& name) {
  std::u16string details = name.className;
  // The comma goes in only between two known parts, so a missing class or program leaves no stray
  // separator.
  if (!name.program.empty()) details += (details.empty() ? u"" : u", ") + name.program;
  UserText text = name.title.empty() ? UserText(TextId::WindowWithoutTitle) : UserText(TextId::WindowName, {name.title});
  if (!details.empty()) text = UserText(TextId::WindowNameDetails, {text, details});
  return text;
}

std::u16string WindowNameText(const WindowName& name, const TextCatalog& texts) { return WindowNameOf(name).In(texts); }

// With neither count above zero the result is empty. coveredBy is used only when rows are covered.
UserText CoverOf(int coveredRows, const WindowName& coveredBy, int offScreenRows) {
  UserText text;
  if (coveredRows > 0) text = UserText(TextId::RowsCoveredBy, {Rows(coveredRows), WindowNameOf(coveredBy)});
  if (offScreenRows > 0) {
    const UserText off(TextId::RowsOffScreen, {Rows(offScreenRows)});
    text = text.Empty() ? off : UserText(TextId::TwoFindings, {text, off});
  }
  return text;
}

std::u16string CoverText(int coveredRows, const WindowName& coveredBy, int offScreenRows, const TextCatalog& texts) {
  return CoverOf(coveredRows, coveredBy, offScreenRows).In(texts);
}

UserText RefusalOf(const InputRefusal& refusal) {
  switch (refusal.reason) {
    case InputRefusal::Reason::None: break;
    case InputRefusal::Reason::OffScreen: return TextId::ClickPointOffScreen;
    case InputRefusal::Reason::Covered: return UserText(TextId::WindowOverClickPoint, {WindowNameOf(refusal.window)});
    case InputRefusal::Reason::ForegroundLost:
      // No title and no class is taken to mean that no window has the keyboard, so there is none
      // to name.
      if (refusal.window.title.empty() && refusal.window.className.empty()) return TextId::NoWindowHasKeyboard;
      return UserText(TextId::KeyboardWentTo, {WindowNameOf(refusal.window)});
  }
  // Reached for None: an empty text means nothing was refused.
  return UserText();
}

std::u16string RefusalText(const InputRefusal& refusal, const TextCatalog& texts) {
  return RefusalOf(refusal).In(texts);
}

}  // namespace veldrix
