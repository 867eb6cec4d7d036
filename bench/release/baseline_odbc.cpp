/*
 * Replays the rows a source schema holds into a target schema through ODBC, timing only the
 * writes. LoadReplay reads the four tables in kOrder order, drops each row's NULL columns, and
 * gives every distinct (table, non-NULL column set) one Shape holding its INSERT text. It groups
 * the records into documents by the text of the row's second column. RunOdbcBaseline then connects
 * once or per document, prepares each shape's statement lazily on that connection, binds the
 * values as text using the target's described column types, executes, and commits once per
 * document when asked. OdbcExec and OdbcTablesDigest reuse Connect and Query for set-up and for
 * comparing schemas.
 */
#include "bench/release/baseline_odbc.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <map>
#include <optional>

namespace bench {
namespace {

// kOrder[t] is the ORDER BY list for kTables[t], and the last one sorts by two columns; the replay
// load and the digest use the same order, so both see rows in one sequence.
constexpr const char* kTables[] = {"TPEC", "TBHB", "TBSB", "TBLB"};
constexpr const char* kOrder[] = {"PEGUI", "BHGUI", "BSGUI", "BLGUI, BLOLN"};

// Collects every diagnostic record of the handle, numbered from 1, until SQLGetDiagRec stops
// returning SQL_SUCCESS, as "STATE message" joined by "; "; a generic text is returned when there
// are none.
std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
  std::string out;
  // state takes the five-character SQLSTATE plus its terminator; a longer message is cut to the
  // 1024-byte buffer.
  SQLCHAR state[6], text[1024];
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  for (SQLSMALLINT i = 1; SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &length) == SQL_SUCCESS;
       ++i) {
    if (!out.empty()) out += "; ";
    out += std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
  }
  return out.empty() ? "ODBC call failed" : out;
}

// SQL_NO_DATA counts as success here, so a caller that must tell end of data apart, like the fetch
// loop in Query, tests for it before calling Ok.
bool Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA; }

// The handle is static: it is allocated on the first call and kept for the process, so only the
// first caller's pooling flag takes effect and later calls return the same environment.
SQLHENV Environment(bool pooling) {
  static SQLHENV env = [&] {
    // Pooling set on SQL_NULL_HANDLE is process-wide and has to be set before the environment is
    // allocated; strict match reuses a pooled connection only for an identical connection string
    // and attributes.
    if (pooling)
      SQLSetEnvAttr(SQL_NULL_HANDLE, SQL_ATTR_CONNECTION_POOLING, reinterpret_cast<SQLPOINTER>(SQL_CP_ONE_PER_DRIVER),
                    SQL_IS_UINTEGER);
    SQLHENV e = SQL_NULL_HENV;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e);
    // The ODBC version is set before any connection is allocated from this environment, which ODBC
    // 3 requires.
    SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (pooling) SQLSetEnvAttr(e, SQL_ATTR_CP_MATCH, reinterpret_cast<SQLPOINTER>(SQL_CP_STRICT_MATCH), 0);
    return e;
  }();
  return env;
}

// Returns the connection or SQL_NULL_HDBC with error set; on a failed connect the diagnostics are
// read from the handle before it is freed, since freeing discards them.
SQLHDBC Connect(const std::string& connectionString, bool pooling, std::string& error) {
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!Ok(SQLAllocHandle(SQL_HANDLE_DBC, Environment(pooling), &dbc))) {
    error = "cannot allocate an ODBC connection";
    return SQL_NULL_HDBC;
  }
  // No window and no buffer for the completed connection string; the string must carry everything
  // the driver needs.
  SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connectionString.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                  SQL_DRIVER_NOPROMPT);
  if (!Ok(rc)) {
    error = Diagnostics(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return SQL_NULL_HDBC;
  }
  return dbc;
}

