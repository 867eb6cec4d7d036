// The embedded provider: the IBM i "server" is a folder, each library the SQLite file DIR/LIBRARY.db, attached
// under the library's name when a statement names it ("SELECT * FROM ECMLIB.TPEC WHERE 1=0"). A library that has
// no file is never created; statements naming it fail as on the real server ("no such table: ECMLIB.TPEC").
//
// Selected by "Provider=IBMDA400;Data source=sqlite:DIR;" or by a data source that is an existing directory.
// User id and password are not checked (the folder's permissions are the access control). The library files'
// rules are in embedded_library.h, which this header includes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ado/sqlite/embedded_library.h"

namespace ado::sqlite {

// Durability: a write-ahead log synced on every commit, so that a committed record survives a crash of the
// process and of the machine (power loss included). Outside a transaction each inserted record is its own
// transaction (autocommit); Connection.BeginTrans makes the records up to CommitTrans one transaction, which takes
// the write lock of the libraries it uses with its first statement and holds it to its end.
inline constexpr char kJournalMode[] = "WAL";
inline constexpr char kSynchronous[] = "FULL";
// QORVENA_SQLITE_SYNCHRONOUS=NORMAL trades the machine-crash guarantee for speed: a committed record still
// survives a crash of the process, but the last records before a power loss or an operating-system crash may be
// lost. FULL, NORMAL and EXTRA are taken; anything else keeps FULL. Read once per process.
inline constexpr char kSynchronousVariable[] = "QORVENA_SQLITE_SYNCHRONOUS";
const char* SynchronousSetting();
// How long a statement or a transaction waits for another process's write to finish before it fails
// ("database is locked"). Writers take turns: a waiting connection asks again every millisecond or so.
inline constexpr int kBusyTimeoutMs = 30000;

// Connections are pooled per server folder: Connection.Close hands the SQLite connection back to the pool, and
// the next Open of the same folder takes it again, with its libraries attached, its page cache and its prepared
// statements. A pooled connection is handed out only when nothing is pending on it (no open transaction, no
// running statement) and every library it has attached is still the same file; a connection on which anything
// but plain queries and the recordsets' inserts ran is closed instead of pooled. At most 8 idle connections are
// kept, each at most 60 seconds; they are closed at exit. QORVENA_SQLITE_POOLING=0 (or off, no) closes every
// connection at Close instead.
inline constexpr char kPoolingVariable[] = "QORVENA_SQLITE_POOLING";
// Connections now idle in the pool, and closing them (a library file can then be moved or deleted cleanly).
std::size_t IdleConnections();
std::size_t CloseIdleConnections();

// INSERT statements prepared so far in this process. A recordset prepares one per set of columns written, not
// one per record.
std::uint64_t InsertStatementsPrepared();

}  // namespace ado::sqlite
