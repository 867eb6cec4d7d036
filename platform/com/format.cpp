/*
 * Formats UTF-16 text printf-style from a list of typed arguments. Each FmtArg holds one value
 * with its Kind, and the As* accessors convert on demand, so any conversion can take any kind of
 * argument. FormatW walks the format once: it copies plain characters, parses flags, width,
 * precision and length letters into a Spec, takes arguments in order through take(), builds the
 * converted body, and passes it to Pad for width. The length is checked only before each format
 * character and is cut to maxChars at the end.
 */
#include "platform/com/format.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "platform/com/utf.h"

namespace {

// A number given for an integer conversion loses its fraction; one beyond the integer range gives the nearest end
// of it, and NaN gives 0 (converting those directly is undefined).
std::int64_t ClampToInt64(double d) {
  // 0x1p63 is 2^63, the first double above the int64 maximum, so 1e19 gives the maximum; -0x1p63
  // is exactly the int64 minimum and still converts, so only smaller values are clamped; -3.7
  // truncates to -3.
  if (std::isnan(d)) return 0;
  if (d >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
  if (d < -0x1p63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(d);
}

std::uint64_t ClampToUInt64(double d) {
  if (std::isnan(d)) return 0;
  // Anything from 2^64 up saturates, since converting it directly would be undefined.
  if (d >= 0x1p64) return std::numeric_limits<std::uint64_t>::max();
  if (d >= 0) return static_cast<std::uint64_t>(d);
  // Negative numbers wrap as a negative integer does.
  return static_cast<std::uint64_t>(ClampToInt64(d));
}

}  // namespace

std::int64_t FmtArg::AsInt() const {
  // A text argument gives 0 here, so %d with a string prints 0; an unsigned value above the int64
  // maximum wraps to a negative number.
  switch (kind_) {
    case Kind::Int: return i_;
    case Kind::UInt: return static_cast<std::int64_t>(u_);
    case Kind::Double: return ClampToInt64(d_);
    default: return 0;
  }
}

std::uint64_t FmtArg::AsUInt() const {
  switch (kind_) {
    case Kind::Int: return static_cast<std::uint64_t>(i_);
    case Kind::UInt: return u_;
    case Kind::Double: return ClampToUInt64(d_);
    default: return 0;
  }
}

double FmtArg::AsDouble() const {
  switch (kind_) {
    case Kind::Int: return static_cast<double>(i_);
    case Kind::UInt: return static_cast<double>(u_);
    case Kind::Double: return d_;
    default: return 0;
  }
}

// Only a null char16_t or char pointer sets null_, so a null pointer prints "(null)", while an
// empty view prints nothing; numbers give empty text.
std::u16string FmtArg::AsWide() const {
  switch (kind_) {
    case Kind::Wide: return null_ ? std::u16string(u"(null)") : std::u16string(wide_);
    case Kind::Narrow: return null_ ? std::u16string(u"(null)") : Utf8ToUtf16(narrow_);
    default: return {};
  }
}

namespace {

// Width and precision of -1 mean not given; precision 0 means an explicit ".".
struct Spec {
  bool left = false, plus = false, space = false, zero = false, alt = false;
  int width = -1;
  int precision = -1;
  bool wide64 = false;
  bool narrowString = false;
};

// signLen keeps a sign or prefix ahead of zero padding: "-42" at width 6 with the 0 flag becomes
// "-00042", and "0xff" with signLen 2 becomes "0x00ff". The - flag wins over 0, and a body at
// least as wide as the field is written unchanged.
void Pad(std::u16string& out, const std::u16string& body, const Spec& spec, std::size_t signLen = 0) {
  std::size_t width = spec.width > 0 ? static_cast<std::size_t>(spec.width) : 0;
  if (body.size() >= width) {
    out += body;
  } else if (spec.left) {
    out += body;
    out.append(width - body.size(), u' ');
  } else if (spec.zero) {
    out.append(body, 0, signLen);
    out.append(width - body.size(), u'0');
    out.append(body, signLen, std::u16string::npos);
  } else {
    out.append(width - body.size(), u' ');
    out += body;
  }
}

std::u16string Digits(std::uint64_t v, unsigned base, bool upper) {
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::u16string s;
  // Digits are produced least significant first and inserted at the front; the do-while makes 0
  // yield "0", and 255 in base 16 upper-case yields "FF".
  do {
    s.insert(s.begin(), static_cast<char16_t>(set[v % base]));
    v /= base;
  } while (v);
  return s;
}

}  // namespace

std::u16string FormatW(std::u16string_view fmt, std::span<const FmtArg> args, std::size_t maxChars) {
  std::u16string out;
  std::size_t next = 0;
  // Returns null once the list runs out, which the conversions turn into 0 or empty text.
  auto take = [&]() -> const FmtArg* { return next < args.size() ? &args[next++] : nullptr; };
  // Width and precision may come from the arguments; a huge one would only waste memory.
  constexpr int kMaxField = 4096;

  for (std::size_t i = 0; i < fmt.size(); ++i) {
    // Checked only here, so a single conversion may overshoot maxChars; the cut after the loop
    // trims it.
    if (out.size() >= maxChars) break;
    char16_t c = fmt[i];
    if (c != u'%') {
      out.push_back(c);
      continue;
    }
    // A lone '%' at the end of the format is dropped.
    if (++i >= fmt.size()) break;
    if (fmt[i] == u'%') {
      out.push_back(u'%');
      continue;
    }
    Spec spec;
    for (; i < fmt.size(); ++i) {
      char16_t f = fmt[i];
      if (f == u'-') spec.left = true;
      else if (f == u'+') spec.plus = true;
      else if (f == u' ') spec.space = true;
      else if (f == u'0') spec.zero = true;
      else if (f == u'#') spec.alt = true;
      else break;
    }
    // Typed digits are clamped while they accumulate, so "%99999d" gets width 4096 and v cannot
    // overflow; '*' consumes the next argument instead.
    auto readNumber = [&](int& target, bool precision) {
      if (i < fmt.size() && fmt[i] == u'*') {
        const FmtArg* a = take();
        std::int64_t v = a ? a->AsInt() : 0;
        ++i;
        if (v < 0) {
          // As printf takes them: a negative width asks for the '-' flag, a negative precision for none at all.
          if (precision) {
            target = -1;
            return;
          }
          spec.left = true;
        }
        // Negated in unsigned arithmetic so that the int64 minimum does not overflow.
        std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        target = static_cast<int>(magnitude > kMaxField ? kMaxField : magnitude);
        return;
      }
      bool any = false;
      long long v = 0;
      while (i < fmt.size() && fmt[i] >= u'0' && fmt[i] <= u'9') {
        v = v * 10 + (fmt[i] - u'0');
        if (v > kMaxField) v = kMaxField;
        any = true;
        ++i;
      }
      if (any) target = static_cast<int>(v);
    };
    readNumber(spec.width, false);
    if (i < fmt.size() && fmt[i] == u'.') {
      ++i;
      // A bare "." sets precision 0, as in "%.d".
      spec.precision = 0;
      readNumber(spec.precision, true);
    }
    // Length letters.
    for (; i < fmt.size(); ++i) {
      char16_t l = fmt[i];
      // ll and I64 select 64-bit integers; the other letters are skipped.
      if (l == u'l' && i + 1 < fmt.size() && fmt[i + 1] == u'l') {
        spec.wide64 = true;
        ++i;
      } else if (l == u'I' && i + 2 < fmt.size() && fmt[i + 1] == u'6' && fmt[i + 2] == u'4') {
        spec.wide64 = true;
        i += 2;
      } else if (l == u'h') {
        spec.narrowString = true;
      } else if (l == u'l' || l == u'w' || l == u'z' || l == u'L' || l == u'j' || l == u't') {
      } else {
        break;
      }
    }
    // A format ending inside a specification emits nothing for it.
    if (i >= fmt.size()) break;
    char16_t type = fmt[i];
    std::u16string body;
    std::size_t signLen = 0;
    switch (type) {
      case u'd':
      case u'i': {
        const FmtArg* a = take();
        std::int64_t v = a ? a->AsInt() : 0;
        // Without ll or I64 the value is cut to 32 bits: 3000000000 prints as -1294967296.
        if (!spec.wide64) v = static_cast<std::int32_t>(v);
        std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        std::u16string digits = Digits(mag, 10, false);
        if (spec.precision >= 0 && digits.size() < static_cast<std::size_t>(spec.precision))
          digits.insert(0, static_cast<std::size_t>(spec.precision) - digits.size(), u'0');
        // Precision 0 with value 0 prints no digits at all, as printf does.
        if (spec.precision == 0 && v == 0) digits.clear();
        if (v < 0) body = u"-";
        else if (spec.plus) body = u"+";
        else if (spec.space) body = u" ";
        signLen = body.size();
        body += digits;
        // An explicit precision turns off zero padding, so "%08.3d" of 5 is padded with spaces: "
        // 005".
        if (spec.precision >= 0) spec.zero = false;
        break;
      }
      case u'u':
      case u'x':
      case u'X':
      case u'o': {
        const FmtArg* a = take();
        std::uint64_t v = a ? a->AsUInt() : 0;
        // Masked to 32 bits, so -1 prints as 4294967295 with %u and ffffffff with %x.
        if (!spec.wide64) v &= 0xFFFFFFFFull;
        unsigned base = type == u'o' ? 8 : (type == u'u' ? 10 : 16);
        std::u16string digits = Digits(v, base, type == u'X');
        if (spec.precision >= 0 && digits.size() < static_cast<std::size_t>(spec.precision))
          digits.insert(0, static_cast<std::size_t>(spec.precision) - digits.size(), u'0');
        if (spec.precision == 0 && v == 0) digits.clear();
        // The 0x prefix is added only for nonzero values; # with octal adds a leading 0 only when
        // the digits lack one, so 0 at precision 0 still prints "0".
        if (spec.alt && v != 0 && base == 16) {
          body = type == u'X' ? u"0X" : u"0x";
          signLen = 2;
        } else if (spec.alt && base == 8 && (digits.empty() || digits[0] != u'0')) {
          digits.insert(digits.begin(), u'0');
        }
        body += digits;
        if (spec.precision >= 0) spec.zero = false;
        break;
      }
      case u'c':
      case u'C': {
        const FmtArg* a = take();
        // Truncated to one UTF-16 unit.
        auto v = static_cast<char16_t>(a ? a->AsUInt() : 0);
        body.assign(1, v);
        spec.zero = false;
        break;
      }
      case u's':
      case u'S': {
        const FmtArg* a = take();
        body = a ? a->AsWide() : std::u16string();
        // A text ends at its first NUL, as it does for the C library: what follows it never reaches a message,
        // and the rest of the message stays whole for whoever reads it as a C string.
        if (std::size_t nul = body.find(u'\0'); nul != std::u16string::npos) body.resize(nul);
        if (spec.precision >= 0 && body.size() > static_cast<std::size_t>(spec.precision))
          body.resize(static_cast<std::size_t>(spec.precision));
        spec.zero = false;
        break;
      }
      case u'f':
      case u'e':
      case u'g':
      case u'E':
      case u'G': {
        const FmtArg* a = take();
        char cfmt[16];
        // Builds a narrow C format such as "%.6f" and lets the C library format the double; the
        // first snprintf with a null buffer only measures.
        std::snprintf(cfmt, sizeof cfmt, "%%.%d%c", spec.precision >= 0 ? spec.precision : 6, static_cast<char>(type));
        double v = a ? a->AsDouble() : 0.0;
        // A large number with a long precision needs more than any fixed buffer: %.4096f of 1e308 has 4406.
        int length = std::snprintf(nullptr, 0, cfmt, v);
        std::string buf(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
        if (length > 0) std::snprintf(buf.data(), buf.size() + 1, cfmt, v);
        body = Utf8ToUtf16(buf);
        // A leading minus from the C library counts as the sign for zero padding; + inserts one
        // for non-negative values.
        if (!body.empty() && body[0] == u'-') signLen = 1;
        else if (spec.plus) {
          body.insert(body.begin(), u'+');
          signLen = 1;
        }
        break;
      }
      default:
        // Unknown conversion: written as it stands.
        body = u"%";
        body.push_back(type);
        // The specification is reset, so width and flags are dropped; no argument is consumed.
        spec = Spec{};
        break;
    }
    Pad(out, body, spec, signLen);
  }
  if (out.size() > maxChars) out.resize(maxChars);
  return out;
}
