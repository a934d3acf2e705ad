#pragma once
#include <functional>
#include <string>

namespace veldrix {

// Byte <-> UTF-16 conversions that need no code page. The Windows layer does
// the real ANSI code-page work; these serve the portable build, tests and
// files that carry their own encoding.

// Each byte as the code point of the same value.
std::u16string Latin1ToU16(const std::string& bytes);
// Characters above U+00FF become '?'.
std::string U16ToLatin1(const std::u16string& text);

// Strict UTF-8: a byte that starts no valid sequence becomes U+FFFD.
std::u16string Utf8ToU16(const std::string& bytes);
// Unpaired surrogates become U+FFFD.
std::string U16ToUtf8(const std::u16string& text);

// The conversions of the system's ANSI code page, in which the serial lines
// and the settings file's 8-bit texts come (Windows gives them); where one is
// missing, Latin-1 stands in (all protocol texts are ASCII).
struct AnsiCodec {
  std::function<std::u16string(const std::string&)> decode;  // bytes to text
  std::function<std::string(const std::u16string&)> encode;  // text to bytes
};

// Appends the UTF-8 bytes of one code point (a lone surrogate too, as three
// bytes, for conversions that must give back what they were given).
void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace veldrix
