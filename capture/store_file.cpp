#include "capture/store_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace capture {

bool StoreExec(sqlite3* db, const char* sql, std::string* error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  if (error) *error = message ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return false;
}

sqlite3* OpenStoreFile(const std::string& path, const char* what, const char* pragmas, const char* schema,
                       int version, std::string* error) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = std::string("cannot open ") + what + " " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat info {};
  if (::fstat(fd, &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO))) ::fchmod(fd, 0600);
  ::close(fd);
  for (const char* suffix : {"-wal", "-shm"}) ::chmod((path + suffix).c_str(), 0600);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    if (error) *error = std::string("cannot open ") + what + " " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return nullptr;
  }
  // Several hosts may share a home: they wait for each other instead of failing at once.
  sqlite3_busy_timeout(db, 10000);
  std::string message;
  bool ok = StoreExec(db, pragmas, &message);
  int found = 0;
  if (ok) {
    StoreStatement v(db, "PRAGMA user_version");
    ok = v.ok() && v.Step() == SQLITE_ROW;
    if (ok) found = static_cast<int>(v.Integer(0));
    if (!ok) message = sqlite3_errmsg(db);
  }
  if (ok && found > version) {
    ok = false;
    message = "it was written by a newer capture host (schema " + std::to_string(found) + ")";
  }
  if (ok && found < version) {
    ok = StoreExec(db, "BEGIN IMMEDIATE", &message) && StoreExec(db, schema, &message) &&
         StoreExec(db, ("PRAGMA user_version=" + std::to_string(version)).c_str(), &message) &&
         StoreExec(db, "COMMIT", &message);
    if (!ok) StoreExec(db, "ROLLBACK", nullptr);
  }
  if (!ok) {
    if (error) *error = std::string("cannot use ") + what + " " + path + ": " + message;
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

StoreStatement::StoreStatement(sqlite3* db, const char* sql) : db_(db) {
  ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK;
}
StoreStatement::~StoreStatement() { sqlite3_finalize(stmt_); }

StoreStatement& StoreStatement::Bind(int index, std::string_view text) {
  sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}
StoreStatement& StoreStatement::Bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}
int StoreStatement::Step() { return sqlite3_step(stmt_); }
void StoreStatement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}
std::string StoreStatement::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  return text ? reinterpret_cast<const char*>(text) : "";
}
std::int64_t StoreStatement::Integer(int column) const { return sqlite3_column_int64(stmt_, column); }
std::string StoreStatement::Error() const { return sqlite3_errmsg(db_); }

}  // namespace capture
