/*
 * Runs the main window's service: it watches a monitor picture by timed sampling and answers
 * command lines that arrive on a serial port. Button clicks, timer ticks and received lines end in
 * the same few handlers, which pass the desktop, the images, the view, the geometry and the state
 * table on to the monitor actions. A received line goes through the protocol object, which may ask
 * for such an action before the reply is sent. The START/STOP caption doubles as the run state,
 * and the device texts live in the edit boxes. FormCreate loads the settings and FormDestroy saves
 * them.
 */
#include "app/form4.h"

#include <exception>
#include <utility>

#include "control/monitor_actions.h"
#include "device/device_address.h"
#include "device/int_text.h"
#include "screen/real_text.h"
#include "settings/settings.h"

namespace veldrix {

namespace {

// The caption is compared with these texts to tell whether the service runs, so a change of
// wording has to reach each place that tests it.
const std::u16string kStart = u"START";
const std::u16string kStop = u"STOP";

}  // namespace

// protocol_ is given table_ and this object, so table_ has to stay declared before it: members are
// built in order of declaration. The view, desktop, images and port are held by reference and must
// outlive the window.
TForm4::TForm4(FormView& view, DesktopPlatform& desk, ImageFacility& images, SerialPortFacility& port,
               AppEnvironment env)
    : view_(view), desk_(desk), images_(images), port_(port), env_(std::move(env)), protocol_(table_, *this) {
  // The line event is wired for the window's whole life; the framer stays
  // disarmed until a port is open.
  port_.SetOnStringPacket([this](const std::string& line, bool truncated) {
    // Going through HandleEvent turns an exception from a line into an error box instead of
    // letting it escape into the port's code.
    HandleEvent([&] { ApdDataPacket1StringPacket(line, truncated); });
  });
}

// The callback captures this, and the port is not owned here and may live on, so it is detached
// before the object goes.
TForm4::~TForm4() { port_.SetOnStringPacket(nullptr); }

void TForm4::FormCreate() {
  geometry_ = CaptureGeometry{};
  port_.SetShowPortsInUse(false);
  // Comes before the settings are loaded, because the number of combo entries is part of the
  // load's input.
  FillPortList();

  SettingsLoadInput in;
  in.path = env_.settingsPath;
  in.screenWidth = env_.screenWidth;
  in.screenHeight = env_.screenHeight;
  view_.GetOuterSize(in.windowWidth, in.windowHeight);
  in.comboCount = view_.ComboCount();
  in.geometry = geometry_;
  in.decimalSeparator = env_.decimalSeparator;
  const SettingsLoadResult loaded = LoadSettings(in);
  view_.SetWindowPos(loaded.left, loaded.top);
  // Without a stored index the combo box is left as it is.
  if (loaded.portIndex) view_.SetComboIndex(*loaded.portIndex);
  geometry_ = loaded.geometry;

  port_.SetFramerEnabled(false);
  GeometryDisplay();
}

// Reads position and port choice from the view, so the controls must still exist. Geometry comes
// from geometry_, so numbers typed but not applied with SpeedButton9 are not saved.
void TForm4::FormDestroy() {
  if (port_.Open()) port_.SetOpen(false);

  SettingsSaveInput out;
  out.path = env_.settingsPath;
  view_.GetRestoredPos(out.left, out.top);
  out.portIndex = view_.ComboIndex();
  out.geometry = geometry_;
  out.decimalSeparator = env_.decimalSeparator;
  try {
    SaveSettings(out);
  } catch (const SettingsSaveError& e) {
    // The exit goes on; the user only learns that the file kept its old content.
    view_.ShowErrorBox(ErrorBoxText(e.Message()));
  }
}

void TForm4::Button1Click(Control) {
  // Any caption other than START counts as running, so this branch stops the service.
  if (view_.Text(Control::Button1) != kStart) {
    view_.SetText(Control::Button1, kStart);
    view_.SetTimerEnabled(false);
    if (port_.Open()) {
      port_.SetOpen(false);
      view_.SetEnabled(Control::ComboBox1, true);
    }
    return;
  }

  // Set before the port is opened, since the check after a failed open reads this caption to learn
  // whether STOP was pressed.
  view_.SetText(Control::Button1, kStop);
  Button3Click(Control::Form4);

  port_.SetComNumber(PortNumberFromText(view_.Text(Control::ComboBox1)));
  port_.SetBaud(9600);
  port_.SetStopBits(1);
  port_.SetDataBits(8);
  port_.SetParity(Parity::None);
  port_.SetSWFlowNone();

  // The framer is disarmed while its end string and time-out change, and is armed again only once
  // the port is open.
  port_.SetFramerEnabled(false);
  port_.SetFramerEndString("\r\n");
  port_.SetFramerTimeOutTicks(500);

  try {
    port_.SetOpen(true);
  } catch (const std::exception&) {
    // The box pumps messages: a STOP or a line may run before it closes, so
    // the port's state is asked afresh below.
    view_.ShowMessage(u"ComPort Open Error");
    // STOP pressed while the box was open wins: sampling must not start
    // behind a service that shows itself stopped.
    if (view_.Text(Control::Button1) != u"STOP") return;
  }
  if (port_.Open()) {
    port_.SetFramerEnabled(true);
    view_.SetEnabled(Control::ComboBox1, false);
  }
  // Also reached when the open failed but the caption still says STOP: sampling then runs without
  // a port.
  view_.SetTimerEnabled(true);
}

void TForm4::Button3Click(Control) {
  MonitorContext ctx{desk_, images_, view_, geometry_, table_};
  HeadDeviceEntry(ctx);
}

void TForm4::Button4Click(Control) {
  MonitorContext ctx{desk_, images_, view_, geometry_, table_};
  SamplingCycle(ctx);
}

void TForm4::Button5Click(Control) {
  MonitorContext ctx{desk_, images_, view_, geometry_, table_};
  DeviceInversion(ctx);
}

// SpeedButton1 steps by 1, any other sender by 100. When StepTarget gives no value, the target
// text stays unchanged.
void TForm4::SpeedButton1Click(Control sender) {
  const int step = sender == Control::SpeedButton1 ? 1 : 100;
  if (auto target = StepTarget(HeadDevice(), TargetDevice(), step)) SetTargetDevice(*target);
}

void TForm4::SpeedButton2Click(Control sender) {
  const int step = sender == Control::SpeedButton2 ? -1 : -100;
  if (auto target = StepTarget(HeadDevice(), TargetDevice(), step)) SetTargetDevice(*target);
}

// The head entry follows only if StepHead gives a new head; otherwise neither the text nor the
// monitor is touched.
void TForm4::SpeedButton5Click(Control sender) {
  const int step = sender == Control::SpeedButton5 ? 100 : 1000;
  if (auto head = StepHead(HeadDevice(), step)) {
    SetHeadDevice(*head);
    Button3Click(Control::Form4);
  }
}

void TForm4::SpeedButton7Click(Control sender) {
  const int step = sender == Control::SpeedButton7 ? -100 : -1000;
  if (auto head = StepHead(HeadDevice(), step)) {
    SetHeadDevice(*head);
    Button3Click(Control::Form4);
  }
}

void TForm4::SpeedButton9Click(Control) { GeometryApply(); }

void TForm4::SpeedButton10Click(Control) {
  geometry_.Restore();
  GeometryDisplay();
}

// Does not catch errors itself: the caller has to go through HandleEvent if a failed cycle is to
// be shown in a box.
void TForm4::Timer1Timer(Control) { Button4Click(Control::Form4); }

void TForm4::ApdDataPacket1StringPacket(const std::string& line, bool truncated) {
  if (truncated) {
    // An over-long line is no command: answered, but it neither changes a text
    // nor counts as a READ.
    port_.PutString(u"??\r\n");
    return;
  }
  const std::u16string text = env_.decodeLine ? env_.decodeLine(line) : Latin1ToU16(line);
  // protocol_ reaches Edit5 and Edit11 through this object's DeviceTexts overrides, so a line can
  // change them before the action below runs.
  const Answer answer = protocol_.AnswerLine(text);
  switch (answer.action) {
    case MonitorAction::None:
      break;
    case MonitorAction::HeadDeviceEntry:
      // If the action throws, neither the reply nor ReplySent follows, and HandleEvent shows the
      // error.
      Button3Click(Control::Form4);
      break;
    case MonitorAction::DeviceInversion:
      Button5Click(Control::Form4);
      break;
  }
  // The reply leaves only after the action; a failed send skips ReplySent so
  // that the previous READ words stay what the peer last received.
  port_.PutString(answer.reply);
  protocol_.ReplySent();
}

// SettingsSaveError comes first so that its own Message() is used. Something thrown that is not a
// std::exception passes through.
void TForm4::HandleEvent(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const SettingsSaveError& e) {
    view_.ShowErrorBox(ErrorBoxText(e.Message()));
  } catch (const std::exception& e) {
    view_.ShowErrorBox(ErrorBoxText(ErrorMessageOf(e)));
  }
}

