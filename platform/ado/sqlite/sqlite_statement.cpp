/*
 * Text helpers for statements: identifier quoting, UTF-8 conversion that accepts null, a light
 * tokenizer that finds names standing before a '.', and the plain-query test that decides caching.
 */
#include "platform/ado/sqlite/sqlite_statement.h"

#include "platform/ado/provider.h"
#include "platform/com/utf.h"

namespace ado::sqlite::detail {

// Embedded quotes are doubled, e.g. a"b becomes "a""b".
std::u16string QuoteIdentifier(std::u16string_view name) {
  std::u16string q = u"\"";
  for (char16_t c : name) {
    if (c == u'"') q += u'"';
    q += c;
  }
  return q + u"\"";
}

std::u16string FromUtf8(const unsigned char* text) {
  return text ? Utf8ToUtf16(reinterpret_cast<const char*>(text)) : std::u16string();
}
std::u16string FromUtf8(const char* text) { return text ? Utf8ToUtf16(text) : std::u16string(); }

std::vector<std::u16string> SchemaCandidates(std::u16string_view s) {
  enum class Kind { Ident, Dot, Other };
  struct Token {
    Kind kind;
    std::u16string text;
  };
  auto identStart = [](char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c >= 0x80;
  };
  auto identPart = [&](char16_t c) { return identStart(c) || (c >= u'0' && c <= u'9') || c == u'$'; };
  std::vector<Token> tokens;
  std::size_t i = 0, n = s.size();
  while (i < n) {
    char16_t c = s[i];
    if (IsBlank(c)) {
      ++i;
    } else if (c == u'-' && i + 1 < n && s[i + 1] == u'-') {
      while (i < n && s[i] != u'\n') ++i;
    } else if (c == u'/' && i + 1 < n && s[i + 1] == u'*') {
      std::size_t end = s.find(u"*/", i + 2);
      i = end == std::u16string_view::npos ? n : end + 2;
    } else if (c == u'\'' || c == u'"' || c == u'`' || c == u'[') {
      char16_t close = c == u'[' ? u']' : c;
      std::u16string text;
      ++i;
      while (i < n) {
        if (s[i] == close) {
          if (close != u']' && i + 1 < n && s[i + 1] == close) {
            text += close;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        text += s[i++];
      }
      tokens.push_back({c == u'\'' ? Kind::Other : Kind::Ident, std::move(text)});
    } else if (identStart(c)) {
      std::size_t b = i;
      while (i < n && identPart(s[i])) ++i;
      tokens.push_back({Kind::Ident, std::u16string(s.substr(b, i - b))});
    } else if (c >= u'0' && c <= u'9') {
      while (i < n && (identPart(s[i]) || s[i] == u'.')) ++i;
      tokens.push_back({Kind::Other, {}});
    } else {
      tokens.push_back({c == u'.' ? Kind::Dot : Kind::Other, {}});
      ++i;
    }
  }
  std::vector<std::u16string> names;
  // E.g. main.t and "LIB"."T" give main and LIB; duplicates are kept.
  for (std::size_t k = 0; k + 1 < tokens.size(); ++k)
    if (tokens[k].kind == Kind::Ident && tokens[k + 1].kind == Kind::Dot) names.push_back(tokens[k].text);
  return names;
}

bool IsPlainQuery(std::u16string_view command, sqlite3_stmt* st) {
  std::size_t i = 0;
  while (i < command.size()) {
    char16_t c = command[i];
    // Leading '(' is skipped so a parenthesized SELECT still counts.
    if (IsBlank(c) || c == u'(') {
      ++i;
    } else if (command.substr(i, 2) == u"--") {
      while (i < command.size() && command[i] != u'\n') ++i;
    } else if (command.substr(i, 2) == u"/*") {
      std::size_t end = command.find(u"*/", i + 2);
      i = end == std::u16string_view::npos ? command.size() : end + 2;
    } else {
      break;
    }
  }
  std::size_t end = i;
  while (end < command.size() &&
         ((command[end] >= u'A' && command[end] <= u'Z') || (command[end] >= u'a' && command[end] <= u'z')))
    ++end;
  std::u16string_view word = command.substr(i, end - i);
  // The first word alone is not enough; sqlite3_stmt_readonly must also hold, so WITH ... DELETE
  // is not plain.
  bool query = EqualsNoCase(word, u"SELECT") || EqualsNoCase(word, u"WITH") || EqualsNoCase(word, u"VALUES");
  return query && sqlite3_stmt_readonly(st);
}

}  // namespace ado::sqlite::detail
