#pragma once
// The main window's timers and the messages it posts to itself, shared by the
// view's operations that start them (win32_main_view.cpp) and the window
// procedure that routes them (win32_main_view_events.cpp). A new one: its id
// here, its start and stop beside the others, its case in OnTimer or
// OnMessage, and its stop in StopTimers.
#include <windows.h>

namespace veldrix {

// SetTimer ids on the main window.
constexpr UINT_PTR kSamplingTimer = 1;  // MainWindow::OnSample
constexpr UINT_PTR kRetryTimer = 2;     // MainWindow::OnRetry, while a port or a listener is tried again
constexpr UINT_PTR kWatchTimer = 3;     // MainWindow::OnWatch, between two sampling ticks
constexpr UINT_PTR kTurnTimer = 4;      // MainWindow::OnTurn, when input, timers or repaints wait
constexpr UINT_PTR kStatusTimer = 5;    // the status bar's traffic part, drawn again at most twice a second

// Posted to the main window, so that what they do runs after the message in hand.
// Press START (see PressStartOnceRunning).
constexpr UINT kStartOnceRunningMessage = WM_APP + 1;
// Show the status texts last given (see ShowStatus).
constexpr UINT kApplyStatusMessage = WM_APP + 2;
// The peers' next turn (see ScheduleTurn).
constexpr UINT kTurnMessage = WM_APP + 3;

}  // namespace veldrix
