// The texts of the standard error box and of every box's title.
#include "app/error_text.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "sim/sim_desktop.h"

namespace veldrix {
namespace {

// The rule compares the last character's code with that of the full stop, 0x2E. The slash (0x2F)
// and Japanese letters lie above it and get one; the hyphen (0x2D), `!` and a line feed do not.
// Empty text stays empty.
TEST(ErrorBoxText, AddsAFullStopOnlyAfterCharactersAboveIt) {
  const std::vector<std::pair<std::u16string, std::u16string>> cases{
      {u"abc", u"abc."},   {u"abc.", u"abc."}, {u"abc-", u"abc-"}, {u"abc/", u"abc/."},
      {u"end!", u"end!"},  {u"x\n", u"x\n"},   {u"", u""},         {u"書き込めません", u"書き込めません."}};
  for (const auto& [in, out] : cases) EXPECT_EQ(ErrorBoxText(in), out) << Utf8(in);
}

// The first character keeps its case and the rest are lowered, so `veldrix` stays as it is. The
// sign × has no lower case and must pass unchanged, though it sits among the accented capitals.
TEST(ProgramTitle, IsTheNameBeforeTheFirstFullStopInTitleCase) {
  const std::vector<std::pair<std::u16string, std::u16string>> cases{
      {u"VELDRIX.exe", u"Veldrix"}, {u"veldrix.exe", u"veldrix"}, {u"MY.TOOL.EXE", u"My"},
      {u"ABC", u"Abc"},             {u"ÄÖ×.exe", u"Äö×"},         {u".exe", u""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(ProgramTitle(in), out) << Utf8(in);
}

TEST(ErrorMessageOf, DecodesUtf8AndMarksBrokenBytes) {
  EXPECT_EQ(ErrorMessageOf(std::runtime_error("COM3 に書き込めません")), u"COM3 に書き込めません");
  EXPECT_EQ(ErrorMessageOf(std::runtime_error("\xF0\x9F\x98\x80")), u"\U0001F600");
  // Each broken byte gives one U+FFFD, so the cut-off three-byte sequence E3 81 gives two. The
  // literal is split because `\xFF` would otherwise take the `b` as another hex digit.
  EXPECT_EQ(ErrorMessageOf(std::runtime_error("a\xFF" "b\xE3\x81")), u"a\uFFFDb\uFFFD\uFFFD");
  EXPECT_EQ(ErrorMessageOf(std::runtime_error("\xC0\xAF")), u"\uFFFD\uFFFD");  // over-long
}

}  // namespace
}  // namespace veldrix
