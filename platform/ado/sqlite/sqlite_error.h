// The embedded provider's errors in the words of the IBM i: SQLite's text, with the SQL state the server would
// give and SQLite's extended result code as the native error.
#pragma once

#include <sqlite3.h>

#include <string>

#include "platform/ado/adoext.h"

namespace ado::sqlite::detail {

// The Source of every error of the provider.
inline constexpr char16_t kSource[] = u"SQLite";

// A provider error from SQLite's last error on the connection (or from `rc` alone, without a connection).
ProviderError SqliteError(sqlite3* db, int rc);

// A statement the provider refuses before SQLite sees it.
ProviderError CommandError(std::u16string description, const char16_t* state = u"42601");

}  // namespace ado::sqlite::detail
