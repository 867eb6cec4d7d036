/*
 * Converts between UTF-8 and UTF-16 strings, putting U+FFFD wherever input cannot be encoded
 * instead of failing. Utf8ToUtf16 decodes one sequence at a time and rejects overlong forms,
 * surrogate code points and values above U+10FFFF. The UTF-16-to-UTF-8 direction measures the
 * output first and then writes it in place. The string-returning overload delegates to the one
 * that fills a caller's string.
 */
#include "platform/com/utf.h"

#include <cstdint>

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  // ASCII, the usual case, is widened at once; the rest from the first other byte on.
  std::size_t i = 0;
  while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
  out.resize(i);
  for (std::size_t k = 0; k < i; ++k) out[k] = static_cast<char16_t>(s[k]);
  if (i == s.size()) return out;
  // Each input byte yields at most one UTF-16 unit (a four-byte sequence yields two), so the input
  // size bounds the output and this reserve avoids regrowth.
  out.reserve(s.size());
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp;
    int extra;
    if (c < 0x80) {
      cp = c;
      extra = 0;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else {
      // A stray continuation byte or a lead byte of 0xF8 or above costs exactly one byte and one
      // U+FFFD.
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      if (i + static_cast<std::size_t>(k) >= s.size()) {
        ok = false;
        break;
      }
      auto cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((cc & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Smallest code point each sequence length may encode; C0 80 decodes to 0, below kMin[1] =
    // 0x80, so that overlong form is rejected.
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (!ok || cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      // Only the lead byte is skipped, and the following bytes are examined again; a truncated E2
      // 82 therefore gives two U+FFFD.
      ++i;
      continue;
    }
    i += static_cast<std::size_t>(extra) + 1;
    if (cp >= 0x10000) {
      // Example: F0 9F 98 80 decodes to 0x1F600, and less 0x10000 that is 0xF600, giving D83D
      // (0xF600 >> 10 = 0x3D) and DE00 (low ten bits 0x200).
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  Utf16ToUtf8(s, out);
  return out;
}

void Utf16ToUtf8(std::u16string_view s, std::string& out) {
  // The length first, so that the text is written in place without growing the string unit by unit.
  std::size_t length = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c < 0x80) {
      length += 1;
    } else if (c < 0x800) {
      length += 2;
    } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      length += 4;
      ++i;
    } else {
      length += 3;  // a lone surrogate becomes U+FFFD, three bytes as well
    }
  }
  // Both passes must classify every unit alike, or the writes below would not fill the string
  // exactly.
  out.resize(length);
  char* p = out.data();
  // A non-ASCII unit adds at least two bytes, and a surrogate pair adds four for two units, so
  // equal counts mean all ASCII.
  if (length == s.size()) {  // ASCII
    for (char16_t c : s) *p++ = static_cast<char>(c);
    return;
  }
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::uint32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // lone surrogate
    }
    if (cp < 0x80) {
      *p++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      *p++ = static_cast<char>(0xC0 | (cp >> 6));
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *p++ = static_cast<char>(0xE0 | (cp >> 12));
      *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *p++ = static_cast<char>(0xF0 | (cp >> 18));
      *p++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      *p++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *p++ = static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
}

// ASCII bytes are valid UTF-8 with the same values, so the general decoder serves.
std::u16string AsciiToUtf16(std::string_view text) { return Utf8ToUtf16(text); }
