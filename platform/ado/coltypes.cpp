/*
 * Turns a declared SQL column type text into a ColumnInfo and checks VARIANT values against such a
 * column before they are bound. DescribeDeclaredType uses SplitDeclared to split the text, then
 * fills the type, size, precision, scale, fixed/long attributes and typeText. CheckColumnValue
 * reads those fields, gets text for a non-text value through ValueText, and picks CheckText,
 * CheckDecimal, CheckInteger or CheckReal by column type. Each check either fills the BoundValue
 * or fills the ProviderError through Refuse. Lengths count code points, so a surrogate pair is one
 * character, and FormatDecimal and FormatsAs pad a canonical decimal to the column's scale.
 */
#include "platform/ado/coltypes.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/ado/text.h"
#include "platform/com/format.h"
#include "platform/com/utf.h"

namespace ado {
namespace {

// Splits "DECIMAL(8, 0)" into "DECIMAL" and {8, 0}; "CHARACTER VARYING(10)" into "CHARACTER VARYING" and {10}.
void SplitDeclared(std::u16string_view declared, std::u16string& name, std::vector<long>& args) {
  // Uppercasing first makes the type-name matches below ignore ASCII case; the argument digits are
  // not affected.
  std::u16string upper = UpperAscii(declared);
  std::size_t open = upper.find(u'(');
  // With no parenthesis, open is npos and the whole text becomes the name.
  std::u16string head = upper.substr(0, open);
  // Collapse blanks so "DOUBLE  PRECISION" and "DOUBLE PRECISION" are the same name.
  for (char16_t c : head) {
    if (IsSpaceOrTab(c)) {
      // A run of blanks adds one space, and leading blanks add nothing while name is still empty;
      // the loop after this one removes a trailing space.
      if (!name.empty() && name.back() != u' ') name += u' ';
    } else {
      name += c;
    }
  }
  while (!name.empty() && name.back() == u' ') name.pop_back();
  if (open == std::u16string::npos) return;
  // -1 means no digit has been seen yet for the current argument, so an empty argument can be told
  // apart from 0.
  long value = -1;
  for (std::size_t i = open + 1; i < upper.size() && upper[i] != u')'; ++i) {
    char16_t c = upper[i];
    if (IsAsciiDigit(c)) {
      value = (value < 0 ? 0 : value) * 10 + (c - u'0');
      // Clamping keeps a very long digit run from overflowing long: "CHAR(99999999999)" gives
      // 1000000000.
      if (value > 1000000000L) value = 1000000000L;
    } else if (c == u',') {
      // Characters other than digits and commas, such as blanks, are skipped, so "8, 0" gives {8,
      // 0}. An argument with no digit before its comma counts as 0: "DECIMAL(,2)" gives {0, 2}.
      args.push_back(value < 0 ? 0 : value);
      value = -1;
    }
  }
  // The last argument is kept only if it had a digit: "DECIMAL(8,)" gives {8} and "CHAR()" gives
  // none. A missing ')' just reads to the end.
  if (value >= 0) args.push_back(value);
}

bool IsOneOf(const std::u16string& name, std::initializer_list<std::u16string_view> names) {
  for (auto n : names)
    if (name == n) return true;
  return false;
}

// Precision and scale are byte fields, so arguments are forced into 0..255.
BYTE ClampByte(long v) { return static_cast<BYTE>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// The parts of a decimal number written as text: sign, digits before and after the point, no exponent. The digits
// are views into the text.
struct ParsedNumber {
  bool negative = false;
  std::u16string_view integerDigits;   // without leading zeros
  std::u16string_view fractionDigits;  // without trailing zeros
};

// Accepts optional blanks or tabs around an optional single sign, digits, and an optional point
// with digits. "-.50" gives negative, no integer digits and fraction "5"; "1." is accepted; "1e5"
// is refused. The views point into text, so text must outlive out.
bool ParseDecimalText(std::u16string_view text, ParsedNumber& out) {
  std::size_t b = 0, e = text.size();
  while (b < e && IsSpaceOrTab(text[b])) ++b;
  while (e > b && IsSpaceOrTab(text[e - 1])) --e;
  if (b == e) return false;
  std::size_t i = b;
  out.negative = false;
  if (text[i] == u'+' || text[i] == u'-') {
    out.negative = text[i] == u'-';
    ++i;
  }
  std::size_t wholeBegin = i;
  while (i < e && IsAsciiDigit(text[i])) ++i;
  std::size_t wholeEnd = i, fractionBegin = i, fractionEnd = i;
  if (i < e && text[i] == u'.') {
    fractionBegin = ++i;
    while (i < e && IsAsciiDigit(text[i])) ++i;
    fractionEnd = i;
  }
  if (i != e || (wholeEnd == wholeBegin && fractionEnd == fractionBegin)) return false;  // other characters, no digit
  while (wholeBegin < wholeEnd && text[wholeBegin] == u'0') ++wholeBegin;
  while (fractionEnd > fractionBegin && text[fractionEnd - 1] == u'0') --fractionEnd;
  out.integerDigits = text.substr(wholeBegin, wholeEnd - wholeBegin);
  out.fractionDigits = text.substr(fractionBegin, fractionEnd - fractionBegin);
  if (out.integerDigits.empty() && out.fractionDigits.empty()) out.negative = false;  // -0 is 0
  return true;
}

// The canonical text into `out` (which must not hold the parsed text).
void Canonical(const ParsedNumber& n, std::u16string& out) {
  out.clear();
  if (n.negative) out += u'-';
  // A pure fraction gets a leading zero: no integer digits and fraction "05" print as "0.05".
  if (n.integerDigits.empty()) out += u'0';
  else out += n.integerDigits;
  if (!n.fractionDigits.empty()) {
    out += u'.';
    out += n.fractionDigits;
  }
}

// Text of a VARIANT for checking; false for values that have no text (interfaces, errors).
bool ValueText(const VARIANT& v, std::u16string& text) {
  switch (v.vt) {
    case VT_BSTR: text.assign(BstrView(v.bstrVal)); return true;
    case VT_R4:
    case VT_R8: {
      // Fixed notation is used because ParseDecimalText takes no exponent: 1e20 prints as
      // "100000000000000000000". The 400-byte buffer fits the longest fixed form of a finite
      // double, about 330 characters for the smallest subnormals.
      double d = v.vt == VT_R4 ? static_cast<double>(v.fltVal) : v.dblVal;
      // Infinity and NaN have no decimal text, so the caller refuses them.
      if (!std::isfinite(d)) return false;
      char buf[400];
      auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
      if (r.ec != std::errc()) return false;
      text = AsciiToUtf16(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
      return true;
    }
    case VT_DISPATCH:
    case VT_UNKNOWN:
    case VT_ERROR: return false;
    default: {
      CComVariant converted;
      // Other types go through VariantChangeType to a BSTR; if that fails the value has no text
      // and the caller refuses it.
      if (FAILED(VariantChangeType(&converted, &v, 0, VT_BSTR))) return false;
      text = BstrToString(converted.bstrVal);
      return true;
    }
  }
}

// A well-formed high/low pair counts as one character and a lone surrogate counts as one: "a" plus
// one emoji gives 2.
std::size_t CodePoints(std::u16string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) ++i;
    ++n;
  }
  return n;
}

// Offset of the first code unit after `count` code points.
std::size_t CodePointOffset(std::u16string_view s, std::size_t count) {
  std::size_t i = 0;
  while (count > 0 && i < s.size()) {
    // Pairs are stepped over the same way as in CodePoints, so a count from one is a valid offset
    // for the other. A count past the end returns s.size().
    if (s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) ++i;
    ++i;
    --count;
  }
  return i;
}

// Gives "TABLE.COLUMN" when the table name is known, otherwise just the column name.
std::u16string ColumnLabel(const ColumnInfo& c) { return c.tableName.empty() ? c.name : c.tableName + u"." + c.name; }

// Sets only these four fields; every caller returns false right after.
void Refuse(ProviderError& error, HRESULT number, const char16_t* state, LONG native, std::u16string description) {
  error.number = number;
  error.sqlState = state;
  error.nativeError = native;
  error.description = std::move(description);
}

// `text` is not the bound value's own text.
bool CheckText(const ColumnInfo& c, std::u16string_view text, BoundValue& bound, ProviderError& error) {
  // A text of no more code units than the column's length holds no more characters either.
  if (c.definedSize > 0 && text.size() > static_cast<std::size_t>(c.definedSize)) {
    std::size_t limit = static_cast<std::size_t>(c.definedSize);
    // Counting code points only when the code units exceed the limit avoids a count for most
    // texts. For example, CHAR(2) with two emoji has 4 code units but 2 code points, so it passes.
    if (CodePoints(text) > limit) {
      std::size_t cut = CodePointOffset(text, limit);
      // Only spaces count as droppable; a tab after the cut refuses the value. With CHAR(3), "abc
      // " is stored as "abc", while "abcd" is refused.
      bool onlyBlanks = text.find_first_not_of(u' ', cut) == std::u16string_view::npos;
      if (!onlyBlanks) {
        Refuse(error, DB_E_DATAOVERFLOW, kStateTooLong, kNativeTooLong,
               u"Value " + QuoteValueForMessage(text) + u" for column " + ColumnLabel(c) + u" is too long: " +
                   c.typeText + u" holds at most " + NumberText(c.definedSize) + u" characters.");
        return false;
      }
      // Excess trailing blanks are dropped, as SQL assigns text to a shorter column.
      text = text.substr(0, cut);
    }
  }
  bound.kind = BoundValue::Kind::Text;
  bound.text.assign(text);
  return true;
}

bool CheckDecimal(const ColumnInfo& c, std::u16string_view text, BoundValue& bound, ProviderError& error) {
  ParsedNumber n;
  if (!ParseDecimalText(text, n)) {
    Refuse(error, DB_E_CANTCONVERTVALUE, kStateNotANumber, kNativeNotANumber,
           u"Value " + QuoteValueForMessage(text) + u" for column " + ColumnLabel(c) + u" is not a valid number for " +
               c.typeText + u".");
    return false;
  }
  // 255 means undeclared, which is the value DescribeDeclaredType starts with, so it is read here
  // as precision 31 and scale 0.
  int precision = c.precision == 255 ? 31 : c.precision;
  int scale = c.numericScale == 255 ? 0 : c.numericScale;
  // DECIMAL(5,2) gives 3 integer digits and 2 fraction digits. "123.45" passes, "1234" and "1.234"
  // are refused, and nothing is rounded. Leading and trailing zeros are already stripped, so
  // "001.20" counts as 1 and 1.
  int maxInteger = precision - scale;
  if (static_cast<int>(n.integerDigits.size()) > maxInteger || static_cast<int>(n.fractionDigits.size()) > scale) {
    Refuse(error, DB_E_DATAOVERFLOW, kStateOutOfRange, kNativeOutOfRange,
           u"Value " + QuoteValueForMessage(text) + u" for column " + ColumnLabel(c) + u" is out of range: " +
               c.typeText + u" holds at most " + NumberText(maxInteger < 0 ? 0 : maxInteger) + u" integer and " +
               NumberText(scale) + u" fraction digits.");
    return false;
  }
  bound.kind = BoundValue::Kind::Text;
  // Stored canonical: "-0012.50" becomes "-12.5", with 3 significant digits. In "0.05" the
  // fraction "05" counts 2.
  Canonical(n, bound.text);
  bound.significantDigits = static_cast<int>(n.integerDigits.size() + n.fractionDigits.size());
  return true;
}

bool CheckInteger(const ColumnInfo& c, std::u16string_view text, BoundValue& bound, ProviderError& error) {
  ParsedNumber n;
  if (!ParseDecimalText(text, n) || !n.fractionDigits.empty()) {
    Refuse(error, DB_E_CANTCONVERTVALUE, kStateNotANumber, kNativeNotANumber,
           u"Value " + QuoteValueForMessage(text) + u" for column " + ColumnLabel(c) + u" is not a valid integer for " +
               c.typeText + u".");
    return false;
  }
  // The default full 64-bit range serves adBigInt.
  LONGLONG lo = std::numeric_limits<LONGLONG>::min(), hi = std::numeric_limits<LONGLONG>::max();
  if (c.type == adSmallInt) lo = -32768, hi = 32767;
  if (c.type == adInteger) lo = std::numeric_limits<LONG>::min(), hi = std::numeric_limits<LONG>::max();
  if (c.type == adTinyInt) lo = -128, hi = 127;
  // The digits, narrowed: at most 20 of them fit a 64-bit integer; more are out of range anyway.
  char digits[24];
  std::size_t count = 0;
  // The largest 64-bit value has 19 digits, so 20 digits still go through from_chars, which
  // reports them out of range. The 24-byte buffer holds a sign and 20 digits.
  bool fits = n.integerDigits.size() <= 20;
  if (fits) {
    if (n.negative) digits[count++] = '-';
    // Zero has no integer digits after leading zeros are stripped, so "0" is written to give
    // from_chars something to parse.
    if (n.integerDigits.empty()) digits[count++] = '0';
    for (char16_t d : n.integerDigits) digits[count++] = static_cast<char>(d);
  }
  LONGLONG value = 0;
  auto r = std::from_chars(digits, digits + count, value);
  // For example, SMALLINT "40000" parses but is above 32767 and is refused as out of range, not as
  // a non-number.
  if (!fits || r.ec != std::errc() || value < lo || value > hi) {
    Refuse(error, DB_E_DATAOVERFLOW, kStateOutOfRange, kNativeOutOfRange,
           u"Value " + QuoteValueForMessage(text) + u" for column " + ColumnLabel(c) + u" is out of range for " +
               c.typeText + u".");
    return false;
  }
  bound.kind = BoundValue::Kind::Integer;
  bound.integer = value;
  return true;
}

bool CheckReal(const ColumnInfo& c, std::u16string_view text, BoundValue& bound, ProviderError& error) {
  // from_chars works on char, so the text is converted to UTF-8. Non-ASCII bytes then fail the
  // parse.
  std::string s = Utf16ToUtf8(text);
  std::size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  double d = 0;
  bool ok = false;
  if (b != std::string::npos) {
    // from_chars does not take a leading '+', so one is skipped.
    const char* first = s.data() + b + (s[b] == '+' ? 1 : 0);
    auto r = std::from_chars(first, s.data() + e + 1, d);
    // The whole trimmed text must be consumed and the result finite. "1e400" fails with out of
    // range, and "inf" or "nan" parse but are refused because they are not finite. Unlike DECIMAL,
    // an exponent is accepted here.
    ok = r.ec == std::errc() && r.ptr == s.data() + e + 1 && std::isfinite(d);
  }
  if (!ok) {
    Refuse(error, DB_E_CANTCONVERTVALUE, kStateNotANumber, kNativeNotANumber,
           u"Value " + QuoteValueForMessage(text) + u" for column " + ColumnLabel(c) + u" is not a valid number for " +
               c.typeText + u".");
    return false;
  }
  bound.kind = BoundValue::Kind::Real;
  bound.real = d;
  return true;
}

}  // namespace

void DescribeDeclaredType(std::u16string_view declared, ColumnInfo& c) {
  std::u16string name;
  std::vector<long> args;
  SplitDeclared(declared, name, args);
  // Returns argument i when it was given, otherwise the fallback.
  auto arg = [&](std::size_t i, long fallback) { return i < args.size() ? args[i] : fallback; };
  // 255 marks precision and scale as undeclared. Clearing only the fixed and long bits lets a
  // column be described again without keeping the old kind, while its other attribute bits stay.
  c.precision = 255;
  c.numericScale = 255;
  c.attributes &= ~(adFldFixed | adFldLong);
  auto text = [&](DataTypeEnum type, bool fixed, long fallbackSize, std::u16string_view shown) {
    c.type = type;
    // With no argument, VARCHAR gets size 0, which CheckText treats as no length limit.
    c.definedSize = static_cast<LONG>(arg(0, fallbackSize));
    if (fixed) c.attributes |= adFldFixed;
    // A length is shown when it was given, or always for fixed types: "CHARACTER" shows as
    // "CHAR(1)", "VARCHAR" as "VARCHAR", and "CHARACTER VARYING(10)" as "VARCHAR(10)".
    c.typeText = std::u16string(shown) + (args.empty() && !fixed ? u"" : u"(" + NumberText(c.definedSize) + u")");
  };
  auto number = [&](DataTypeEnum type, BYTE precision, LONG size, const char16_t* shown) {
    c.type = type;
    c.precision = precision;
    c.definedSize = size;
    c.attributes |= adFldFixed;
    c.typeText = shown;
  };
  if (IsOneOf(name, {u"CHAR", u"CHARACTER"})) {
    text(adChar, true, 1, u"CHAR");
  } else if (IsOneOf(name, {u"NCHAR", u"GRAPHIC", u"NATIONAL CHARACTER"})) {
    // GRAPHIC keeps its own name, while NCHAR and NATIONAL CHARACTER both show as NCHAR.
    text(adWChar, true, 1, name == u"GRAPHIC" ? u"GRAPHIC" : u"NCHAR");
  } else if (IsOneOf(name, {u"VARCHAR", u"CHARACTER VARYING", u"CHAR VARYING"})) {
    text(adVarChar, false, 0, u"VARCHAR");
  } else if (IsOneOf(name, {u"NVARCHAR", u"VARGRAPHIC", u"NATIONAL CHARACTER VARYING"})) {
    text(adVarWChar, false, 0, name == u"VARGRAPHIC" ? u"VARGRAPHIC" : u"NVARCHAR");
  } else if (IsOneOf(name, {u"DECIMAL", u"DEC", u"NUMERIC", u"NUM"})) {
    bool isDecimal = name == u"DECIMAL" || name == u"DEC";
    c.type = isDecimal ? adDecimal : adNumeric;
    // The defaults give DECIMAL(5,0) for a bare "DECIMAL", and "NUMERIC(6)" becomes NUMERIC(6,0).
    c.precision = ClampByte(arg(0, 5));
    c.numericScale = ClampByte(arg(1, 0));
    // A scale above the precision is cut down to it: "DECIMAL(3,5)" becomes DECIMAL(3,3).
    if (c.numericScale > c.precision) c.numericScale = c.precision;
    c.definedSize = isDecimal ? 16 : 19;
    c.attributes |= adFldFixed;
    c.typeText =
        (isDecimal ? u"DECIMAL(" : u"NUMERIC(") + NumberText(c.precision) + u"," + NumberText(c.numericScale) + u")";
  } else if (IsOneOf(name, {u"INTEGER", u"INT"})) {
    number(adInteger, 10, 4, u"INTEGER");
  } else if (name == u"SMALLINT") {
    number(adSmallInt, 5, 2, u"SMALLINT");
  } else if (name == u"BIGINT") {
    number(adBigInt, 19, 8, u"BIGINT");
  } else if (IsOneOf(name, {u"REAL", u"FLOAT", u"DOUBLE", u"DOUBLE PRECISION"})) {
    // REAL and FLOAT map to the same double type as DOUBLE PRECISION.
    number(adDouble, 15, 8, u"DOUBLE");
  } else if (name == u"DATE") {
    // Date and time columns have no precision (255), and CheckColumnValue binds their text without
    // checking it.
    number(adDBDate, 255, 6, u"DATE");
  } else if (name == u"TIME") {
    number(adDBTime, 255, 6, u"TIME");
  } else if (name == u"TIMESTAMP") {
    number(adDBTimeStamp, 255, 16, u"TIMESTAMP");
  } else if (IsOneOf(name, {u"BLOB", u"BINARY", u"VARBINARY"})) {
    c.type = adVarBinary;
    c.definedSize = static_cast<LONG>(arg(0, 0));
    c.typeText = name;
  } else if (IsOneOf(name, {u"TEXT", u"CLOB", u"DBCLOB"})) {
    c.type = adLongVarWChar;
    c.definedSize = 0;
    c.attributes |= adFldLong;
    c.typeText = name;
  } else {
    // An unknown or empty type becomes wide variable text with no length limit.
    c.type = adVarWChar;
    c.definedSize = 0;
    c.typeText = name.empty() ? u"(no type)" : name;
  }
}

bool CheckColumnValue(const ColumnInfo& c, const VARIANT& value, BoundValue& bound, ProviderError& error) {
  // The bound value's text keeps its storage, so a BoundValue used for record after record does not allocate.
  bound.kind = BoundValue::Kind::Null;
  // Every field is reset so that nothing from a previous record survives into this one.
  bound.integer = 0;
  bound.real = 0;
  bound.significantDigits = 0;
  bound.textAsGiven = false;
  bound.text.clear();
  // A NULL or empty value succeeds as Kind::Null, with no type check.
  if (value.vt == VT_NULL || value.vt == VT_EMPTY) return true;
  // A text is checked where it is; another value as its text.
  std::u16string converted;
  std::u16string_view text;
  if (value.vt == VT_BSTR) {
    // A BSTR is viewed in place; other text lives in converted, which stays alive for the whole
    // switch below.
    text = BstrView(value.bstrVal);
  } else if (ValueText(value, converted)) {
    text = converted;
  } else {
    // This is the same SQL state as kStateNotANumber. It covers interfaces, errors, non-finite
    // reals and failed conversions.
    Refuse(error, DB_E_CANTCONVERTVALUE, u"22018", kNativeNotANumber,
           u"The value given for column " + ColumnLabel(c) + u" cannot be converted to " + c.typeText + u".");
    return false;
  }
  switch (c.type) {
    case adChar:
    case adWChar:
    case adVarChar:
    case adVarWChar:
    case adBSTR:
    case adLongVarChar:
    case adLongVarWChar: {
      bool ok = CheckText(c, text, bound, error);
      // Only excess trailing blanks are ever dropped, so a text of the same length is the text given.
      bound.textAsGiven = ok && value.vt == VT_BSTR && bound.text.size() == text.size();
      return ok;
    }
    case adDecimal:
    case adNumeric: return CheckDecimal(c, text, bound, error);
    case adTinyInt:
    case adSmallInt:
    case adInteger:
    case adBigInt: return CheckInteger(c, text, bound, error);
    case adSingle:
    case adDouble: return CheckReal(c, text, bound, error);
    default:
      // Any other column type binds the text unchecked. The text counts as given only when it was
      // a BSTR, because otherwise it is a conversion.
      bound.kind = BoundValue::Kind::Text;
      bound.text.assign(text);
      bound.textAsGiven = value.vt == VT_BSTR;
      return true;
  }
}

namespace {
// The first NUL or unpaired surrogate, or text.size().
std::size_t FirstBadCharacter(std::u16string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    char16_t ch = text[i];
    // The mask 0xF800 tests the whole surrogate range D800 to DFFF in one comparison.
    if (ch != 0 && (ch & 0xF800) != 0xD800) {  // neither NUL nor a surrogate: most text
      ++i;
    } else if (ch >= 0xD800 && ch <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      i += 2;  // a whole pair
    } else {
      // Reached for a NUL, a lone low surrogate, or a high surrogate that is not followed by a low
      // one.
      return i;
    }
  }
  return n;
}
}  // namespace