// The control is handed on as sender because paired buttons share a handler that picks its step
// from it: SpeedButton3 reaches SpeedButton1Click and gives +100.
void TForm4::Click(Control control) {
  switch (control) {
    case Control::Button1:
      HandleEvent([&] { Button1Click(control); });
      break;
    case Control::Button3:
      HandleEvent([&] { Button3Click(control); });
      break;
    case Control::Button4:
      HandleEvent([&] { Button4Click(control); });
      break;
    case Control::Button5:
      HandleEvent([&] { Button5Click(control); });
      break;
    case Control::SpeedButton1:
    case Control::SpeedButton3:
      HandleEvent([&] { SpeedButton1Click(control); });
      break;
    case Control::SpeedButton2:
    case Control::SpeedButton4:
      HandleEvent([&] { SpeedButton2Click(control); });
      break;
    case Control::SpeedButton5:
    case Control::SpeedButton6:
      HandleEvent([&] { SpeedButton5Click(control); });
      break;
    case Control::SpeedButton7:
    case Control::SpeedButton8:
      HandleEvent([&] { SpeedButton7Click(control); });
      break;
    case Control::SpeedButton9:
      HandleEvent([&] { SpeedButton9Click(control); });
      break;
    case Control::SpeedButton10:
      HandleEvent([&] { SpeedButton10Click(control); });
      break;
    default:
      break;  // no click handler
  }
}

