/*
 * Tests the column-type layer in three parts. DescribeDeclaredType turns declared SQL type text
 * into a ColumnInfo with an ADO type, size, precision, scale, fixed flag and normalised type text.
 * CheckColumnValue reads that ColumnInfo to check a variant value: it either fills a BoundValue or
 * refuses with a ProviderError that carries an SQL state and a description naming the table and
 * column. FormatDecimal and FormatsAs render canonical decimal text at a given scale, and the last
 * test checks that FormatsAs answers the same as comparing against FormatDecimal's output.
 */
#include <gtest/gtest.h>

#include "platform/ado/coltypes.h"
#include "tests/support/ado_test_support.h"

namespace {

using adotest::Narrow;

// Aliases and missing parts are normalised. "DEC(5)" expects adDecimal, size 16, precision 5,
// scale 0 and text "DECIMAL(5,0)", so a missing scale becomes 0. "CHARACTER" with no length
// expects size 1 and "CHAR(1)", and "DOUBLE PRECISION" is shown as "DOUBLE". Rows that are neither
// decimal nor numeric expect 255 for scale, and for precision too unless the type is an integer
// type. An empty declaration falls back to adVarWChar with size 0, not fixed, shown as "(no
// type)".
TEST(DeclaredType, GivesAdoTypeSizePrecisionAndScale) {
  struct Case {
    std::u16string declared;
    DataTypeEnum type;
    LONG size;
    int precision, scale;
    bool fixed;
    std::u16string shown;
  };
  const Case cases[] = {
      {u"CHAR(15)", adChar, 15, 255, 255, true, u"CHAR(15)"},
      {u"char(1)", adChar, 1, 255, 255, true, u"CHAR(1)"},
      {u"CHARACTER", adChar, 1, 255, 255, true, u"CHAR(1)"},
      {u"VARCHAR(80)", adVarChar, 80, 255, 255, false, u"VARCHAR(80)"},
      {u"DECIMAL(8, 0)", adDecimal, 16, 8, 0, true, u"DECIMAL(8,0)"},
      {u"DECIMAL(15,2)", adDecimal, 16, 15, 2, true, u"DECIMAL(15,2)"},
      {u"DEC(5)", adDecimal, 16, 5, 0, true, u"DECIMAL(5,0)"},
      {u"NUMERIC(6,0)", adNumeric, 19, 6, 0, true, u"NUMERIC(6,0)"},
      {u"INTEGER", adInteger, 4, 10, 255, true, u"INTEGER"},
      {u"SMALLINT", adSmallInt, 2, 5, 255, true, u"SMALLINT"},
      {u"BIGINT", adBigInt, 8, 19, 255, true, u"BIGINT"},
      {u"DOUBLE PRECISION", adDouble, 8, 15, 255, true, u"DOUBLE"},
      {u"TIMESTAMP", adDBTimeStamp, 16, 255, 255, true, u"TIMESTAMP"},
      {u"", adVarWChar, 0, 255, 255, false, u"(no type)"},
  };
  for (const auto& c : cases) {
    ado::ColumnInfo col;
    ado::DescribeDeclaredType(c.declared, col);
    // Labels any failing expectation below with the declared text, since one loop covers every
    // row.
    SCOPED_TRACE(Narrow(c.declared));
    EXPECT_EQ(col.type, c.type);
    EXPECT_EQ(col.definedSize, c.size);
    EXPECT_EQ(col.precision, c.precision);
    EXPECT_EQ(col.numericScale, c.scale);
    // Only the adFldFixed bit is compared; the other attribute bits are left to other tests.
    EXPECT_EQ((col.attributes & adFldFixed) != 0, c.fixed);
    EXPECT_EQ(col.typeText, c.shown);
  }
}

// Gives the column a name and table so that refusal texts can be checked for "TBHB.COL". The
// declared type must be described before CheckColumnValue runs, because the check reads the
// described type, size, precision and scale.
ado::ColumnInfo Column(std::u16string_view declared) {
  ado::ColumnInfo c;
  c.name = u"COL";
  c.tableName = u"TBHB";
  ado::DescribeDeclaredType(declared, c);
  return c;
}

// For CHAR(2), "AB   " is accepted and bound as "AB" because only blanks lie past the limit, but
// "A B" is refused with 22001. Length counts characters, so two accented letters fit. For
// DECIMAL(5,2), "1234.5" has four integer digits against a limit of 5-2=3, giving 22003. "1.234"
// has three fraction digits and gives 22003, while "1.230" drops its trailing zero and is
// accepted. Bound text is canonical: "+", blanks and leading zeros go, ".5" becomes "0.5" and "-0"
// becomes "0". INTEGER "12.5" gives 22018, not 22003.
TEST(ColumnValue, AcceptsWhatFitsAndRefusesWhatTheDatabaseRefuses) {
  struct Case {
    std::u16string declared;
    std::u16string value;
    bool accepted;
    std::u16string boundOrState;  // the bound text when accepted, else the SQL state
  };
  const Case cases[] = {
      {u"CHAR(2)", u"AB", true, u"AB"},
      {u"CHAR(2)", u"", true, u""},
      {u"CHAR(2)", u"ABC", false, u"22001"},
      {u"CHAR(2)", u"AB   ", true, u"AB"},  // excess blanks only: dropped
      {u"CHAR(2)", u"A B", false, u"22001"},
      {u"CHAR(2)", u"\u00e9\u00e8", true, u"\u00e9\u00e8"},  // characters, not bytes
      {u"VARCHAR(3)", u"ABCD", false, u"22001"},
      {u"DECIMAL(5,2)", u"123.45", true, u"123.45"},
      {u"DECIMAL(5,2)", u"-123.45", true, u"-123.45"},
      {u"DECIMAL(5,2)", u" +1.5 ", true, u"1.5"},
      {u"DECIMAL(5,2)", u"0001.50", true, u"1.5"},
      {u"DECIMAL(5,2)", u".5", true, u"0.5"},
      {u"DECIMAL(5,2)", u"-0", true, u"0"},
      {u"DECIMAL(5,2)", u"1234.5", false, u"22003"},
      {u"DECIMAL(5,2)", u"1.234", false, u"22003"},
      {u"DECIMAL(5,2)", u"1.230", true, u"1.23"},
      {u"DECIMAL(5,2)", u"12a", false, u"22018"},
      {u"DECIMAL(5,2)", u"", false, u"22018"},
      {u"DECIMAL(5,2)", u"  ", false, u"22018"},
      {u"DECIMAL(5,2)", u"1e2", false, u"22018"},
      {u"DECIMAL(5,2)", u"1.2.3", false, u"22018"},
      {u"DECIMAL(5,2)", u"-", false, u"22018"},
      {u"DECIMAL(8,0)", u"20240131", true, u"20240131"},
      {u"DECIMAL(8,0)", u"12.7", false, u"22003"},
      {u"NUMERIC(6,0)", u"123456", true, u"123456"},
      {u"NUMERIC(6,0)", u"1234567", false, u"22003"},
      {u"SMALLINT", u"32767", true, u""},
      {u"SMALLINT", u"32768", false, u"22003"},
      {u"INTEGER", u"12.0", true, u""},
      {u"INTEGER", u"12.5", false, u"22018"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.declared + u" <- '" + c.value + u"'"));
    ado::BoundValue bound;
    ado::ProviderError error;
    bool ok = ado::CheckColumnValue(Column(c.declared), CComVariant(c.value), bound, error);
    // ASSERT ends the whole test at the first row whose acceptance differs, and prints the refusal
    // text.
    ASSERT_EQ(ok, c.accepted) << Narrow(error.description);
    if (ok) {
      // Only text bindings are compared, so the empty expectation of the SMALLINT and INTEGER rows
      // is checked only if they bind as text.
      if (bound.kind == ado::BoundValue::Kind::Text) {
        EXPECT_EQ(bound.text, c.boundOrState);
        // What is said to be the text given must be it: the stored record shows the given text then.
        if (bound.textAsGiven) {
          EXPECT_EQ(bound.text, c.value);
        }
        // For character columns textAsGiven must be true exactly when nothing was dropped; for
        // example, "AB   " bound as "AB" must report false.
        if (c.declared.starts_with(u"CHAR") || c.declared.starts_with(u"VARCHAR")) {
          EXPECT_EQ(bound.textAsGiven, bound.text == c.value);
        }
      }
    } else {
      EXPECT_EQ(error.sqlState, c.boundOrState);
      // Every refusal, whatever its state, must name the column as table.column.
      EXPECT_NE(error.description.find(u"TBHB.COL"), std::u16string::npos) << Narrow(error.description);
    }
  }
}

