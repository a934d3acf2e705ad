#pragma once
#include <windows.h>

#include <cstdint>
#include <vector>

namespace veldrix {

// The modal "Select Port" dialog shown when a port is opened as port 0: a list
// of "COMn" for the given ports, the first preselected. Returns the chosen port,
// or 0 for Cancel, a closed dialog or OK on an empty list.
std::uint16_t ShowSelectPortDialog(HWND owner, const std::vector<std::uint16_t>& ports);

}  // namespace veldrix
