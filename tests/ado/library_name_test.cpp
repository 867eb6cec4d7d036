// The library name rule of every dialect, as the export, the capture host and the embedded provider apply it.
#include <gtest/gtest.h>

#include <string>

#include "platform/ado/library_name.h"
#include "platform/com/utf.h"

namespace {

using ado::IsValidLibraryName;
using ado::SqlDialect;

// A name starts with an ASCII letter, "_", "$", "#" or "@" and goes on with those or digits.
// PostgreSQL takes "$" only after the first character and refuses "#" and "@" anywhere. Digits
// first, dots, blanks, semicolons, quotes, hyphens and non-ASCII letters are refused in every
// dialect. Calling with no dialect gives the SQLite answer.
TEST(LibraryName, Validity) {
  struct Case {
    const char* name;
    bool sqlite;
    bool postgres;
    bool db2i;
  } cases[] = {
      {"ECMLIB", true, true, true},         {"ecmlib", true, true, true},
      {"LIB_1", true, true, true},          {"L$B", true, true, true},
      {"_LIB", true, true, true},           {"$LIB", true, false, true},
      {"#LIB", true, false, true},          {"@LIB", true, false, true},
      {"L#B@", true, false, true},          {"", false, false, false},
      {"1LIB", false, false, false},        {"9", false, false, false},
      {"LIB.TPEC", false, false, false},    {"LIB X", false, false, false},
      {"LIB;", false, false, false},        {"\"LIB\"", false, false, false},
      {"LIB-X", false, false, false},       {"LIB\xc3\x84", false, false, false},
      {"\xc3\x84LIB", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidLibraryName(std::string_view(c.name)), c.sqlite) << c.name;
    EXPECT_EQ(IsValidLibraryName(std::string_view(c.name), SqlDialect::PostgreSQL), c.postgres) << c.name;
    EXPECT_EQ(IsValidLibraryName(std::string_view(c.name), SqlDialect::Db2i), c.db2i) << c.name;
    // The UTF-16 overloads must give the same answers as the narrow ones; Db2i is checked only
    // with narrow text.
    EXPECT_EQ(IsValidLibraryName(Utf8ToUtf16(c.name)), c.sqlite) << c.name;
    EXPECT_EQ(IsValidLibraryName(Utf8ToUtf16(c.name), SqlDialect::PostgreSQL), c.postgres) << c.name;
  }
  EXPECT_FALSE(IsValidLibraryName(std::u16string_view(u"LIB\u00c4")));
  EXPECT_FALSE(IsValidLibraryName(std::u16string_view(u"LIB\u0130")));  // no letter of ASCII, whatever its case
  // 128 characters is the longest name accepted, in both overloads.
  EXPECT_FALSE(IsValidLibraryName(std::string(129, 'A')));
  EXPECT_TRUE(IsValidLibraryName(std::string(128, 'A')));
  EXPECT_FALSE(IsValidLibraryName(std::u16string(129, u'A')));
  EXPECT_TRUE(IsValidLibraryName(std::u16string(128, u'A')));
}

}  // namespace