void Disconnect(SQLHDBC dbc) {
  // A null handle is accepted, so callers can disconnect without checking.
  if (!dbc) return;
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

// A column as SQLDescribeCol reports it; RunOdbcBaseline passes type, size and digits to
// SQLBindParameter so each parameter matches its target column.
struct ColumnType {
  std::string name;
  SQLSMALLINT type = SQL_VARCHAR;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
};

// Reads every row of a query as text; nullopt for NULL.
using TextRow = std::vector<std::optional<std::string>>;
// Appends to columns and rows without clearing them. Every cell is fetched with SQLGetData as
// SQL_C_CHAR, so any type arrives as text, and the statement handle is freed on every path with
// its diagnostics copied to error first.
bool Query(SQLHDBC dbc, const std::string& sql, std::vector<ColumnType>& columns, std::vector<TextRow>& rows,
           std::string& error) {
  SQLHSTMT st = SQL_NULL_HSTMT;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  bool ok = Ok(SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS));
  SQLSMALLINT count = 0;
  ok = ok && Ok(SQLNumResultCols(st, &count));
  for (SQLSMALLINT i = 1; ok && i <= count; ++i) {
    SQLCHAR name[256];
    SQLSMALLINT nameLength = 0, nullable = 0;
    ColumnType c;
    ok = Ok(SQLDescribeCol(st, i, name, sizeof name, &nameLength, &c.type, &c.size, &c.digits, &nullable));
    c.name = reinterpret_cast<char*>(name);
    columns.push_back(c);
  }
  while (ok) {
    SQLRETURN rc = SQLFetch(st);
    // End of data is checked before Ok, which would otherwise accept it and loop on.
    if (rc == SQL_NO_DATA) break;
    if (!Ok(rc)) {
      ok = false;
      break;
    }
    TextRow row;
    for (SQLSMALLINT i = 1; i <= count && ok; ++i) {
      char buffer[4096];
      SQLLEN indicator = 0;
      ok = Ok(SQLGetData(st, static_cast<SQLUSMALLINT>(i), SQL_C_CHAR, buffer, sizeof buffer, &indicator));
      // The indicator SQL_NULL_DATA marks a NULL cell, stored as an empty optional so it differs
      // from empty text.
      if (indicator == SQL_NULL_DATA) row.emplace_back();
      else row.emplace_back(std::string(buffer));
    }
    rows.push_back(std::move(row));
  }
  if (!ok) error = Diagnostics(SQL_HANDLE_STMT, st);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return ok;
}

// The columns of a statement that selects no rows.
bool Describe(SQLHDBC dbc, const std::string& sql, std::vector<ColumnType>& columns, std::string& error) {
  // Called with a WHERE 1=0 statement, so only the column descriptions are filled and rows stays
  // empty.
  std::vector<TextRow> rows;
  return Query(dbc, sql, columns, rows, error);
}

// table indexes kTables; columns holds the 0-based result positions that were non-NULL, ascending;
// sql lists those columns with one marker each.
struct Shape {
  int table = 0;
  std::vector<int> columns;
  std::string sql;
};
struct Record {
  // Index into the shapes vector, which is also the index of the statement handle prepared for it.
  std::uint32_t shape = 0;
  std::vector<std::string> values;  // one per column of the shape
};
using Document = std::vector<Record>;

}  // namespace

