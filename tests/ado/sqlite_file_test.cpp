// An SQLite file used directly: a store a program keeps for itself (owner-only, brought to its schema, refused
// when newer), and the statements on it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/ado/sqlite/sqlite_file.h"
#include "tests/support/ado_test_support.h"

namespace {

namespace fs = std::filesystem;
using ado::sqlite::File;
using ado::sqlite::FileStatement;
using Result = FileStatement::Result;

// Without IF NOT EXISTS: running it on a file that has it already fails.
constexpr File::PrivateFile kStore{"the test store", "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON",
                                   "CREATE TABLE item (name TEXT NOT NULL PRIMARY KEY, amount INTEGER)", 2,
                                   "a newer test program"};

// 07777 keeps the permission bits and drops the file-type bits. The result is 0 when stat fails,
// so a missing file never passes for 0600.
unsigned Mode(const fs::path& file) {
  struct stat info {};
  return ::stat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

std::int64_t UserVersion(File& file) {
  FileStatement v(file, "PRAGMA user_version");
  return v.Step() == Result::Row ? v.Integer(0) : -1;
}

TEST(SqliteFile, APrivateFileIsItsOwnersAloneFromTheStart) {
  adotest::TempDir dir;
  const fs::path path = dir.path() / "store.db";
  // With a umask of 0 nothing is masked away, so a 0600 result shows that OpenPrivate set the mode
  // itself. The old mask is restored right after.
  mode_t old = ::umask(0);  // whatever the umask lets through
  std::string error;
  auto file = File::OpenPrivate(path, kStore, &error);
  ::umask(old);
  ASSERT_TRUE(file) << error;
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(UserVersion(*file), 2);
  EXPECT_TRUE(file->Exec("INSERT INTO item VALUES ('a', 1)", &error)) << error;
  // The pragmas ran: the log is in use, and the log files are made by SQLite with the file's permissions.
  EXPECT_TRUE(fs::exists(dir.path() / "store.db-wal"));
  EXPECT_EQ(Mode(dir.path() / "store.db-wal"), 0600u);
}

TEST(SqliteFile, WiderPermissionsOfAnEarlierFileAreNarrowed) {
  adotest::TempDir dir;
  const fs::path path = dir.path() / "store.db";
  const char* const files[] = {"store.db", "store.db-wal", "store.db-shm"};
  auto file = File::OpenPrivate(path, kStore, nullptr);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->Exec("INSERT INTO item VALUES ('a', 1)"));  // the log files stay while the file is open
  for (const char* name : files) fs::permissions(dir.path() / name, fs::perms(0666));
  // The first handle is still open, so the -wal and -shm files exist, and all three files are
  // checked after the reopen.
  auto reopened = File::OpenPrivate(path, kStore, nullptr);
  ASSERT_TRUE(reopened);
  for (const char* name : files) EXPECT_EQ(Mode(dir.path() / name), 0600u) << name;
}

TEST(SqliteFile, AFileIsBroughtToItsSchemaOnceAndANewerOneIsRefused) {
  adotest::TempDir dir;
  const fs::path path = dir.path() / "store.db";
  std::string error;
  ASSERT_TRUE(File::OpenPrivate(path, kStore, &error)) << error;
  // kStore's CREATE TABLE would fail on a second run, so this success shows the schema is skipped
  // when the stored version is already 2.
  ASSERT_TRUE(File::OpenPrivate(path, kStore, &error)) << error;  // the schema does not run again

  File::PrivateFile newer = kStore;
  // On a version 2 file this ALTER runs as the schema, and the stored version becomes 3.
  newer.version = 3;
  newer.schema = "ALTER TABLE item ADD COLUMN note TEXT";
  auto file = File::OpenPrivate(path, newer, &error);
  ASSERT_TRUE(file) << error;
  EXPECT_EQ(UserVersion(*file), 3);
  // Closes the file before the older kind tries it.
  file.reset();

  // The stored version 3 exceeds kStore's 2, so the open is refused. The message is built from the
  // kind's name, its newer-program text and the stored version.
  EXPECT_FALSE(File::OpenPrivate(path, kStore, &error));
  EXPECT_EQ(error,
            "cannot use the test store " + path.string() + ": it was written by a newer test program (schema 3)");
}

TEST(SqliteFile, AFileThatCannotBeUsedIsNamedWithWhy) {
  adotest::TempDir dir;
  std::ofstream(dir.path() / "text.db") << "this is not a database, only some text that is long enough to tell";
  File::PrivateFile failing = kStore;
  failing.schema = "CREATE TABLE item (a); CREATE TABLE item (b)";
  struct Case {
    const char* why;
    fs::path path;
    // A reference: the cases point at kStore and at failing, and both outlive the loop.
    const File::PrivateFile& kind;
    std::string error;
  } cases[] = {
      {"no folder", dir.path() / "missing" / "store.db", kStore,
       "cannot open the test store " + (dir.path() / "missing" / "store.db").string() + ": No such file or directory"},
      {"no database", dir.path() / "text.db", kStore,
       "cannot use the test store " + (dir.path() / "text.db").string() + ": file is not a database"},
      {"a schema that fails", dir.path() / "failing.db", failing,
       "cannot use the test store " + (dir.path() / "failing.db").string() + ": table item already exists"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(File::OpenPrivate(c.path, c.kind, &error)) << c.why;
    EXPECT_EQ(error, c.error) << c.why;
  }
  // The failed schema left nothing of itself behind: the next attempt starts from the same empty file.
  auto file = File::OpenPrivate(dir.path() / "failing.db", kStore, nullptr);
  ASSERT_TRUE(file);
  EXPECT_EQ(UserVersion(*file), 2);
}

TEST(SqliteFile, OpeningNeverMakesAFileUnlessAskedTo) {
  adotest::TempDir dir;
  std::string error;
  EXPECT_FALSE(File::Open(dir.path() / "none.db", File::Access::ReadOnly, &error));
  // SQLite's own message, without the store's name.
  EXPECT_EQ(error, "unable to open database file");
  EXPECT_FALSE(File::Open(dir.path() / "none.db", File::Access::ReadWrite, &error));
  // Neither the read-only open nor the read-write open created the file.
  EXPECT_FALSE(fs::exists(dir.path() / "none.db"));
  auto made = File::Open(dir.path() / "made.db", File::Access::Create, &error);
  ASSERT_TRUE(made) << error;
  EXPECT_EQ(made->Path(), dir.path() / "made.db");
  ASSERT_TRUE(made->Exec("CREATE TABLE t (a)", &error)) << error;
  EXPECT_TRUE(made->Close());

  auto reader = File::Open(dir.path() / "made.db", File::Access::ReadOnly, &error);
  ASSERT_TRUE(reader) << error;
  EXPECT_FALSE(reader->Exec("INSERT INTO t VALUES (1)", &error));
  EXPECT_EQ(error, "attempt to write a readonly database");
}

TEST(SqliteFile, StatementsBindAndReadEveryKindOfValue) {
  adotest::TempDir dir;
  auto file = File::Open(dir.path() / "values.db", File::Access::Create);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->Exec("CREATE TABLE v (id INTEGER PRIMARY KEY, text TEXT, wide TEXT, number INTEGER, real REAL)"));
  {
    FileStatement insert(*file, "INSERT INTO v (text, wide, number, real) VALUES (?1, ?2, ?3, ?4 / 4.0)");
    ASSERT_TRUE(insert.ok()) << insert.Error();
    const struct {
      std::string text;
      std::u16string wide;
      std::int64_t number;
    } rows[] = {{"caf\xc3\xa9", u"\u00c4rger \U0001F600", -9007199254740993LL}, {"", u"", 0}};
    for (const auto& row : rows) {
      // Bind returns the statement, so the calls chain. ?4 gets 5, which is stored as 5 / 4.0 =
      // 1.25.
      insert.Bind(1, row.text).Bind(2, row.wide).Bind(3, row.number).Bind(4, std::int64_t{5});
      EXPECT_EQ(insert.Step(), Result::Done);
      insert.Reset();
    }
    // Changes gives the rows of the last statement, which is one, and the second row got rowid 2.
    EXPECT_EQ(file->Changes(), 1);
    EXPECT_EQ(file->LastInsertRowid(), 2);
    // Reset clears the parameters: unbound, they are NULL.
    EXPECT_EQ(insert.Step(), Result::Done);
  }
  FileStatement select(*file, "SELECT text, wide, number, real, id FROM v ORDER BY id");
  ASSERT_EQ(select.ColumnCount(), 5);
  EXPECT_EQ(select.ColumnName(1), "wide");
  ASSERT_EQ(select.Step(), Result::Row);
  EXPECT_EQ(select.Text(0), "caf\xc3\xa9");
  EXPECT_EQ(select.Text16(1), u"\u00c4rger \U0001F600");
  // The same column read as UTF-8: Ä takes two bytes and the emoji takes four.
  EXPECT_EQ(select.Text(1), "\xc3\x84rger \xf0\x9f\x98\x80");
  EXPECT_EQ(select.Integer(2), -9007199254740993LL);
  EXPECT_DOUBLE_EQ(select.Real(3), 1.25);
  EXPECT_FALSE(select.IsNull(0));
  ASSERT_EQ(select.Step(), Result::Row);
  EXPECT_EQ(select.Text16(0), u"");
  EXPECT_FALSE(select.IsNull(0));  // an empty text is no NULL
  ASSERT_EQ(select.Step(), Result::Row);
  // The third row is all NULL, and text reads of it return empty strings in both forms.
  EXPECT_TRUE(select.IsNull(0));
  EXPECT_EQ(select.Text(0), "");
  EXPECT_EQ(select.Text16(1), u"");
  EXPECT_EQ(select.Step(), Result::Done);
}

TEST(SqliteFile, AFailingStatementSaysWhy) {
  adotest::TempDir dir;
  auto file = File::Open(dir.path() / "f.db", File::Access::Create);
  ASSERT_TRUE(file);
  FileStatement missing(*file, "SELECT * FROM nope");
  EXPECT_FALSE(missing.ok());
  EXPECT_EQ(missing.Error(), "no such table: nope");
  ASSERT_TRUE(file->Exec("CREATE TABLE t (a TEXT NOT NULL)"));
  FileStatement insert(*file, "INSERT INTO t VALUES (?1)");
  ASSERT_TRUE(insert.ok());
  // Parameter 1 was never bound, so the NULL hits the NOT NULL column and Step reports Failed.
  EXPECT_EQ(insert.Step(), Result::Failed);
  EXPECT_EQ(insert.Error(), "NOT NULL constraint failed: t.a");
  std::string error;
  EXPECT_FALSE(file->Exec("INSERT INTO t VALUES (1); SELECT nonsense(", &error));
  EXPECT_EQ(error, "incomplete input");
  // The file keeps Exec's failure text, and LastError returns it.
  EXPECT_EQ(file->LastError(), "incomplete input");
}

}  // namespace
