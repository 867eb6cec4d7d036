// One connection of the embedded provider, and the queries it keeps prepared while it lives.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ado/coltypes.h"
#include "platform/ado/idle_pool.h"
#include "platform/ado/provider.h"

namespace ado::sqlite::detail {

// The insert side of a statement that reads a table, kept with the connection while it lives: the statement
// itself (stepped again for every recordset, which also tells whether the schema changed since), the columns as
// the fields describe them, and the INSERT statements prepared for it, one per set of columns written.
struct CachedQuery {
  CachedQuery() = default;
  CachedQuery(const CachedQuery&) = delete;
  CachedQuery& operator=(const CachedQuery&) = delete;
  ~CachedQuery() {
    sqlite3_finalize(select);
    for (auto& [key, st] : inserts) sqlite3_finalize(st);
  }

  sqlite3_stmt* select = nullptr;
  int reprepares = 0;                     // SQLITE_STMTSTATUS_REPREPARE when the columns were read
  std::vector<std::u16string> libraries;  // the libraries the statement names
  std::vector<ColumnInfo> columns;
  std::vector<std::u16string> origins;  // base column of each column; empty when it cannot be written
  std::u16string schema, table;         // insert target
  bool canInsert = false;
  std::shared_ptr<const ColumnIndex> index;
  std::map<ColumnFlags, sqlite3_stmt*> inserts;  // by the set of columns written
  const ColumnFlags* lastKey = nullptr;          // the key of the insert run last (in `inserts`), tried first
  sqlite3_stmt* lastInsert = nullptr;
  // Working storage of an insert, kept from record to record and document to document. An insert runs to its end
  // before the next one starts on the connection.
  ColumnFlags key;
  std::vector<std::uint32_t> written;  // the columns of `key`, in column order
  std::vector<BoundValue> bound;       // by column; only those written are current
  std::vector<std::string> texts;      // UTF-8 of the bound texts, by parameter
  ProviderError refusal;
};

// One SQLite connection: an in-memory main database with the server's libraries attached as they are named.
struct Database {
  struct Library {
    std::string file;  // the file SQLite opened
    dev_t device = 0;
    ino_t inode = 0;
    sqlite3_int64 dataVersion = -1;  // PRAGMA data_version when the connection last went idle
    sqlite3_stmt* dataVersionQuery = nullptr;
  };

  sqlite3* db = nullptr;
  std::filesystem::path dir;
  std::string poolKey;
  pid_t owner = CurrentProcess();
  std::map<std::u16string, Library> attached;                      // by upper-case name
  std::map<std::u16string, std::shared_ptr<CachedQuery>> queries;  // by statement text
  bool reusable = true;  // false once a statement may have changed the connection's own state

  // A transaction is begun with the first statement after BeginTransaction, once that statement's libraries are
  // attached (a library cannot be attached inside a transaction), and takes the libraries' write lock at once:
  // release stations then wait their turn for the lock instead of failing when one of them has read first.
  enum class Transaction { None, Wanted, Active, Lost };
  Transaction transaction = Transaction::None;

  // BEGIN IMMEDIATE, COMMIT and ROLLBACK, prepared once per connection: parsing them for every document cost
  // more than the rest of SQLite's work for the document's records.
  enum Control { kBegin, kCommit, kRollback };
  sqlite3_stmt* control[3] = {nullptr, nullptr, nullptr};
  int Run(Control which);

  Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // A library file that was replaced or deleted while this connection had it open keeps its log file by name,
  // and SQLite does not checkpoint a moved file when it closes: the next file of that name would read the old
  // file's records from the log as its own. Its records are therefore checkpointed into the old file (through
  // the connection's open handle) and the log emptied, unless someone else has written to the log since this
  // connection last used it (then the log is no longer only the old file's, and it is left alone).
  void ReleaseMovedLibraries();

  sqlite3_int64 DataVersion(Library& library, const std::u16string& name);

  // Notes where each library's log stands as the connection goes idle.
  void NoteDataVersions();

  static bool FileUnchanged(const Library& library);

  void Pragma(const std::u16string& schema, const char* setting);

  // Attaches every existing library among the names. Names without a file are left alone: the statement then
  // fails the way the server fails for a missing library.
  HRESULT AttachLibraries(const std::vector<std::u16string>& names, ProviderErrors& errors);

  // Whether every attached library is still the file that was opened: a library deleted or replaced while the
  // connection waited in the pool would otherwise receive records nobody can see.
  bool LibrariesUnchanged() const;

  // Begins the wanted transaction before a statement runs. Fails when the database has rolled back the
  // transaction already: nothing may then run in autocommit as if it were part of it.
  HRESULT EnterTransaction(ProviderErrors& errors);

  // After a failed statement: SQLite rolls a whole transaction back on some errors (a full disk, an I/O error).
  void NoteFailure();

  static ProviderError LostTransactionError();

  // Ends whatever a user left running; true when the connection is back to autocommit with nothing in flight.
  bool Quiesce();

  void ForgetQuery(const std::u16string& command) { queries.erase(command); }

  void Remember(const std::u16string& command, std::shared_ptr<CachedQuery> query);
};

}  // namespace ado::sqlite::detail