bool HasBadCharacters(std::u16string_view text) { return FirstBadCharacter(text) != text.size(); }

bool CheckTextCharacters(const ColumnInfo& c, const VARIANT& value, ProviderError& error) {
  // Only BSTR values are checked; any other type passes.
  if (value.vt != VT_BSTR) return true;
  std::u16string_view text = BstrView(value.bstrVal);
  std::size_t bad = FirstBadCharacter(text);
  if (bad == text.size()) return true;
  // The message itself must be valid text: the offending characters show as replacement characters.
  std::u16string shown(text);
  // The position is 1-based and counted in code points: for "ab" followed by a NUL, bad is 2 and
  // the position is 3.
  std::size_t position = CodePoints(text.substr(0, bad)) + 1;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    char16_t ch = shown[i];
    if (ch >= 0xD800 && ch <= 0xDBFF && i + 1 < shown.size() && shown[i + 1] >= 0xDC00 && shown[i + 1] <= 0xDFFF) {
      ++i;
    } else if (ch == 0 || (ch >= 0xD800 && ch <= 0xDFFF)) {
      // Each bad code unit becomes U+FFFD, while valid pairs are skipped and kept whole.
      shown[i] = 0xFFFD;
    }
  }
  char16_t code = text[bad];
  std::u16string what = code == 0 ? std::u16string(u"a NUL character")
                                  : u"half of a surrogate pair (U+" +
                                        FormatBounded(8, u"%04X", static_cast<int>(code)) + u") without its other half";
  Refuse(error, DB_E_CANTCONVERTVALUE, kStateBadCharacter, kNativeBadCharacter,
         u"Value " + QuoteValueForMessage(shown) + u" for column " + ColumnLabel(c) + u" cannot be stored: character " +
             NumberText(static_cast<long long>(position)) + u" is " + what + u".");
  return false;
}

