// The texts for the user: every id said in English and in Japanese with the
// same placeholders, and a text put together from others in either language.
#include "text/user_text.h"

#include <gtest/gtest.h>

#include <string>

#include "sim/table_texts.h"
#include "text/encoding.h"

namespace veldrix {
namespace {

TEST(UserTexts, EveryIdHasAnEnglishAndAJapaneseTextWithTheSamePlaceholders) {
  const TableTexts english(TableTexts::Language::English);
  for (std::uint16_t n = kFirstTextNumber; n < kEndTextNumber; ++n) {
    const auto id = static_cast<TextId>(n);
    const std::u16string en = english.Pattern(id);
    const std::u16string ja = JapaneseTexts().Pattern(id);
    const std::string shown = "text " + std::to_string(n) + " \"" + U16ToUtf8(en) + "\"";
    EXPECT_FALSE(en.empty()) << shown;
    EXPECT_FALSE(ja.empty()) << shown;
    EXPECT_NE(ja, en) << shown << " has no Japanese text of its own";
    EXPECT_EQ(PlaceholdersOf(ja), PlaceholdersOf(en)) << shown;
    // The placeholders a text uses are 1 to n, none left out.
    const std::vector<int> used = PlaceholdersOf(en);
    for (std::size_t k = 0; k < used.size(); ++k) EXPECT_EQ(used[k], static_cast<int>(k) + 1) << shown;
    // The English built into the core is the table's.
    EXPECT_EQ(EnglishTexts().Pattern(id), en) << shown;
  }
}

TEST(UserTexts, ATextIsPutTogetherInTheLanguageAskedFor) {
  // A catalog text whose values are catalog texts and texts of their own.
  const UserText covered(TextId::RowsCoveredBy, {UserText(TextId::Rows, {u"3"}), UserText(TextId::WindowName, {u"メモ"})});
  EXPECT_EQ(U16ToUtf8(covered.In(EnglishTexts())), "3 rows covered by \"メモ\"");
  EXPECT_EQ(U16ToUtf8(covered.In(JapaneseTexts())), "3 行が「メモ」に隠れています");
  // A text of its own (an error's message, a device) is the same in every language.
  const UserText own = UserText::FromUtf8("COM7: CreateFileW failed (error 5)");
  EXPECT_EQ(own.In(JapaneseTexts()), own.In(EnglishTexts()));
  EXPECT_FALSE(own.Empty());
  EXPECT_TRUE(UserText().Empty());
  EXPECT_TRUE(UserText(u"").Empty());
  // A value missing from a text gives nothing in its place, not the placeholder.
  EXPECT_EQ(U16ToUtf8(UserText(TextId::UnknownOption).In(EnglishTexts())), "Unknown option: ");
}

TEST(UserTexts, PlaceholdersAreOneToNineInBraces) {
  EXPECT_EQ(PlaceholdersOf(u"{2} of {1}, {2} again"), (std::vector<int>{1, 2}));
  EXPECT_EQ(PlaceholdersOf(u"{0} {x} {10 {} {"), std::vector<int>{});
  EXPECT_EQ(PlaceholdersOf(u"「{9}」"), std::vector<int>{9});
}

}  // namespace
}  // namespace veldrix
