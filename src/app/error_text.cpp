/*
 * Prepares text for the program's message boxes; the functions share no state and can be called in
 * any order.
 */
#include "app/error_text.h"

#include "text/encoding.h"

namespace veldrix {

std::u16string ErrorBoxText(const std::u16string& message) {
  // "Failed" gains a stop; "Done!" does not, as "!" sorts below ".".
  if (!message.empty() && message.back() > u'.') return message + u".";
  return message;
}

std::u16string ProgramTitle(const std::u16string& exeFileName) {
  // Without a full stop, find gives npos and the whole name is kept.
  std::u16string title = exeFileName.substr(0, exeFileName.find(u'.'));
  for (std::size_t i = 1; i < title.size(); ++i) {
    char16_t& c = title[i];
    // ASCII and Latin-1 capitals; the multiplication sign U+00D7 is no letter.
    if ((c >= u'A' && c <= u'Z') || (c >= 0x00C0 && c <= 0x00DE && c != 0x00D7)) c = static_cast<char16_t>(c + 0x20);
  }
  return title;
}

std::u16string ErrorMessageOf(const std::exception& e) { return Utf8ToU16(e.what()); }

}  // namespace veldrix
