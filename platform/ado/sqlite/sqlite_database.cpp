/*
 * Runs one SQLite connection on which each library is an attached database file. AttachLibraries
 * attaches a library by name when it is first asked for and notes its file's device and inode, so
 * LibrariesUnchanged can tell when a file was replaced or moved. Transactions move through None,
 * Wanted, Active and Lost: EnterTransaction begins one only when Wanted, NoteFailure marks it Lost
 * when SQLite rolled it back by itself, and Quiesce returns the connection to autocommit. BEGIN,
 * COMMIT, ROLLBACK and the data_version queries are prepared once and kept, and queries are cached
 * by their command text.
 */
#include "platform/ado/sqlite/sqlite_database.h"

#include <sys/stat.h>

#include <cstdio>

#include "platform/ado/sqlite/embedded_library.h"
#include "platform/ado/sqlite/sqlite_error.h"
#include "platform/ado/sqlite/sqlite_provider.h"
#include "platform/ado/sqlite/sqlite_statement.h"
#include "platform/ado/text.h"
#include "platform/com/utf.h"

namespace ado::sqlite::detail {
namespace {

// Builds a SQLite URI from the path, percent-encoding every byte outside letters, digits and
// "/-._~": a space becomes %20 and each byte of a multi-byte UTF-8 character is encoded on its
// own.
std::string UriPath(const std::filesystem::path& p) {
  std::string out = "file:";
  for (unsigned char c : p.string()) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '-' ||
                 c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out + "?mode=rw";  // never create a library that is not there
}

}  // namespace

// Prepares the control statement on first use and keeps it; a prepare that fails leaves the slot
// null, so the next call prepares again.
int Database::Run(Control which) {
  static const char* const kText[] = {"BEGIN IMMEDIATE", "COMMIT", "ROLLBACK"};
  sqlite3_stmt*& st = control[which];
  if (!st) {
    int rc = sqlite3_prepare_v3(db, kText[which], -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(st);
      st = nullptr;
      return rc;
    }
  }
  int rc = sqlite3_step(st);
  // Reset at once, so that a finished BEGIN or COMMIT does not stay busy and is not caught by
  // Quiesce.
  sqlite3_reset(st);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

Database::~Database() {
  // sqlite3_close_v2 only defers the close while any statement is unfinalized, so the cached
  // queries and control statements go first.
  queries.clear();  // statements first, so the connection really closes
  for (sqlite3_stmt* st : control) sqlite3_finalize(st);
  if (owner == CurrentProcess()) ReleaseMovedLibraries();
  for (auto& [name, library] : attached) sqlite3_finalize(library.dataVersionQuery);
  sqlite3_close_v2(db);
}

// Runs a truncating checkpoint on each library whose attached file no longer matches its noted
// device and inode, but only while its data_version still equals the one noted; an unknown version
// (-1) is skipped.
void Database::ReleaseMovedLibraries() {
  for (auto& [name, library] : attached) {
    if (FileUnchanged(library)) continue;
    if (library.dataVersion < 0 || DataVersion(library, name) != library.dataVersion) continue;
    sqlite3_wal_checkpoint_v2(db, Utf16ToUtf8(name).c_str(), SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  }
}

// The version query is prepared once per library; -1 means it could not be prepared or returned no
// row.
sqlite3_int64 Database::DataVersion(Library& library, const std::u16string& name) {
  if (!library.dataVersionQuery) {
    std::string sql = "PRAGMA " + Utf16ToUtf8(QuoteIdentifier(name)) + ".data_version";
    if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &library.dataVersionQuery, nullptr) !=
        SQLITE_OK) {
      sqlite3_finalize(library.dataVersionQuery);
      library.dataVersionQuery = nullptr;
      return -1;
    }
  }
  sqlite3_int64 version = -1;
  if (sqlite3_step(library.dataVersionQuery) == SQLITE_ROW) version = sqlite3_column_int64(library.dataVersionQuery, 0);
  sqlite3_reset(library.dataVersionQuery);
  return version;
}

void Database::NoteDataVersions() {
  for (auto& [name, library] : attached) library.dataVersion = DataVersion(library, name);
}

// A library with no file name, or whose path cannot be stat'ed, counts as changed.
bool Database::FileUnchanged(const Library& library) {
  struct stat info {};
  return !library.file.empty() && ::stat(library.file.c_str(), &info) == 0 && info.st_dev == library.device &&
         info.st_ino == library.inode;
}

void Database::Pragma(const std::u16string& schema, const char* setting) {
  std::string sql = "PRAGMA " + Utf16ToUtf8(QuoteIdentifier(schema)) + "." + setting;
  Statement st;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, st.out(), nullptr) != SQLITE_OK) return;
  while (sqlite3_step(st.get()) == SQLITE_ROW) {
  }
}

