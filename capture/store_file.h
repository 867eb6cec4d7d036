// The SQLite files a capture host keeps in its home folder (the document classes, the batches released): opened
// readable by their owner only, shared by hosts on one home, and brought to their schema.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace capture {

// Opens (or creates) the store file `path`; `what` names it in messages ("the class store"). The file is made
// readable by its owner only, before anything is written into it; one made earlier with wider permissions is
// narrowed. `pragmas` are run first; a file of an older schema gets `schema` and the user version `version`, one of
// a newer schema is refused. Null, with `error`, when the file cannot be used.
sqlite3* OpenStoreFile(const std::string& path, const char* what, const char* pragmas, const char* schema,
                       int version, std::string* error);

bool StoreExec(sqlite3* db, const char* sql, std::string* error);

// One statement of a store file.
class StoreStatement {
 public:
  StoreStatement(sqlite3* db, const char* sql);
  ~StoreStatement();
  StoreStatement(const StoreStatement&) = delete;
  StoreStatement& operator=(const StoreStatement&) = delete;

  bool ok() const { return ok_; }
  sqlite3_stmt* get() const { return stmt_; }
  StoreStatement& Bind(int index, std::string_view text);
  StoreStatement& Bind(int index, std::int64_t value);
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step();
  void Reset();
  std::string Text(int column) const;
  std::int64_t Integer(int column) const;
  std::string Error() const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  bool ok_ = false;
};

}  // namespace capture
