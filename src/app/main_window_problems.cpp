// What goes wrong, and where it is told. Only what the user does at the window
// may open a box (a box waits for someone to close it); what comes from a
// tick, a peer's line, a client or an unattended start goes to the status
// bar, the log (once) and STAT.
#include <exception>

#include "app/error_text.h"
#include "app/main_window.h"
#include "text/encoding.h"

namespace veldrix {

void MainWindow::ReportUserAction(const ActionReport& report) {
  if (!report.error.Empty()) ReportHeadEntry(report.error);
  if (!report.refusal.Empty()) ShowError(UserText(TextId::InputRefusedBox, {report.refusal}));
}

void MainWindow::NoteProblem(const std::string& utf8Text) {
  if (!utf8Text.empty()) NoteProblem(UserText::FromUtf8(utf8Text));
}

void MainWindow::NoteProblem(const UserText& text) {
  // The log speaks English (support reads and searches it); the status bar
  // the user's language.
  const std::string utf8Text = text.Utf8In(EnglishTexts());
  if (utf8Text.empty()) return;
  health_.lastProblem = text;
  health_.lastProblemAt.clear();
  if (env_.localTime) {
    const LocalTime t = env_.localTime();
    const auto two = [](int v) { return std::u16string{static_cast<char16_t>(u'0' + v / 10 % 10),
                                                        static_cast<char16_t>(u'0' + v % 10)}; };
    health_.lastProblemAt = two(t.hour) + u":" + two(t.minute) + u":" + two(t.second);
  }
  // Once, not once a tick: a capture that fails fails at every tick.
  if (utf8Text != loggedProblem_) Log(utf8Text);
  loggedProblem_ = utf8Text;
  ShowStatus();
}

void MainWindow::ProblemGone() { loggedProblem_.clear(); }

void MainWindow::ReportHeadEntry(const UserText& error) {
  if (error.Empty()) return;
  NoteProblem(error);
  ShowError(error);
}

void MainWindow::HandleEvent(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const SettingsSaveError& e) {
    ShowError(e.Message());
  } catch (const std::exception& e) {
    ShowError(ErrorMessageOf(e));
  } catch (...) {
    ShowError(UserText(TextId::UnknownError));
  }
}

void MainWindow::HandleServiceEvent(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    NoteProblem(U16ToUtf8(ErrorMessageOf(e)));
  } catch (...) {
    NoteProblem(UserText(TextId::UnknownError));
  }
}

void MainWindow::ShowError(const UserText& message) { view_.ShowErrorBox(ErrorBoxText(message.In(Texts()))); }

void MainWindow::ShowError(const std::string& utf8Message) {
  if (!utf8Message.empty()) ShowError(Utf8ToU16(utf8Message));
}

}  // namespace veldrix