namespace {

// The connector's rows, read from the source schema and grouped by document, with the insert of each set of
// columns; and the target's columns. Not timed.
bool LoadReplay(const OdbcReplay& replay, std::vector<Shape>& shapes, std::vector<Document>& documents,
                std::vector<std::vector<ColumnType>>& targetColumns, std::string& failure) {
  // A connection string of its own (the driver manager pools by exact match), so that this connection does not
  // wait in the pool for the timed loop: the loop makes its first connection itself, as the connector does.
  SQLHDBC dbc = Connect(replay.connectionString + "Debug=0;", replay.pooling, failure);
  if (!dbc) return false;
  // shapeIndex maps (table, column set) to a shape index, so rows sharing the same non-NULL
  // columns share one prepared INSERT; documentOf maps a document key to its index, keeping
  // documents in order of first appearance.
  std::map<std::pair<int, std::vector<int>>, std::uint32_t> shapeIndex;
  std::map<std::string, std::size_t> documentOf;
  // Tables are read in kTables order, so a document's records come table by table and, within a
  // table, in kOrder order.
  for (int t = 0; t < 4; ++t) {
    std::vector<ColumnType> columns;
    std::vector<TextRow> rows;
    if (!Describe(dbc, "SELECT * FROM " + replay.targetSchema + "." + kTables[t] + " WHERE 1=0", targetColumns[t],
                  failure) ||
        !Query(dbc, "SELECT * FROM " + replay.sourceSchema + "." + kTables[t] + " ORDER BY " + kOrder[t], columns, rows,
               failure)) {
      Disconnect(dbc);
      return false;
    }
    // The document key is taken by position, not by name, from each source row.
    std::size_t keyColumn = 1;  // the GUI column follows the record identifier
    for (TextRow& row : rows) {
      Record record;
      std::vector<int> set;
      for (std::size_t i = 0; i < row.size(); ++i) {
        // A NULL column is left out of both set and values, so values[k] belongs to column set[k]
        // and the column is omitted from the INSERT.
        if (!row[i]) continue;
        set.push_back(static_cast<int>(i));
        record.values.push_back(std::move(*row[i]));
      }
      // Example: a TBHB row whose columns 0, 1 and 3 are non-NULL gets key (1, {0, 1, 3}) and the
      // text "INSERT INTO <target>.TBHB (c0, c1, c3) VALUES (?, ?, ?)".
      auto key = std::make_pair(t, set);
      auto found = shapeIndex.find(key);
      if (found == shapeIndex.end()) {
        Shape shape{t, set, "INSERT INTO " + replay.targetSchema + "." + kTables[t] + " ("};
        std::string marks;
        for (std::size_t k = 0; k < set.size(); ++k) {
          shape.sql += (k ? ", " : "") + columns[static_cast<std::size_t>(set[k])].name;
          marks += k ? ", ?" : "?";
        }
        shape.sql += ") VALUES (" + marks + ")";
        found = shapeIndex.emplace(key, static_cast<std::uint32_t>(shapes.size())).first;
        shapes.push_back(std::move(shape));
      }
      record.shape = found->second;
      // Rows whose key column is NULL, or missing, all fall into one shared document.
      std::string documentKey = row.size() > keyColumn && row[keyColumn] ? *row[keyColumn] : std::string();
      // The key was moved into the record; find it there.
      for (std::size_t k = 0; k < set.size(); ++k)
        if (static_cast<std::size_t>(set[k]) == keyColumn) documentKey = record.values[k];
      auto doc = documentOf.find(documentKey);
      if (doc == documentOf.end()) {
        // The new document's index is recorded before it is appended, so the two stay equal.
        doc = documentOf.emplace(documentKey, documents.size()).first;
        documents.emplace_back();
      }
      documents[doc->second].push_back(std::move(record));
    }
  }
  Disconnect(dbc);
  return true;
}

}  // namespace

// Loading runs before the stopwatch; the timed span covers connecting, preparing, binding,
// executing, committing and disconnecting. tenth is where memory is sampled: 250 documents give
// 25, while fewer than 10 give 0, which AfterDocument never meets because it counts from 1.
RunResult RunOdbcBaseline(const OdbcReplay& replay) {
  RunResult result;
  std::vector<Shape> shapes;
  std::vector<Document> documents;
  std::vector<std::vector<ColumnType>> targetColumns(4);
  if (!LoadReplay(replay, shapes, documents, targetColumns, result.failure)) return result;
  result.documents = documents.size();
  std::size_t tenth = documents.size() / 10;

  Stopwatch watch;
  StatementLog statementLog(replay.statementLog);
  if (statementLog.Enabled()) statementLog.Start();
  watch.Start();
  SQLHDBC kept = SQL_NULL_HDBC;
  // One handle per shape, prepared on first use on the connection in use; handles belong to that
  // connection, so they are freed whenever it is disconnected.
  std::vector<SQLHSTMT> statements(shapes.size(), SQL_NULL_HSTMT);
  auto freeAll = [&] {
    for (SQLHSTMT& st : statements) {
      if (st) SQLFreeHandle(SQL_HANDLE_STMT, st);
      st = SQL_NULL_HSTMT;
    }
  };
  std::vector<SQLLEN> indicators;
  for (std::size_t d = 0; d < documents.size(); ++d) {
    // In Kept mode only the first document connects; in PerDocument mode kept stays null and each
    // document connects anew, through the driver manager's pool when pooling is on.
    SQLHDBC dbc = kept;
    if (!dbc) {
      dbc = Connect(replay.connectionString, replay.pooling, result.failure);
      if (!dbc) break;
      if (replay.use == OdbcConnectionUse::Kept) kept = dbc;
      // Autocommit off: the driver begins a transaction with the next statement, SQLEndTran ends it.
      if (replay.transactionPerDocument)
        SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), SQL_IS_UINTEGER);
    }
    bool ok = true;
    for (Record& record : documents[d]) {
      const Shape& shape = shapes[record.shape];
      SQLHSTMT& st = statements[record.shape];
      if (!st) {
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
        if (!Ok(SQLPrepare(st, (SQLCHAR*)shape.sql.c_str(), SQL_NTS))) {
          result.failure = Diagnostics(SQL_HANDLE_STMT, st);
          ok = false;
          break;
        }
      }
      // SQLBindParameter keeps pointers to indicators[k] and to the value bytes until SQLExecute,
      // so the vector is sized before binding and must not reallocate until the execute.
      indicators.assign(record.values.size(), 0);
      for (std::size_t k = 0; k < record.values.size() && ok; ++k) {
        // The target column is found by the source column's position, so both schemas must list
        // each table's columns in the same order.
        const ColumnType& c =
            targetColumns[static_cast<std::size_t>(shape.table)][static_cast<std::size_t>(shape.columns[k])];
        // The byte length is passed as the indicator, so the driver reads exactly that many
        // characters of each value.
        indicators[k] = static_cast<SQLLEN>(record.values[k].size());
        ok = Ok(SQLBindParameter(st, static_cast<SQLUSMALLINT>(k + 1), SQL_PARAM_INPUT, SQL_C_CHAR, c.type, c.size,
                                 c.digits, record.values[k].data(), indicators[k], &indicators[k]));
      }
      if (ok) ok = Ok(SQLExecute(st));
      if (!ok) {
        result.failure = Diagnostics(SQL_HANDLE_STMT, st);
        break;
      }
    }
    // The commit is issued only when every record of the document succeeded.
    if (ok && replay.transactionPerDocument && !Ok(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT))) {
      result.failure = Diagnostics(SQL_HANDLE_DBC, dbc);
      ok = false;
    }
    if (replay.use == OdbcConnectionUse::PerDocument) {
      // Back to autocommit before the connection goes back to the driver manager's pool.
      if (replay.transactionPerDocument)
        SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), SQL_IS_UINTEGER);
      // Statements are freed before the disconnect that returns the connection to the pool.
      freeAll();
      Disconnect(dbc);
    }
    // The check comes after the per-document clean-up, so a failing document's connection is
    // already released; released counts only documents written in full.
    if (!ok) break;
    ++result.released;
    AfterDocument(d + 1, tenth, watch, result);
  }
  // Covers Kept mode, whose statements and connection outlive the loop; Disconnect ignores a null
  // kept.
  freeAll();
  Disconnect(kept);
  watch.Stop();
  // The log is counted after the stopwatch stops, so reading it is not timed.
  if (statementLog.Enabled()) result.statements = statementLog.Stop();
  Finish(watch, result);
  return result;
}