HRESULT Database::AttachLibraries(const std::vector<std::u16string>& names, ProviderErrors& errors) {
  for (const auto& name : names) {
    // The key is the upper-case name, so a name in another case goes on to the upper-case check
    // below.
    if (attached.count(name)) continue;  // attached already, named as it was then (upper case)
    std::u16string upper = UpperAscii(name);
    // MAIN and TEMP are SQLite's own schema names and cannot be attached under.
    if (!IsValidLibraryName(name) || upper == u"MAIN" || upper == u"TEMP" || attached.count(upper)) continue;
    std::filesystem::path file = FindLibraryFile(dir, name);
    // A library without a file is skipped quietly; the statement that uses it then fails on the
    // unknown schema.
    if (file.empty()) continue;
    std::string sql = "ATTACH DATABASE ?1 AS " + Utf16ToUtf8(QuoteIdentifier(upper));
    Statement st;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, st.out(), nullptr);
    std::string uri = UriPath(std::filesystem::absolute(file));
    if (rc == SQLITE_OK) rc = sqlite3_bind_text(st.get(), 1, uri.c_str(), -1, SQLITE_TRANSIENT);
    if (rc == SQLITE_OK) rc = sqlite3_step(st.get());
    if (rc != SQLITE_DONE) {
      ProviderError e = SqliteError(db, rc);
      e.description = u"Library " + upper + u" cannot be opened: " + e.description;
      errors.push_back(std::move(e));
      // Stops at the first library that cannot be attached; the ones attached before it stay
      // attached.
      return errors.back().number;
    }
    Library library;
    std::string upper8 = Utf16ToUtf8(upper);
    // The file as SQLite opened it is the one stat'ed, so a later FileUnchanged compares with the
    // same file.
    if (const char* opened = sqlite3_db_filename(db, upper8.c_str())) library.file = opened;
    struct stat info {};
    if (!library.file.empty() && ::stat(library.file.c_str(), &info) == 0) {
      library.device = info.st_dev;
      library.inode = info.st_ino;
    }
    attached.emplace(upper, std::move(library));
    // A failure to switch the journal (a read-only library) leaves the rollback journal, which is durable
    // as well with synchronous=FULL.
    Pragma(upper, (std::string("journal_mode=") + kJournalMode).c_str());
    Pragma(upper, (std::string("synchronous=") + SynchronousSetting()).c_str());
  }
  return S_OK;
}

bool Database::LibrariesUnchanged() const {
  for (const auto& [name, library] : attached)
    if (!FileUnchanged(library)) return false;
  return true;
}

HRESULT Database::EnterTransaction(ProviderErrors& errors) {
  if (transaction == Transaction::Lost) {
    errors.push_back(LostTransactionError());
    return errors.back().number;
  }
  // With no transaction wanted, or one already Active, there is nothing to begin.
  if (transaction != Transaction::Wanted) return S_OK;
  int rc = Run(kBegin);
  if (rc != SQLITE_OK) {
    errors.push_back(SqliteError(db, rc));
    return errors.back().number;
  }
  transaction = Transaction::Active;
  return S_OK;
}

void Database::NoteFailure() {
  // SQLite back in autocommit in the middle of an Active transaction means the database rolled it
  // back; later calls to EnterTransaction then report it as lost.
  if (transaction == Transaction::Active && sqlite3_get_autocommit(db)) transaction = Transaction::Lost;
}

ProviderError Database::LostTransactionError() {
  ProviderError e;
  e.number = XACT_E_NOTRANSACTION;
  e.description = u"The database rolled the transaction back after an earlier error: nothing of it was stored.";
  e.sqlState = u"40000";
  e.source = kSource;
  return e;
}

// Resets every busy statement so that the rollback can run; the result tells whether the
// connection really is in autocommit afterwards.
bool Database::Quiesce() {
  for (sqlite3_stmt* st = sqlite3_next_stmt(db, nullptr); st; st = sqlite3_next_stmt(db, st))
    if (sqlite3_stmt_busy(st)) sqlite3_reset(st);
  if (!sqlite3_get_autocommit(db)) Run(kRollback);
  transaction = Transaction::None;
  return sqlite3_get_autocommit(db) != 0;
}

void Database::Remember(const std::u16string& command, std::shared_ptr<CachedQuery> query) {
  constexpr std::size_t kMaxQueries = 32;
  // With 32 entries, drops only the queries that nothing else still holds; if all are in use, the
  // new query is not cached.
  if (queries.size() >= kMaxQueries)
    std::erase_if(queries, [](const auto& entry) { return entry.second.use_count() == 1; });
  if (queries.size() < kMaxQueries) queries[command] = std::move(query);
}

}  // namespace ado::sqlite::detail