// The pairing of edits and fields must match GeometryApply, or a value shown here would be read
// back into another field.
void TForm4::GeometryDisplay() {
  view_.SetText(Control::Edit1, FormatFixed6(geometry_.shtScale, env_.decimalSeparator));
  view_.SetText(Control::Edit2, IntToText(geometry_.captW));
  view_.SetText(Control::Edit3, IntToText(geometry_.captH));
  view_.SetText(Control::Edit4, IntToText(geometry_.captL));
  view_.SetText(Control::Edit8, IntToText(geometry_.pickXOff0));
  view_.SetText(Control::Edit9, IntToText(geometry_.pickXOff));
  view_.SetText(Control::Edit10, IntToText(geometry_.pickYOff));
}

void TForm4::GeometryApply() {
  // A text that does not parse gives the field's default, not its old value.
  const CaptureGeometry defaults;
  geometry_.shtScale = ParseRealText(view_.Text(Control::Edit1), env_.decimalSeparator).value_or(defaults.shtScale);
  // Only the scale is written back. If Edit2 holds "abc", captW takes its default while the box
  // still shows "abc".
  view_.SetText(Control::Edit1, FormatFixed6(geometry_.shtScale, env_.decimalSeparator));
  geometry_.captW = StrToIntDef(view_.Text(Control::Edit2), defaults.captW);
  geometry_.captH = StrToIntDef(view_.Text(Control::Edit3), defaults.captH);
  geometry_.captL = StrToIntDef(view_.Text(Control::Edit4), defaults.captL);
  geometry_.pickXOff0 = StrToIntDef(view_.Text(Control::Edit8), defaults.pickXOff0);
  geometry_.pickXOff = StrToIntDef(view_.Text(Control::Edit9), defaults.pickXOff);
  geometry_.pickYOff = StrToIntDef(view_.Text(Control::Edit10), defaults.pickYOff);
}

// Edit5 and Edit11 are the only store of the head and target device in this class, so text the
// user types there counts at once, without an apply step.
std::u16string TForm4::HeadDevice() { return view_.Text(Control::Edit5); }
void TForm4::SetHeadDevice(const std::u16string& text) { view_.SetText(Control::Edit5, text); }
std::u16string TForm4::TargetDevice() { return view_.Text(Control::Edit11); }
void TForm4::SetTargetDevice(const std::u16string& text) { view_.SetText(Control::Edit11, text); }

}  // namespace veldrix
