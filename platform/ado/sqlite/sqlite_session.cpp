/*
 * Runs the commands of one connection on a pooled Database. OpenRowset prepares a single
 * statement, reuses or caches plain queries by their exact text in d.queries, reads every row, and
 * wraps them with MakeRowset; Execute runs each statement of a batch in turn. BeginTransaction
 * only records Wanted; commands call EnterTransaction before running, and commit or rollback issue
 * SQL only when the state is Active. Any command that isn't a plain query marks the connection not
 * reusable, and failing commands call NoteFailure.
 */
#include "platform/ado/sqlite/sqlite_session.h"

#include <utility>

#include "platform/ado/sqlite/sqlite_error.h"
#include "platform/ado/sqlite/sqlite_rowset.h"
#include "platform/ado/sqlite/sqlite_statement.h"
#include "platform/ado/text.h"
#include "platform/com/utf.h"

namespace ado::sqlite::detail {
namespace {

class SqliteSession : public Session {
 public:
  explicit SqliteSession(std::shared_ptr<Database> db) : db_(std::move(db)) {}
  // A transaction left open is rolled back when the connection goes back to the pool (Quiesce).

  HRESULT OpenRowset(std::u16string_view command, std::unique_ptr<Rowset>& rowset, ProviderErrors& errors) override {
    HRESULT hr = RunQuery(command, rowset, errors);
    if (FAILED(hr)) db_->NoteFailure();
    return hr;
  }

  HRESULT Execute(std::u16string_view command, LONG* recordsAffected, ProviderErrors& errors) override {
    HRESULT hr = RunStatements(command, recordsAffected, errors);
    if (FAILED(hr)) db_->NoteFailure();
    return hr;
  }

  HRESULT BeginTransaction(ProviderErrors&) override {
    // No SQL runs here; the state is acted on when a command calls EnterTransaction.
    db_->transaction = Database::Transaction::Wanted;
    return S_OK;
  }

  HRESULT CommitTransaction(ProviderErrors& errors) override {
    Database& d = *db_;
    // The state goes back to None first, whatever the outcome below.
    Database::Transaction state = std::exchange(d.transaction, Database::Transaction::None);
    if (state == Database::Transaction::Lost) {
      errors.push_back(Database::LostTransactionError());
      return errors.back().number;
    }
    if (state != Database::Transaction::Active) return S_OK;  // nothing was written
    int rc = d.Run(Database::kCommit);
    if (rc == SQLITE_OK) return S_OK;
    errors.push_back(SqliteError(d.db, rc));
    // If the commit failed while SQLite still has a transaction open, it is rolled back so none
    // stays open.
    if (!sqlite3_get_autocommit(d.db)) d.Run(Database::kRollback);
    return errors.back().number;
  }

  HRESULT RollbackTransaction(ProviderErrors& errors) override {
    Database& d = *db_;
    Database::Transaction state = std::exchange(d.transaction, Database::Transaction::None);
    // Nothing is rolled back unless the state was Active and SQLite still has a transaction open
    // (autocommit off).
    if (state != Database::Transaction::Active || sqlite3_get_autocommit(d.db)) return S_OK;
    int rc = d.Run(Database::kRollback);
    if (rc == SQLITE_OK) return S_OK;
    errors.push_back(SqliteError(d.db, rc));
    d.reusable = false;  // whatever is left on it goes with the connection
    return errors.back().number;
  }

 private:
  HRESULT RunQuery(std::u16string_view command, std::unique_ptr<Rowset>& rowset, ProviderErrors& errors) {
    // Cleared first so any failure leaves no rowset.
    rowset.reset();
    Database& d = *db_;
    std::u16string text(command);
    std::shared_ptr<CachedQuery> query;
    if (auto it = d.queries.find(text); it != d.queries.end()) query = it->second;
    // A cached query reuses the libraries found when it was first described; a new one scans the
    // text with SchemaCandidates.
    if (HRESULT hr = d.AttachLibraries(query ? query->libraries : SchemaCandidates(command), errors); FAILED(hr))
      return hr;
    if (HRESULT hr = d.EnterTransaction(errors); FAILED(hr)) return hr;

    if (!query) {
      std::string utf8 = Utf16ToUtf8(command);
      Statement st;
      const char* tail = nullptr;
      int rc = sqlite3_prepare_v3(d.db, utf8.c_str(), static_cast<int>(utf8.size()), SQLITE_PREPARE_PERSISTENT,
                                  st.out(), &tail);
      if (rc != SQLITE_OK) {
        errors.push_back(SqliteError(d.db, rc));
        return errors.back().number;
      }
      // Text holding only blanks or comments prepares to a null statement.
      if (!st.get()) {
        errors.push_back(CommandError(u"The command text is empty."));
        return errors.back().number;
      }
      // Anything but blanks and ';' after the first statement is refused, so "SELECT 1;" runs but
      // "SELECT 1; SELECT 2" and "SELECT 1; -- done" do not.
      for (const char* p = tail; p && *p; ++p) {
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n' && *p != ';') {
          errors.push_back(CommandError(u"Only one statement can be run at a time."));
          return errors.back().number;
        }
      }
      bool plain = IsPlainQuery(command, st.get());
      if (!plain) d.reusable = false;
      // A statement without result columns is run to completion here and returns S_OK with no
      // rowset.
      if (sqlite3_column_count(st.get()) == 0) {  // no rows: run it
        while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) {
          errors.push_back(SqliteError(d.db, rc));
          return errors.back().number;
        }
        return S_OK;
      }
      query = std::make_shared<CachedQuery>();
      // Taking the pointer out keeps Statement's destructor from finalizing it; the CachedQuery
      // holds it from here.
      query->select = std::exchange(*st.out(), nullptr);
      query->libraries = SchemaCandidates(command);
      Describe(*query);
      // Only plain queries are cached, so a statement that changes the connection is never reused
      // from the cache.
      if (plain) d.Remember(text, query);
    }

