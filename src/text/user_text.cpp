/*
 * Puts user texts into words at the moment they are shown. A UserText holds either a verbatim
 * string or a text id with nested values; In() asks the given catalog for the pattern and fills
 * its placeholders recursively. The same object can therefore be rendered in several languages.
 */
#include "text/user_text.h"

#include <algorithm>

#include "text/encoding.h"

namespace veldrix {

namespace {

constexpr const char16_t* kEnglish[] = {
#include "user_texts_en.inc"
};
// Pattern() indexes the table by id minus kFirstTextNumber, so the table needs exactly one entry
// per id, in id order; this checks the count, not the order.
static_assert(sizeof(kEnglish) / sizeof(kEnglish[0]) == kEndTextNumber - kFirstTextNumber,
              "one English text for every id");

class BuiltInEnglish : public TextCatalog {
 public:
  std::u16string Pattern(TextId id) const override {
    const auto n = static_cast<std::uint16_t>(id);
    if (n < kFirstTextNumber || n >= kEndTextNumber) return std::u16string();
    return kEnglish[n - kFirstTextNumber];
  }
};

// One digit from 1 to 9 between braces: "{0}" and "{10}" stay ordinary text.
bool IsPlaceholder(const std::u16string& pattern, std::size_t at) {
  return at + 2 < pattern.size() && pattern[at] == u'{' && pattern[at + 1] >= u'1' && pattern[at + 1] <= u'9' &&
         pattern[at + 2] == u'}';
}

}  // namespace

const TextCatalog& EnglishTexts() {
  static const BuiltInEnglish english;
  return english;
}

UserText::UserText(TextId id, std::vector<UserText> values)
    : isCatalogText_(true), id_(id), values_(std::move(values)) {}

UserText::UserText(std::u16string verbatim) : verbatim_(std::move(verbatim)) {}

UserText::UserText(const char16_t* verbatim) : verbatim_(verbatim) {}

UserText UserText::FromUtf8(const std::string& verbatim) { return UserText(Utf8ToU16(verbatim)); }

std::u16string UserText::In(const TextCatalog& texts) const {
  if (!isCatalogText_) return verbatim_;
  const std::u16string pattern = texts.Pattern(id_);
  std::u16string text;
  text.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (IsPlaceholder(pattern, i)) {
      const auto n = static_cast<std::size_t>(pattern[i + 1] - u'1');
      // Values are appended already rendered and are not scanned again, so a device name
      // containing "{1}" appears as it is. With values A and B, "{2} of {1}" gives "B of A".
      if (n < values_.size()) text += values_[n].In(texts);
      i += 2;
    } else {
      text.push_back(pattern[i]);
    }
  }
  return text;
}

std::string UserText::Utf8In(const TextCatalog& texts) const { return U16ToUtf8(In(texts)); }

std::vector<int> PlaceholdersOf(const std::u16string& pattern) {
  std::vector<int> used;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (IsPlaceholder(pattern, i)) used.push_back(pattern[i + 1] - u'0');
  }
  std::sort(used.begin(), used.end());
  // unique() only drops neighbours that are equal, hence the sort before it.
  used.erase(std::unique(used.begin(), used.end()), used.end());
  return used;
}

}  // namespace veldrix
