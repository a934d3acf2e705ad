#pragma once
#include <windows.h>

#include <string>
#include <vector>

#include "text/user_text.h"

namespace veldrix {

// The language VELDRIX speaks to the user: Japanese when Windows' UI language
// for the user is Japanese, English (US) otherwise.
LANGID UserTextLanguage();

// The texts of one language from the program's string tables, read once.
// A text the tables lack in that language is the built-in English one.
class ResourceTexts : public TextCatalog {
 public:
  ResourceTexts(HMODULE module, LANGID language);
  std::u16string Pattern(TextId id) const override;

 private:
  std::vector<std::u16string> texts_;  // from kFirstTextNumber on
  std::vector<bool> found_;
};

}  // namespace veldrix
