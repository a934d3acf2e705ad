#include "table_texts.h"

namespace veldrix {

namespace {

constexpr const char16_t* kEnglish[] = {
#include "user_texts_en.inc"
};
constexpr const char16_t* kJapanese[] = {
#include "user_texts_ja.inc"
};

}  // namespace

std::u16string TableTexts::Pattern(TextId id) const {
  const auto n = static_cast<std::uint16_t>(id);
  if (n < kFirstTextNumber || n >= kEndTextNumber) return std::u16string();
  return (language_ == Language::Japanese ? kJapanese : kEnglish)[n - kFirstTextNumber];
}

const TableTexts& JapaneseTexts() {
  static const TableTexts japanese(TableTexts::Language::Japanese);
  return japanese;
}

}  // namespace veldrix
