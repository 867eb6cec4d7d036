// Small text rules the ADO stand-in and its providers share: identifiers, keys and SQL states compare in ASCII
// only, whatever the letters around them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ado {

inline char16_t UpperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }
inline char16_t LowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
inline std::u16string UpperAscii(std::u16string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (char16_t c : s) out += UpperAscii(c);
  return out;
}

inline std::u16string LowerAscii(std::u16string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (char16_t c : s) out += LowerAscii(c);
  return out;
}

inline bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Blanks around words of SQL and connection strings: line ends count.
inline bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
// Blanks inside one line, such as a declared type or a number: a line end is not one of them.
inline bool IsSpaceOrTab(char16_t c) { return c == u' ' || c == u'\t'; }

// Without IsBlank characters at either end.
inline std::u16string TrimBlanks(std::u16string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return std::u16string(s.substr(b, e - b));
}

// ASCII case-insensitive comparison, as identifiers and connection-string keys compare.
inline bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x == y) continue;
    if ((x | 0x20) != (y | 0x20)) return false;
    char16_t lower = static_cast<char16_t>(x | 0x20);
    if (lower < u'a' || lower > u'z') return false;  // only letters differ by 0x20
  }
  return true;
}

inline bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// A whole number in decimal digits, for messages and statement texts.
inline std::u16string NumberText(long long v) {
  std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

}  // namespace ado
