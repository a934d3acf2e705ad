#pragma once
#include <optional>
#include <string>

namespace veldrix {

// A secret (the broker's password) as the settings file keeps it: protected
// with DPAPI for the Windows user who stored it ("dpapi:" and hex), so that
// neither the file's text nor another user's account gives it away.
std::optional<std::string> ProtectSecret(const std::string& secret);
// None for a text that is not one, or one another Windows user protected.
std::optional<std::string> UnprotectSecret(const std::string& stored);

}  // namespace veldrix
