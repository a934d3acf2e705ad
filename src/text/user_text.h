#pragma once
#include <string>
#include <vector>

#include "user_text_ids.h"

namespace veldrix {

// Where the texts of the user's language come from: the program's string
// tables under Windows, the table they are generated from in the tests.
class TextCatalog {
 public:
  virtual ~TextCatalog() = default;
  // The text of `id`, its placeholders {1} to {9} as the table has them.
  virtual std::u16string Pattern(TextId id) const = 0;
};

// The English texts, built in: what the log says, and the user's language
// when nothing else is given.
const TextCatalog& EnglishTexts();

// A text for the user, put into words only where it is shown: a catalog
// text with the values of its placeholders (themselves texts: a device, a
// window's name, or another catalog text), or a text of its own shown as it
// is (an error's message, a device text). So the log can say it in English
// while the window says it in the user's language.
class UserText {
 public:
  UserText() = default;
  UserText(TextId id, std::vector<UserText> values = {});
  UserText(std::u16string verbatim);  // NOLINT: a text of its own stands for itself
  UserText(const char16_t* verbatim);  // NOLINT
  static UserText FromUtf8(const std::string& verbatim);

  bool Empty() const { return !isCatalogText_ && verbatim_.empty(); }
  // The text in `texts`' language: each {n} replaced by the n-th value, a
  // placeholder without a value by nothing.
  std::u16string In(const TextCatalog& texts) const;
  std::string Utf8In(const TextCatalog& texts) const;

 private:
  bool isCatalogText_ = false;
  TextId id_{};
  std::u16string verbatim_;
  std::vector<UserText> values_;
};

// The numbers of placeholders a pattern uses, each once, in ascending order
// ("{2} of {1}" gives 1, 2): a translation must use the same ones.
std::vector<int> PlaceholdersOf(const std::u16string& pattern);

}  // namespace veldrix
