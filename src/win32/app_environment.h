#pragma once
#include <string>

#include "app/form4.h"

namespace veldrix {

// The running executable's full path.
std::wstring ExecutablePath();
// The settings path, the regional decimal separator, the primary screen's size
// and the ANSI decoding of received lines, as this machine has them.
AppEnvironment MakeAppEnvironment(const std::wstring& executablePath);

}  // namespace veldrix