// Checks the exact refusal wording, with too-long text reported as DB_E_DATAOVERFLOW and native
// error -404. The last case passes 500 x's: the description must hold the first 100 x's followed
// by "..." and the closing quote, and must never hold 101 x's in a row.
TEST(ColumnValue, RefusalTextsNameColumnTypeAndValue) {
  ado::BoundValue bound;
  ado::ProviderError e;
  ASSERT_FALSE(ado::CheckColumnValue(Column(u"CHAR(2)"), CComVariant(u"ABC"), bound, e));
  EXPECT_EQ(e.number, DB_E_DATAOVERFLOW);
  EXPECT_EQ(e.nativeError, -404);
  EXPECT_EQ(e.description, u"Value 'ABC' for column TBHB.COL is too long: CHAR(2) holds at most 2 characters.");
  ASSERT_FALSE(ado::CheckColumnValue(Column(u"DECIMAL(5,2)"), CComVariant(u"1234.5"), bound, e));
  EXPECT_EQ(e.number, DB_E_DATAOVERFLOW);
  EXPECT_EQ(e.description,
            u"Value '1234.5' for column TBHB.COL is out of range: DECIMAL(5,2) holds at most 3 integer and 2 "
            u"fraction digits.");
  ASSERT_FALSE(ado::CheckColumnValue(Column(u"DECIMAL(5,2)"), CComVariant(u"12a"), bound, e));
  EXPECT_EQ(e.number, DB_E_CANTCONVERTVALUE);
  EXPECT_EQ(e.description, u"Value '12a' for column TBHB.COL is not a valid number for DECIMAL(5,2).");
  // A long value is cut in the message.
  ASSERT_FALSE(ado::CheckColumnValue(Column(u"CHAR(2)"), CComVariant(std::u16string(500, u'x')), bound, e));
  EXPECT_NE(e.description.find(std::u16string(100, u'x') + u"...'"), std::u16string::npos);
  EXPECT_EQ(e.description.find(std::u16string(101, u'x')), std::u16string::npos);
}

