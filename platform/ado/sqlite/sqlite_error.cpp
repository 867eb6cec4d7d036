/*
 * Turns SQLite failures into the provider's errors. SqliteError takes the connection's extended
 * result code as the native error and SQLite's text as the description, then chooses an HRESULT
 * and an SQL state from the primary code; for a plain SQLITE_ERROR it looks at the message's
 * opening words. CommandError builds the error for a statement refused before SQLite runs it. Both
 * set kSource.
 */
#include "platform/ado/sqlite/sqlite_error.h"

#include <string_view>

#include "platform/com/utf.h"

namespace ado::sqlite::detail {
namespace {

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

ProviderError SqliteError(sqlite3* db, int rc) {
  ProviderError e;
  e.source = kSource;
  int extended = db ? sqlite3_extended_errcode(db) : rc;
  // The connection's extended code belongs to its last error, which need not be `rc`. When the
  // primary codes differ, `rc` is kept as it is: rc SQLITE_BUSY (5) after a unique violation
  // (2067, low byte 19) gives native error 5.
  if ((extended & 0xFF) != (rc & 0xFF)) extended = rc;
  e.nativeError = extended;
  std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  e.description = Utf8ToUtf16(message);
  e.number = E_FAIL;
  e.sqlState = u"HY000";
  // Switching on the low byte lets an extended `rc` pick the same case as its primary code.
  switch (rc & 0xFF) {
    case SQLITE_CONSTRAINT:
      e.number = DB_E_INTEGRITYVIOLATION;
      switch (extended) {
        case SQLITE_CONSTRAINT_NOTNULL: e.sqlState = u"23502"; break;
        case SQLITE_CONSTRAINT_UNIQUE:
        case SQLITE_CONSTRAINT_PRIMARYKEY: e.sqlState = u"23505"; break;
        case SQLITE_CONSTRAINT_FOREIGNKEY: e.sqlState = u"23503"; break;
        case SQLITE_CONSTRAINT_CHECK: e.sqlState = u"23513"; break;
        default: e.sqlState = u"23000"; break;
      }
      break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: e.sqlState = u"57033"; break;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: e.sqlState = u"42501"; break;
    case SQLITE_CANTOPEN: e.sqlState = u"08001"; break;
    case SQLITE_FULL: e.sqlState = u"57011"; break;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: e.sqlState = u"58004"; break;
    case SQLITE_ERROR:
      // An SQLITE_ERROR whose text matches none of these keeps E_FAIL and HY000.
      if (StartsWith(message, "no such table") || StartsWith(message, "unknown database")) {
        e.number = DB_E_NOTABLE;
        e.sqlState = u"42704";
      } else if (StartsWith(message, "no such column")) {
        e.number = DB_E_ERRORSINCOMMAND;
        e.sqlState = u"42703";
      } else if (message.find("syntax error") != std::string::npos || StartsWith(message, "incomplete input")) {
        e.number = DB_E_ERRORSINCOMMAND;
        e.sqlState = u"42601";
      } else if (message.find("already exists") != std::string::npos) {
        e.number = DB_E_ERRORSINCOMMAND;
        e.sqlState = u"42710";
      }
      break;
    default: break;
  }
  return e;
}

ProviderError CommandError(std::u16string description, const char16_t* state) {
  ProviderError e;
  e.number = DB_E_ERRORSINCOMMAND;
  e.description = std::move(description);
  e.sqlState = state;
  e.source = kSource;
  return e;
}

}  // namespace ado::sqlite::detail
