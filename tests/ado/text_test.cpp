/*
 * Checks the character and string helpers of the ADO text layer against tables of cases. It covers
 * which characters count as blanks around a word and which as blanks within a line, and that case
 * folding and case-blind comparison touch ASCII letters only.
 */
#include <gtest/gtest.h>

#include "platform/ado/text.h"
#include "tests/support/ado_test_support.h"

namespace {

using adotest::Narrow;

TEST(Text, BlanksAroundWordsIncludeLineEndsBlanksInALineDoNot) {
  struct Case {
    char16_t c;
    bool blank, spaceOrTab;
  } cases[] = {{u' ', true, true},    {u'\t', true, true},   {u'\r', true, false}, {u'\n', true, false},
               {u'\v', false, false}, {u'\f', false, false}, {u'x', false, false}, {u'\u00a0', false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(ado::IsBlank(c.c), c.blank) << static_cast<int>(c.c);
    EXPECT_EQ(ado::IsSpaceOrTab(c.c), c.spaceOrTab) << static_cast<int>(c.c);
  }
  EXPECT_EQ(Narrow(ado::TrimBlanks(u"\r\n\t a b \t\r\n")), "a b");
  // TrimBlanks strips only characters that IsBlank accepts, so the vertical tab, which is no
  // blank, stays while the spaces on both sides of it go.
  EXPECT_EQ(Narrow(ado::TrimBlanks(u" \v ")), "\v");
  EXPECT_EQ(Narrow(ado::TrimBlanks(u"   ")), "");
}

TEST(Text, CaseRulesTouchAsciiLettersOnly) {
  // Digits, the underscore and the dollar sign have no case and pass through unchanged, and so
  // does a letter outside ASCII, such as the a with umlaut here.
  EXPECT_EQ(ado::UpperAscii(u"ecmLib_1$\u00e4z"), u"ECMLIB_1$\u00e4Z");
  EXPECT_EQ(ado::LowerAscii(u"ECMLib_1$\u00c4Z"), u"ecmlib_1$\u00c4z");
  struct Case {
    std::u16string_view a, b;
    bool equal;
  } cases[] = {{u"Data Source", u"DATA SOURCE", true},
               {u"abc", u"abd", false},
               {u"a", u"ab", false},
               {u"@", u"`", false},  // differ by 0x20, but are no letters
               {u"\u00e4", u"\u00c4", false},
               {u"", u"", true}};
  for (const Case& c : cases) EXPECT_EQ(ado::EqualsNoCase(c.a, c.b), c.equal) << Narrow(c.a) << " " << Narrow(c.b);
  EXPECT_TRUE(ado::StartsWithNoCase(u"SQLite:/srv", u"sqlite:"));
  EXPECT_FALSE(ado::StartsWithNoCase(u"sqlit", u"sqlite:"));
  EXPECT_EQ(Narrow(ado::NumberText(-1234567890123LL)), "-1234567890123");
}

}  // namespace
