#include "platform/ado/sqlite/sqlite_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ado::sqlite {

struct File::Connection {
  sqlite3* db = nullptr;
  ~Connection() { sqlite3_close(db); }
};

struct FileStatement::Prepared {
  sqlite3_stmt* statement = nullptr;
  ~Prepared() { sqlite3_finalize(statement); }
};

File::File(std::unique_ptr<Connection> connection, std::filesystem::path path)
    : connection_(std::move(connection)), path_(std::move(path)) {}

File::~File() = default;

std::unique_ptr<File> File::Open(const std::filesystem::path& path, Access access, std::string* error) {
  auto connection = std::make_unique<Connection>();
  int flags = access == Access::ReadOnly    ? SQLITE_OPEN_READONLY
              : access == Access::ReadWrite ? SQLITE_OPEN_READWRITE
                                            : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
  // Connection's destructor closes any handle SQLite returned, even after a failed open; a null
  // handle means SQLite could not allocate one.
  if (sqlite3_open_v2(path.c_str(), &connection->db, flags, nullptr) != SQLITE_OK) {
    if (error) *error = connection->db ? sqlite3_errmsg(connection->db) : "out of memory";
    return nullptr;
  }
  return std::unique_ptr<File>(new File(std::move(connection), path));
}

std::unique_ptr<File> File::OpenPrivate(const std::filesystem::path& path, const PrivateFile& kind,
                                        std::string* error) {
  const std::string name = path.string();
  // Creating the file here with mode 0600 means it never exists with wider rights; the umask can
  // only narrow them further.
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = std::string("cannot open ") + kind.what + " " + name + ": " + std::strerror(errno);
    return nullptr;
  }
  struct stat info {};
  // A file made earlier with group or other bits loses them; a failed fstat leaves the mode as it
  // is.
  if (::fstat(fd, &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO))) ::fchmod(fd, 0600);
  ::close(fd);
  // Log files that do not exist make chmod fail, and that failure is ignored.
  for (const char* suffix : {"-wal", "-shm"}) ::chmod((name + suffix).c_str(), 0600);
  std::string message;
  std::unique_ptr<File> file = Open(path, Access::ReadWrite, &message);
  if (!file) {
    if (error) *error = std::string("cannot open ") + kind.what + " " + name + ": " + message;
    return nullptr;
  }
  // Several hosts may share a home: they wait for each other instead of failing at once.
  file->SetBusyTimeout(10000);
  bool ok = file->Exec(kind.pragmas, &message);
  int found = 0;
  if (ok) {
    FileStatement v(*file, "PRAGMA user_version");
    // If prepare or step fails, `found` stays 0 and the error is reported through `message`.
    ok = v.ok() && v.Step() == FileStatement::Result::Row;
    if (ok) found = static_cast<int>(v.Integer(0));
    if (!ok) message = file->LastError();
  }
  // Example: found 3 with version 2 is refused as "it was written by … (schema 3)".
  if (ok && found > kind.version) {
    ok = false;
    message = std::string("it was written by ") + kind.newerWriter + " (schema " + std::to_string(found) + ")";
  }
  // A new file reads 0, so with version 1 the schema runs. The schema and the new user_version
  // commit together; if either fails, the rollback leaves the old version in place.
  if (ok && found < kind.version) {
    ok = file->Exec("BEGIN IMMEDIATE", &message) && file->Exec(kind.schema, &message) &&
         file->Exec("PRAGMA user_version=" + std::to_string(kind.version), &message) && file->Exec("COMMIT", &message);
    if (!ok) file->Exec("ROLLBACK");
  }
  if (!ok) {
    if (error) *error = std::string("cannot use ") + kind.what + " " + name + ": " + message;
    return nullptr;
  }
  return file;
}

bool File::Close() {
  // On failure the handle is kept, and the destructor tries to close it again.
  if (sqlite3_close(connection_->db) != SQLITE_OK) return false;
  connection_->db = nullptr;
  return true;
}

bool File::Exec(std::string_view sql, std::string* error) {
  // sqlite3_exec needs a NUL-terminated string, which a string_view does not promise.
  std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(connection_->db, text.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  // The message from exec is preferred; the connection's text is used only when exec gave none.
  if (error) *error = message ? message : sqlite3_errmsg(connection_->db);
  sqlite3_free(message);
  return false;
}

void File::SetBusyTimeout(int milliseconds) { sqlite3_busy_timeout(connection_->db, milliseconds); }

std::int64_t File::Changes() const { return sqlite3_changes64(connection_->db); }

std::int64_t File::LastInsertRowid() const { return sqlite3_last_insert_rowid(connection_->db); }

std::string File::LastError() const { return sqlite3_errmsg(connection_->db); }

FileStatement::FileStatement(File& file, std::string_view sql) : file_(file), prepared_(std::make_unique<Prepared>()) {
  // A failed prepare leaves the statement null, which ok() reports. Passing the size allows views
  // without a terminator. The tail is ignored, so only the first statement in `sql` is prepared.
  sqlite3_prepare_v2(file.connection_->db, sql.data(), static_cast<int>(sql.size()), &prepared_->statement, nullptr);
}

FileStatement::~FileStatement() = default;

bool FileStatement::ok() const { return prepared_->statement != nullptr; }

FileStatement& FileStatement::Bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view only needs to last for the call.
  sqlite3_bind_text(prepared_->statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  return *this;
}

FileStatement& FileStatement::Bind(int index, std::u16string_view text) {
  // SQLite takes the length in bytes: two per char16_t.
  sqlite3_bind_text16(prepared_->statement, index, text.data(), static_cast<int>(text.size() * sizeof(char16_t)),
                      SQLITE_TRANSIENT);
  return *this;
}

FileStatement& FileStatement::Bind(int index, std::int64_t value) {
  sqlite3_bind_int64(prepared_->statement, index, value);
  return *this;
}

FileStatement::Result FileStatement::Step() {
  switch (sqlite3_step(prepared_->statement)) {
    case SQLITE_ROW: return Result::Row;
    case SQLITE_DONE: return Result::Done;
    // Busy, constraint and misuse results all come back as Failed; Error() gives the reason.
    default: return Result::Failed;
  }
}

void FileStatement::Reset() {
  sqlite3_reset(prepared_->statement);
  sqlite3_clear_bindings(prepared_->statement);
}

int FileStatement::ColumnCount() const { return sqlite3_column_count(prepared_->statement); }

std::string FileStatement::ColumnName(int column) const {
  const char* name = sqlite3_column_name(prepared_->statement, column);
  return name ? name : "";
}

bool FileStatement::IsNull(int column) const {
  return sqlite3_column_type(prepared_->statement, column) == SQLITE_NULL;
}

std::string FileStatement::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(prepared_->statement, column);
  // NULL and empty text both read as "", so IsNull is the way to tell them apart.
  return text ? reinterpret_cast<const char*>(text) : "";
}

std::u16string FileStatement::Text16(int column) const {
  // The text is converted before its byte count is asked for, so the count matches the UTF-16
  // form.
  const void* text = sqlite3_column_text16(prepared_->statement, column);
  int bytes = sqlite3_column_bytes16(prepared_->statement, column);
  if (!text) return {};
  return std::u16string(static_cast<const char16_t*>(text), static_cast<std::size_t>(bytes) / sizeof(char16_t));
}

std::int64_t FileStatement::Integer(int column) const { return sqlite3_column_int64(prepared_->statement, column); }

double FileStatement::Real(int column) const { return sqlite3_column_double(prepared_->statement, column); }

std::string FileStatement::Error() const { return file_.LastError(); }

}  // namespace ado::sqlite
