#pragma once
#include <exception>
#include <string>

namespace veldrix {

// The standard error box's text: a full stop is added when the message ends
// in a character above the full stop.
std::u16string ErrorBoxText(const std::u16string& message);
// The program title shown on every box, from the executable's file name: the
// part before its first full stop, every character after the first in lower
// case ("VELDRIX.exe" gives "Veldrix").
std::u16string ProgramTitle(const std::u16string& exeFileName);
// An error's message as UTF-16 (what() is UTF-8).
std::u16string ErrorMessageOf(const std::exception& e);
// The message of an error that is no std::exception (it has no text of its own).
inline constexpr char16_t kUnknownErrorMessage[] = u"An unknown error occurred";

}  // namespace veldrix
