/*
 * Prepares message box text without shared state. Exception messages are decoded here byte by
 * byte, so malformed UTF-8 yields replacement characters and never stops the decoding.
 */
#include <exception>
#include <string>

#include "app/form4.h"

namespace veldrix {

std::u16string ErrorBoxText(const std::u16string& message) {
  if (!message.empty() && message.back() > u'.') return message + u".";
  return message;
}

std::u16string ProgramTitle(const std::u16string& exeFileName) {
  std::u16string title = exeFileName.substr(0, exeFileName.find(u'.'));
  for (std::size_t i = 1; i < title.size(); ++i) {
    char16_t& c = title[i];
    // ASCII and Latin-1 capitals; the multiplication sign U+00D7 is no letter.
    if ((c >= u'A' && c <= u'Z') || (c >= 0x00C0 && c <= 0x00DE && c != 0x00D7)) c = static_cast<char16_t>(c + 0x20);
  }
  return title;
}

namespace {

// Strict UTF-8 to UTF-16; a byte that starts no valid sequence becomes U+FFFD.
std::u16string DecodeUtf8(const std::string& bytes) {
  std::u16string out;
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b0 = static_cast<unsigned char>(bytes[i]);
    int extra = 0;
    char32_t cp = 0;
    // Smallest code point this sequence length may encode; a lower one is an overlong form, so C0
    // 80 (cp 0, min 0x80) is refused.
    char32_t min = 0;
    if (b0 < 0x80) {
      cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      extra = 1; cp = b0 & 0x1F; min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      extra = 2; cp = b0 & 0x0F; min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      extra = 3; cp = b0 & 0x07; min = 0x10000;
    } else {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    // Checked before the loop so that a sequence cut off by the end of the string is not read past
    // it.
    bool ok = n - i - 1 >= static_cast<std::size_t>(extra);
    for (int k = 1; ok && k <= extra; ++k) {
      const unsigned char b = static_cast<unsigned char>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (b & 0x3F);
    }
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(u'\uFFFD');
      // Only the lead byte is skipped, so the bytes after it are tried again: C0 80 gives two
      // U+FFFD.
      ++i;
      continue;
    }
    // Above U+FFFF a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, which gives D83D
    // and DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

}  // namespace

std::u16string ErrorMessageOf(const std::exception& e) { return DecodeUtf8(e.what()); }

}  // namespace veldrix
