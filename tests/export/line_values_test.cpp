// The values of an invoice line: first value of a column wins, columns in ascending code-unit order.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "export/release_steps.h"

namespace {

// Entries copies a line's columns and values out in iteration order, so that one comparison with a
// literal vector checks both the contents and the order.
std::vector<std::pair<std::u16string, std::u16string>> Entries(const LineValues& line) {
  std::vector<std::pair<std::u16string, std::u16string>> out;
  for (const auto& [column, value] : line) out.emplace_back(column, value);
  return out;
}

TEST(LineValues, FirstValueWinsAndColumnsComeInCodeUnitOrder) {
  LineValues line;
  EXPECT_TRUE(line.empty());
  EXPECT_TRUE(line.Add(u"BLQTY", u"3"));
  EXPECT_TRUE(line.Add(u"BLCIT", u"a text longer than a short string holds"));
  // Add refuses a column it already holds and keeps the first value, "3".
  EXPECT_FALSE(line.Add(u"BLQTY", u"4"));
  // An empty value still makes a column and counts toward size.
  EXPECT_TRUE(line.Add(u"BLAMT", u""));
  EXPECT_TRUE(line.Add(u"blamt", u"lower case is another column"));
  EXPECT_TRUE(line.Add(u"BL\u00C4X", u"after every ASCII name"));
  using E = std::vector<std::pair<std::u16string, std::u16string>>;
  EXPECT_EQ(Entries(line), (E{{u"BLAMT", u""},
                              {u"BLCIT", u"a text longer than a short string holds"},
                              {u"BLQTY", u"3"},
                              {u"BL\u00C4X", u"after every ASCII name"},
                              {u"blamt", u"lower case is another column"}}));
  EXPECT_EQ(line.size(), 5u);
  EXPECT_TRUE(line.Contains(u"BLCIT"));
  // Contains matches whole names only, so a prefix of a column is not found.
  EXPECT_FALSE(line.Contains(u"BLCI"));
}

// The loop makes 100 distinct names: i = 0..25 give "CA".."CZ", i = 26..51 give "CAx".."CZx", and
// so on. i = 1 gives "CB".
TEST(LineValues, ARemovedColumnTakesItsNextValue) {
  LineValues line;
  for (int i = 0; i < 100; ++i)
    line.Add(u"C" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                 std::u16string(static_cast<std::size_t>(i / 26), u'x'),
             u"v");
  EXPECT_EQ(line.size(), 100u);
  ASSERT_TRUE(line.Contains(u"CB"));
  line.Remove(u"CB");
  // Removing a column that is not there changes nothing; the size of 100 after CB is removed and
  // added again shows it.
  line.Remove(u"not there");
  EXPECT_FALSE(line.Contains(u"CB"));
  EXPECT_TRUE(line.Add(u"CB", u"again"));
  EXPECT_EQ(line.size(), 100u);
  std::u16string last;
  for (const auto& [column, value] : line) {
    // Strict less-than also proves that no column is visited twice.
    EXPECT_LT(last, column);
    last = column;
    if (column == u"CB") {
      EXPECT_EQ(value, u"again");
    }
  }
}

// AddCommonLineValue creates the first line when the list is empty and writes into lines[0]. A
// second value for the same column neither replaces the first nor adds a line.
TEST(LineValues, CommonValuesGoToTheFirstElement) {
  LineValueList lines;
  AddCommonLineValue(u"BLGUI", u"240102030405006", lines);
  AddCommonLineValue(u"BLGUI", u"later", lines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Entries(lines[0]),
            (std::vector<std::pair<std::u16string, std::u16string>>{{u"BLGUI", u"240102030405006"}}));
}

}  // namespace