    std::vector<std::vector<CComVariant>> rows;
    HRESULT hr = ReadRows(text, query, rows, errors);
    if (FAILED(hr)) return hr;
    rowset = MakeRowset(db_, std::move(query), std::move(rows));
    return S_OK;
  }

  HRESULT RunStatements(std::u16string_view command, LONG* recordsAffected, ProviderErrors& errors) {
    Database& d = *db_;
    // Any Execute marks the connection not reusable, whatever it runs.
    d.reusable = false;
    if (HRESULT hr = d.AttachLibraries(SchemaCandidates(command), errors); FAILED(hr)) return hr;
    if (HRESULT hr = d.EnterTransaction(errors); FAILED(hr)) return hr;
    sqlite3* db = d.db;
    std::string utf8 = Utf16ToUtf8(command);
    const char* next = utf8.c_str();
    const char* end = next + utf8.size();
    // The affected count is the rise in the connection's total changes over the batch, narrowed to
    // LONG.
    sqlite3_int64 before = sqlite3_total_changes64(db);
    while (next < end) {
      Statement st;
      const char* tail = nullptr;
      // Each statement is prepared from where the previous one ended and finalized with its
      // Statement at the end of the pass.
      int rc = sqlite3_prepare_v2(db, next, static_cast<int>(end - next), st.out(), &tail);
      if (rc != SQLITE_OK) {
        errors.push_back(SqliteError(db, rc));
        return errors.back().number;
      }
      // A null tail ends the batch.
      next = tail ? tail : end;
      if (!st.get()) continue;  // blanks or a comment
      while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
      }
      // The first failing statement stops the batch; the ones before it have already run.
      if (rc != SQLITE_DONE) {
        errors.push_back(SqliteError(db, rc));
        return errors.back().number;
      }
    }
    if (recordsAffected) *recordsAffected = static_cast<LONG>(sqlite3_total_changes64(db) - before);
    return S_OK;
  }

  // Runs the statement and reads its rows. SQLite prepares a statement again when the schema changed since it
  // was prepared; the columns are then described again, in a new entry, so that recordsets still open on the
  // old description keep it.
  HRESULT ReadRows(const std::u16string& text, std::shared_ptr<CachedQuery>& query,
                   std::vector<std::vector<CComVariant>>& rows, ProviderErrors& errors) {
    Database& d = *db_;
    // Each pass steps the statement from the start; rows from a pass that detects a re-prepare are
    // thrown away.
    for (int attempt = 0;; ++attempt) {
      sqlite3_stmt* st = query->select;
      rows.clear();
      int rc;
      bool described = true;
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        // The re-prepare counter is checked on every row until it differs from the one Describe
        // recorded.
        if (described && sqlite3_stmt_status(st, SQLITE_STMTSTATUS_REPREPARE, 0) != query->reprepares) {
          described = false;
          break;
        }
        std::vector<CComVariant> row;
        row.reserve(query->columns.size());
        for (std::size_t i = 0; i < query->columns.size(); ++i)
          row.push_back(ReadValue(st, static_cast<int>(i), query->columns[i]));
        rows.push_back(std::move(row));
      }
      // A statement that returns no rows is still checked once it is done.
      if (rc == SQLITE_DONE && sqlite3_stmt_status(st, SQLITE_STMTSTATUS_REPREPARE, 0) != query->reprepares)
        described = false;
      if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        errors.push_back(SqliteError(d.db, rc));
        sqlite3_reset(st);
        // A failing query is dropped from the cache.
        d.ForgetQuery(text);
        return errors.back().number;
      }
      sqlite3_reset(st);
      if (described) return S_OK;
      // The schema changed: a fresh description, taking the statement over from the old entry.
      auto fresh = std::make_shared<CachedQuery>();
      // The statement moves to the fresh entry; the old entry keeps its columns for recordsets
      // still open on it.
      fresh->select = std::exchange(query->select, nullptr);
      fresh->libraries = query->libraries;
      Describe(*fresh);
      // The cache is updated only if it still points at the old entry.
      bool cached = d.queries.count(text) && d.queries[text] == query;
      query = fresh;
      if (cached) d.queries[text] = query;
      // Passes 0 to 2 loop again; on pass 3 a fourth re-describe reads once more without checking
      // the counter.
      if (attempt > 2) {  // the schema keeps changing under us; read what there is with this description
        rows.clear();
        while ((rc = sqlite3_step(query->select)) == SQLITE_ROW) {
          std::vector<CComVariant> row;
          for (std::size_t i = 0; i < query->columns.size(); ++i)
            row.push_back(ReadValue(query->select, static_cast<int>(i), query->columns[i]));
          rows.push_back(std::move(row));
        }
        sqlite3_reset(query->select);
        if (rc != SQLITE_DONE) {
          errors.push_back(SqliteError(d.db, rc));
          d.ForgetQuery(text);
          return errors.back().number;
        }
        return S_OK;
      }
    }
  }

  // The columns of the prepared statement, and where inserted records go.
  void Describe(CachedQuery& q) {
    sqlite3_stmt* st = q.select;
    int count = sqlite3_column_count(st);
    // One column and one empty origin per result column.
    q.columns.assign(static_cast<std::size_t>(count), ColumnInfo());
    q.origins.assign(q.columns.size(), std::u16string());
    q.schema.clear();
    q.table.clear();
    for (int i = 0; i < count; ++i) {
      ColumnInfo& c = q.columns[static_cast<std::size_t>(i)];
      c.name = FromUtf8(sqlite3_column_name(st, i));
      DescribeDeclaredType(FromUtf8(sqlite3_column_decltype(st, i)), c);
      std::u16string colSchema = FromUtf8(sqlite3_column_database_name(st, i));
      std::u16string colTable = FromUtf8(sqlite3_column_table_name(st, i));
      std::u16string origin = FromUtf8(sqlite3_column_origin_name(st, i));
      c.tableName = colTable;
      // A column without an origin, such as an expression, is never insertable.
      if (origin.empty()) continue;
      // The first column with an origin chooses the insert target; columns from other tables in a
      // join keep no origin.
      if (q.table.empty()) {
        q.schema = colSchema;
        q.table = colTable;
      }
      if (EqualsNoCase(colSchema, q.schema) && EqualsNoCase(colTable, q.table))
        q.origins[static_cast<std::size_t>(i)] = origin;
    }
    DescribeTableColumns(q.schema, q.table, q.columns, q.origins);
    q.canInsert = false;
    // Inserts are possible only when there is a target table and at least one updatable column.
    if (!q.table.empty())
      for (const auto& c : q.columns)
        if (c.attributes & adFldUpdatable) q.canInsert = true;
    q.index = ColumnIndex::Build(q.columns);
    // Recorded so ReadRows can see whether SQLite re-prepared the statement since.
    q.reprepares = sqlite3_stmt_status(st, SQLITE_STMTSTATUS_REPREPARE, 0);
  }

  // Nullability, keys and generated columns of the insert target, from the table's own description.
  void DescribeTableColumns(const std::u16string& schema, const std::u16string& table, std::vector<ColumnInfo>& columns,
                            std::vector<std::u16string>& origins) {
    struct Info {
      bool notNull = false, key = false, generated = false;
    };
    std::map<std::u16string, Info> info;  // by upper-case name
    if (!table.empty()) {
      // table_xinfo rows give name in column 1, notnull in 3, pk in 5 and hidden in 6; hidden 2
      // and 3 mark generated columns.
      std::string sql = "PRAGMA " + Utf16ToUtf8(QuoteIdentifier(schema)) + ".table_xinfo(" +
                        Utf16ToUtf8(QuoteIdentifier(table)) + ")";
      Statement st;
      if (sqlite3_prepare_v2(db_->db, sql.c_str(), -1, st.out(), nullptr) == SQLITE_OK) {
        while (sqlite3_step(st.get()) == SQLITE_ROW) {
          Info i;
          i.notNull = sqlite3_column_int(st.get(), 3) != 0;
          i.key = sqlite3_column_int(st.get(), 5) != 0;
          int hidden = sqlite3_column_int(st.get(), 6);
          i.generated = hidden == 2 || hidden == 3;
          info[UpperAscii(FromUtf8(sqlite3_column_text(st.get(), 1)))] = i;
        }
      }
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
      ColumnInfo& c = columns[i];
      // Every column is marked may-be-null, origin or not.
      c.attributes |= adFldMayBeNull;
      if (origins[i].empty()) continue;
      auto it = info.find(UpperAscii(origins[i]));
      Info col = it == info.end() ? Info{} : it->second;
      if (col.generated) {
        // Generated columns lose their origin so inserts never write them.
        origins[i].clear();
        continue;
      }
      c.attributes |= adFldUpdatable;
      if (!col.notNull) c.attributes |= adFldIsNullable;
      if (col.key) c.attributes |= adFldKeyColumn;
    }
  }

  std::shared_ptr<Database> db_;
};

}  // namespace

std::shared_ptr<Session> MakeSession(std::shared_ptr<Database> db) {
  return std::make_shared<SqliteSession>(std::move(db));
}

}  // namespace ado::sqlite::detail
