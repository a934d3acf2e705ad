#include "win32/resource_texts.h"

namespace veldrix {

LANGID UserTextLanguage() {
  const LANGID ui = ::GetUserDefaultUILanguage();
  if (PRIMARYLANGID(ui) == LANG_JAPANESE) return MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);
  return MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
}

ResourceTexts::ResourceTexts(HMODULE module, LANGID language)
    : texts_(kEndTextNumber - kFirstTextNumber), found_(texts_.size(), false) {
  // LoadStringW would pick the thread's UI language and fall back on its
  // own; the block of the language asked for is read instead. A string
  // table block holds 16 texts, each a length and that many UTF-16 units.
  for (unsigned block = kFirstTextNumber / 16; block <= (kEndTextNumber - 1u) / 16; ++block) {
    HRSRC found = ::FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(block + 1), language);
    if (!found) continue;
    HGLOBAL loaded = ::LoadResource(module, found);
    const auto* units = loaded ? static_cast<const WCHAR*>(::LockResource(loaded)) : nullptr;
    if (!units) continue;
    const DWORD size = ::SizeofResource(module, found) / sizeof(WCHAR);
    DWORD at = 0;
    for (unsigned k = 0; k < 16 && at < size; ++k) {
      const DWORD length = units[at++];
      if (at + length > size) break;
      const unsigned number = block * 16 + k;
      if (length > 0 && number >= kFirstTextNumber && number < kEndTextNumber) {
        texts_[number - kFirstTextNumber].assign(reinterpret_cast<const char16_t*>(units + at), length);
        found_[number - kFirstTextNumber] = true;
      }
      at += length;
    }
  }
}

std::u16string ResourceTexts::Pattern(TextId id) const {
  const auto n = static_cast<std::size_t>(static_cast<std::uint16_t>(id));
  if (n >= kFirstTextNumber && n < kEndTextNumber && found_[n - kFirstTextNumber]) return texts_[n - kFirstTextNumber];
  return EnglishTexts().Pattern(id);
}

}  // namespace veldrix
