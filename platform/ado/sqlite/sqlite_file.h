// An SQLite file used directly, outside ADO: the capture host's own stores in its home folder, and whoever looks
// into a library file itself (tests, tools). Nothing of SQLite's own interface shows here, so its users need
// neither sqlite3.h nor the library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace ado::sqlite {

class File {
 public:
  enum class Access {
    ReadOnly,
    ReadWrite,
    Create,  // read and write, made empty when missing
  };

  // Null, with SQLite's reason in `error`, when the file cannot be opened. Only Create makes a file.
  static std::unique_ptr<File> Open(const std::filesystem::path& path, Access access, std::string* error = nullptr);

  // A file this program keeps for itself, and the schema it keeps in it.
  struct PrivateFile {
    const char* what = "";         // names the file in messages: "the class store"
    const char* pragmas = "";      // run first, every time the file is opened
    const char* schema = "";       // brings a file of an older version to `version`, in one transaction
    int version = 1;               // the schema's PRAGMA user_version
    const char* newerWriter = "";  // who writes a newer version, for its refusal: "a newer capture host"
  };
  // Opens the file, making it when missing. It is readable by its owner only before anything is written into it;
  // one made earlier with wider permissions is narrowed, its log files too. Several users of one file wait for
  // each other's writes (10 s) instead of failing at once. Null, with `error` ("cannot open WHAT PATH: why" or
  // "cannot use WHAT PATH: why"), when the file cannot be used, a newer schema's included.
  static std::unique_ptr<File> OpenPrivate(const std::filesystem::path& path, const PrivateFile& kind,
                                           std::string* error);

  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  const std::filesystem::path& Path() const { return path_; }

  // Closes the file before its end (the destructor does otherwise); false when SQLite cannot close it, such as
  // while a statement on it is still open. Nothing but the destructor may follow.
  bool Close();

  // Runs one or more statements; SQLite's text in `error` when one fails.
  bool Exec(std::string_view sql, std::string* error = nullptr);
  // How long a statement waits for another connection's write before it fails ("database is locked").
  void SetBusyTimeout(int milliseconds);
  // Rows changed by the last INSERT, UPDATE or DELETE; the rowid of the last INSERT.
  std::int64_t Changes() const;
  std::int64_t LastInsertRowid() const;
  // SQLite's text for the last failure on the file.
  std::string LastError() const;

 private:
  friend class FileStatement;
  struct Connection;
  File(std::unique_ptr<Connection> connection, std::filesystem::path path);

  std::unique_ptr<Connection> connection_;
  std::filesystem::path path_;
};

// One statement on a File, finalized with this object; the file must outlive it.
class FileStatement {
 public:
  FileStatement(File& file, std::string_view sql);
  ~FileStatement();
  FileStatement(const FileStatement&) = delete;
  FileStatement& operator=(const FileStatement&) = delete;

  // False when the statement could not be prepared (Error says why).
  bool ok() const;

  FileStatement& Bind(int index, std::string_view text);
  FileStatement& Bind(int index, std::u16string_view text);
  FileStatement& Bind(int index, std::int64_t value);

  enum class Result { Row, Done, Failed };
  Result Step();
  // Back to its start, with its parameters cleared, to run again.
  void Reset();

  int ColumnCount() const;
  std::string ColumnName(int column) const;
  bool IsNull(int column) const;
  std::string Text(int column) const;  // UTF-8; empty for NULL
  std::u16string Text16(int column) const;
  std::int64_t Integer(int column) const;
  double Real(int column) const;

  std::string Error() const;

 private:
  struct Prepared;
  File& file_;
  std::unique_ptr<Prepared> prepared_;
};

}  // namespace ado::sqlite