// Non-text variants are turned into text before checking: 12.5 binds as "12.5" and the LONG 42 as
// "42". VT_NULL binds as the Null kind even for a decimal column, and a VT_ERROR variant is
// refused.
TEST(ColumnValue, NumbersAndNullsGivenAsVariants) {
  ado::BoundValue bound;
  ado::ProviderError e;
  EXPECT_TRUE(ado::CheckColumnValue(Column(u"DECIMAL(5,2)"), CComVariant(12.5), bound, e));
  EXPECT_EQ(bound.text, u"12.5");
  EXPECT_TRUE(ado::CheckColumnValue(Column(u"DECIMAL(5,2)"), CComVariant(LONG{42}), bound, e));
  EXPECT_EQ(bound.text, u"42");
  CComVariant null;
  null.vt = VT_NULL;
  EXPECT_TRUE(ado::CheckColumnValue(Column(u"DECIMAL(5,2)"), null, bound, e));
  EXPECT_EQ(bound.kind, ado::BoundValue::Kind::Null);
  EXPECT_FALSE(ado::CheckColumnValue(Column(u"CHAR(2)"), CComVariant(DISP_E_TYPEMISMATCH, VT_ERROR), bound, e));
  // A number's text is not the value given.
  EXPECT_TRUE(ado::CheckColumnValue(Column(u"CHAR(5)"), CComVariant(LONG{42}), bound, e));
  EXPECT_EQ(bound.text, u"42");
  // The text was produced by converting the number, so it must not be reported as the text given.
  EXPECT_FALSE(bound.textAsGiven);
}

// The fraction is padded to exactly the scale: "7" at scale 2 gives "7.00", and at scale 0 the
// integer text is returned unchanged.
TEST(DecimalText, ShowsExactlyTheScale) {
  EXPECT_EQ(ado::FormatDecimal(u"123.4", 2), u"123.40");
  EXPECT_EQ(ado::FormatDecimal(u"7", 2), u"7.00");
  EXPECT_EQ(ado::FormatDecimal(u"-0.05", 2), u"-0.05");
  EXPECT_EQ(ado::FormatDecimal(u"20240131", 0), u"20240131");
}

// The test does not fix which rows are true; it only requires agreement with FormatDecimal. That
// includes near misses such as "7.", "7,00", "07", ".5", an empty text and a negative scale.
TEST(DecimalText, FormatsAsTellsWhetherTheShownTextIsGiven) {
  struct Case {
    std::u16string_view canonical;
    int scale;
    std::u16string_view text;
  } cases[] = {
      {u"123.4", 2, u"123.40"}, {u"123.4", 2, u"123.4"}, {u"123.4", 2, u"123.400"},
      {u"7", 2, u"7.00"},       {u"7", 2, u"7."},        {u"7", 2, u"7,00"},
      {u"7", 2, u"7.01"},       {u"7", 0, u"7"},         {u"7", 0, u"07"},
      {u"-0.05", 2, u"-0.05"},  {u"0.5", 1, u".5"},      {u"12.25", 2, u"12.25"},
      {u"12.25", 1, u"12.25"},  {u"0", 3, u"0.000"},     {u"0", 3, u""},
      {u"5", -1, u"5"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ado::FormatsAs(c.canonical, c.scale, c.text), ado::FormatDecimal(c.canonical, c.scale) == c.text)
        << std::string(c.canonical.begin(), c.canonical.end()) << " " << c.scale << " "
        << std::string(c.text.begin(), c.text.end());
}

}  // namespace
