// Library names as they may stand in SQL text, in the dialect of the database that holds the library. The name
// is written into statements unquoted, so only what every such database reads as one plain identifier is taken.
#pragma once

#include <string_view>

namespace ado {

enum class SqlDialect {
  SQLite,      // one library per file DIR/LIB.db; table names unqualified inside it
  PostgreSQL,  // one library per schema
  Db2i,        // DB2 for i: a library is a schema; DECIMAL stays packed decimal
};

// ASCII letters, digits, '_', '$', '#', '@', not starting with a digit, at most 128 characters. PostgreSQL takes
// only letters, digits, '_' and '$' (not first) unquoted.
bool IsValidLibraryName(std::string_view library, SqlDialect dialect = SqlDialect::SQLite);
bool IsValidLibraryName(std::u16string_view library, SqlDialect dialect = SqlDialect::SQLite);

}  // namespace ado