// Stops at the first failing statement and reports its diagnostics followed by the first 80
// characters of its SQL; a failed connect reports Connect's message. With no statements it only
// connects and disconnects.
bool OdbcExec(const std::string& connectionString, const std::vector<std::string>& statements, std::string* error) {
  std::string failure;
  SQLHDBC dbc = Connect(connectionString, false, failure);
  bool ok = dbc != SQL_NULL_HDBC;
  for (const std::string& sql : statements) {
    if (!ok) break;
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    ok = Ok(SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS));
    if (!ok) failure = Diagnostics(SQL_HANDLE_STMT, st) + " (" + sql.substr(0, 80) + ")";
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
  Disconnect(dbc);
  if (!ok && error) *error = failure;
  return ok;
}

bool OdbcTablesDigest(const std::string& connectionString, const std::string& schema, std::uint64_t& digest,
                      std::uint64_t& rowCount, std::string* error) {
  // The digest starts from a fixed basis, and each byte is xored in and then multiplied by a fixed
  // constant, so byte order matters.
  digest = 1469598103934665603ull;
  rowCount = 0;
  auto mix = [&](const void* bytes, std::size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < n; ++i) digest = (digest ^ p[i]) * 1099511628211ull;
  };
  std::string failure;
  SQLHDBC dbc = Connect(connectionString, false, failure);
  bool ok = dbc != SQL_NULL_HDBC;
  for (int t = 0; t < 4 && ok; ++t) {
    std::vector<ColumnType> columns;
    std::vector<TextRow> rows;
    // The rows are read in the same kOrder order as the replay load, so two schemas holding the
    // same rows give the same digest.
    ok = Query(dbc, "SELECT * FROM " + schema + "." + kTables[t] + " ORDER BY " + kOrder[t], columns, rows, failure);
    for (const TextRow& row : rows) {
      ++rowCount;
      for (const auto& v : row) {
        // A presence byte keeps a NULL apart from empty text, and hashing each text with its
        // terminating zero keeps "ab","c" apart from "a","bc".
        char present = v ? 1 : 0;
        mix(&present, 1);
        if (v) mix(v->data(), v->size() + 1);
      }
    }
  }
  Disconnect(dbc);
  if (!ok && error) *error = failure;
  return ok;
}

}  // namespace bench
