// Statements of the embedded provider: an owned sqlite3_stmt, and what the provider reads from statement texts
// before SQLite does (the libraries they name, whether they only read).
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

namespace ado::sqlite::detail {

// A prepared statement, finalized with its owner.
class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* s) : s_(s) {}
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(s_); }
  sqlite3_stmt* get() const { return s_; }
  sqlite3_stmt** out() { return &s_; }

 private:
  sqlite3_stmt* s_ = nullptr;
};

// "name" with its quotes doubled, for statement texts.
std::u16string QuoteIdentifier(std::u16string_view name);

// SQLite's UTF-8 (a column's text or name); empty for null.
std::u16string FromUtf8(const unsigned char* text);
std::u16string FromUtf8(const char* text);

// Bare identifiers and quoted ones that stand before a '.', such as LIB in "LIB.TPEC" or "LIB"."TPEC": the
// schemas a statement may name.
std::vector<std::u16string> SchemaCandidates(std::u16string_view s);

// Statements that are cached: plain queries. Anything else may change the connection itself (PRAGMA, BEGIN,
// ATTACH, temporary tables ...), which a later user of a pooled connection must not inherit.
bool IsPlainQuery(std::u16string_view command, sqlite3_stmt* st);

}  // namespace ado::sqlite::detail
