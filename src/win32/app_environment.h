#pragma once
#include <string>
#include <vector>

#include "app/main_window.h"

namespace veldrix {

// The running executable's full path.
std::wstring ExecutablePath();
// The program's arguments after its own name, split as Windows splits them.
std::vector<std::u16string> ProgramArguments();
// The settings path, the regional decimal separator, the primary screen's
// size, the ANSI code page (of the serial lines and the settings file), the
// clocks and the file replacement, as this machine has them.
AppEnvironment MakeAppEnvironment(const std::wstring& executablePath);

}  // namespace veldrix
