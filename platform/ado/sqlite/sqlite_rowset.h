// The rows of a query of the embedded provider, and the records inserted through it into its table.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <vector>

#include "platform/ado/provider.h"
#include "platform/ado/sqlite/sqlite_database.h"

namespace ado::sqlite::detail {

// A column's value as a read shows it.
CComVariant ReadValue(sqlite3_stmt* st, int i, const ColumnInfo& c);

// The rowset of a query that has run, with its rows read; it keeps the connection while it lives.
std::unique_ptr<Rowset> MakeRowset(std::shared_ptr<Database> db, std::shared_ptr<CachedQuery> query,
                                   std::vector<std::vector<CComVariant>> rows);

}  // namespace ado::sqlite::detail
