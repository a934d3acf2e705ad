#pragma once
#include <string>

#include "app/main_window.h"

namespace veldrix {

// The running executable's full path.
std::wstring ExecutablePath();
// The settings path, the regional decimal separator, the primary screen's
// size, the ANSI code page of the serial line and the clock, as this machine
// has them.
AppEnvironment MakeAppEnvironment(const std::wstring& executablePath);

}  // namespace veldrix