bool FormatsAs(std::u16string_view canonical, int scale, std::u16string_view text) {
  if (scale < 0) scale = 0;
  std::size_t point = canonical.find(u'.');
  std::size_t have = point == std::u16string_view::npos ? 0 : canonical.size() - point - 1;
  // With scale 0, or with at least scale fraction digits already present, FormatDecimal returns
  // canonical unchanged, so plain equality is enough.
  if (scale == 0 || static_cast<int>(have) >= scale) return canonical == text;
  // canonical, a point if it has none, then zeros up to the scale.
  std::size_t zeros = static_cast<std::size_t>(scale) - have;
  // For example, "7" with scale 2 needs length 1+1+2=4 and text "7.00", and "0.5" with scale 3
  // needs "0.500".
  std::size_t length = canonical.size() + (point == std::u16string_view::npos ? 1 : 0) + zeros;
  if (text.size() != length || text.substr(0, canonical.size()) != canonical) return false;
  std::size_t i = canonical.size();
  if (point == std::u16string_view::npos && text[i++] != u'.') return false;
  for (; i < length; ++i)
    if (text[i] != u'0') return false;
  return true;
}

// "123.4" with scale 2 gives "123.40". A longer fraction is never cut, so "1.234" with scale 2
// stays "1.234".
std::u16string FormatDecimal(std::u16string_view canonical, int scale) {
  std::u16string s(canonical);
  if (scale <= 0) return s;
  std::size_t point = s.find(u'.');
  std::size_t have = point == std::u16string::npos ? 0 : s.size() - point - 1;
  if (point == std::u16string::npos) s += u'.';
  if (static_cast<int>(have) < scale) s.append(static_cast<std::size_t>(scale) - have, u'0');
  return s;
}

std::u16string QuoteValueForMessage(std::u16string_view text) {
  constexpr std::size_t kShown = 100;
  // Texts of up to 100 characters are quoted whole. Longer ones are cut after 100 code points,
  // never inside a pair, and end in "...".
  if (CodePoints(text) <= kShown) return u"'" + std::u16string(text) + u"'";
  return u"'" + std::u16string(text.substr(0, CodePointOffset(text, kShown))) + u"...'";
}

}  // namespace ado
