#pragma once
#include "text/user_text.h"

namespace veldrix {

// The texts of one language as the table the program's string tables are
// built from has them: what VELDRIX says under Windows in that language.
class TableTexts : public TextCatalog {
 public:
  enum class Language { English, Japanese };
  explicit TableTexts(Language language) : language_(language) {}
  std::u16string Pattern(TextId id) const override;

 private:
  Language language_;
};

const TableTexts& JapaneseTexts();

}  // namespace veldrix
