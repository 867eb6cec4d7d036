// The embedded library's own rules: where a library's file is, how a name finds it whatever its letter case, and
// how one is made (whole or not at all, never over anything already there).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/ado/sqlite/embedded_library.h"
#include "tests/support/ado_test_support.h"

namespace {

namespace fs = std::filesystem;
using ado::sqlite::Creation;
using adotest::Narrow;

std::string Contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file's SQLite header says it is in WAL mode (read and write versions 2).
bool HeaderSaysWal(const fs::path& file) {
  std::string header = Contents(file).substr(0, 20);
  // The size check stops a file shorter than 20 bytes from being read past its end.
  return header.size() == 20 && header.rfind("SQLite format 3", 0) == 0 && header[18] == 2 && header[19] == 2;
}

std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Sorted so that comparisons do not depend on the order of directory iteration.
  std::sort(names.begin(), names.end());
  return names;
}

// The name keeps its letter case and gains ".db"; narrow and UTF-16 names give the same kind of
// path.
TEST(EmbeddedLibrary, ItsFileIsTheNameAsWrittenWithDb) {
  EXPECT_EQ(ado::sqlite::LibraryPath("/srv/ecm", "ECMLIB"), fs::path("/srv/ecm/ECMLIB.db"));
  EXPECT_EQ(ado::sqlite::LibraryPath("/srv/ecm", u"EcmLib"), fs::path("/srv/ecm/EcmLib.db"));
}

TEST(EmbeddedLibrary, ANameFindsItsFileInAnyLetterCase) {
  adotest::TempDir dir;
  // "MiXeD.DB" is found by "mixed", so the extension's case is ignored as well. "other.dbx" and
  // "x.db.tmp" are never found, because the name must end in exactly ".db", and "ECMLI" shows that
  // a prefix does not match.
  for (const char* file : {"ECMLIB.db", "lower.db", "MiXeD.DB", "other.dbx", "x.db.tmp"})
    std::ofstream(dir.path() / file) << "x";
  fs::create_directory(dir.path() / "FOLDER.db");
  struct Case {
    const char16_t* name;
    const char* found;  // "" for none
  } cases[] = {
      {u"ECMLIB", "ECMLIB.db"}, {u"ecmlib", "ECMLIB.db"}, {u"EcmLib", "ECMLIB.db"}, {u"LOWER", "lower.db"},
      {u"lower", "lower.db"},   {u"mixed", "MiXeD.DB"},   {u"other", ""},           {u"x", ""},
      {u"FOLDER", ""},  // only a file is a library
      {u"NOSUCH", ""},          {u"ECMLI", ""},
  };
  for (const Case& c : cases) {
    fs::path found = ado::sqlite::FindLibraryFile(dir.path(), c.name);
    EXPECT_EQ(found.empty() ? "" : found.filename().string(), c.found) << Narrow(c.name);
    if (!found.empty()) {
      EXPECT_EQ(found.parent_path(), dir.path());
    }
  }
  // A folder that does not exist yields an empty path, just as when no file matches.
  EXPECT_TRUE(ado::sqlite::FindLibraryFile(dir.path() / "missing", u"ECMLIB").empty());
}

TEST(EmbeddedLibrary, ANewLibraryHasItsStatementsRunAndIsInWalMode) {
  adotest::TempDir dir;
  // The statements run in order into the new file, and the unique index is then enforced through
  // the provider: the second 'AB' is refused with DB_E_INTEGRITYVIOLATION. The stored 1.5 reads
  // back as "1.50" at the column's declared scale.
  auto made = ado::sqlite::CreateLibraryFile(
      dir.path(), "NEWLIB", {"CREATE TABLE T (A CHAR(2), B DECIMAL(5, 2))", "CREATE UNIQUE INDEX T_A ON T (A)"});
  ASSERT_EQ(made.result, Creation::Created) << made.error;
  EXPECT_EQ(made.file, dir.path() / "NEWLIB.db");
  EXPECT_EQ(made.error, "");
  EXPECT_TRUE(HeaderSaysWal(made.file));
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"NEWLIB.db"});  // no temporary file, no log left

  adotest::ComApartment com;
  // Opening a connection on the folder makes the new file reachable as the library NEWLIB in
  // qualified names.
  CComPtr<_Connection> c = adotest::OpenConnection(dir.ConnectionString());
  EXPECT_EQ(adotest::Execute(c, u"INSERT INTO NEWLIB.T VALUES ('AB', 1.5)"), S_OK);
  EXPECT_EQ(adotest::Execute(c, u"INSERT INTO NEWLIB.T VALUES ('AB', 2)"), DB_E_INTEGRITYVIOLATION);
  EXPECT_EQ(adotest::ReadRows(c, u"SELECT A, B FROM NEWLIB.T"),
            (std::vector<std::vector<std::u16string>>{{u"AB", u"1.50"}}));
}

// Any entry whose name matches in any case counts as already there: a library, a file that is not
// a database, a directory or a dangling symlink. Each yields AlreadyExists with that entry's path,
// and the entry is left byte for byte as it was.
TEST(EmbeddedLibrary, NothingInTheWayOfANewLibraryIsTouched) {
  adotest::TempDir dir;
  ASSERT_EQ(ado::sqlite::CreateLibraryFile(dir.path(), "ECMLIB", {"CREATE TABLE T (A INTEGER)"}).result,
            Creation::Created);
  std::ofstream(dir.path() / "plain.db") << "not a database";
  fs::create_directory(dir.path() / "FOLDER.DB");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling.db");
  const std::string before = Contents(dir.path() / "ECMLIB.db");
  struct Case {
    const char* name;
    const char* existing;
  } cases[] = {{"ECMLIB", "ECMLIB.db"},
               {"ecmlib", "ECMLIB.db"},
               {"PLAIN", "plain.db"},
               {"folder", "FOLDER.DB"},
               {"DANGLING", "dangling.db"}};
  for (const Case& c : cases) {
    auto made = ado::sqlite::CreateLibraryFile(dir.path(), c.name, {"CREATE TABLE U (B INTEGER)"});
    EXPECT_EQ(made.result, Creation::AlreadyExists) << c.name;
    EXPECT_EQ(made.file, dir.path() / c.existing) << c.name;
  }
  EXPECT_EQ(Contents(dir.path() / "ECMLIB.db"), before);
  EXPECT_EQ(Contents(dir.path() / "plain.db"), "not a database");
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"ECMLIB.db", "FOLDER.DB", "dangling.db", "plain.db"}));
}

// A failing second statement and a missing folder both give Failed, with the SQLite message in the
// error. A leading digit, a path or an empty name give InvalidName.
TEST(EmbeddedLibrary, ALibraryThatCannotBeMadeWholeIsNotMadeAtAll) {
  adotest::TempDir dir;
  struct Case {
    const char* why;
    fs::path folder;
    const char* name;
    std::vector<std::string> statements;
    Creation result;
    const char* error;  // part of it
  } cases[] = {
      {"a statement fails",
       dir.path(),
       "BROKEN",
       {"CREATE TABLE T (A INTEGER)", "CREATE TABLE T (B INTEGER)"},
       Creation::Failed,
       "table T already exists"},
      {"no folder", dir.path() / "missing", "LIB", {}, Creation::Failed, "unable to open database file"},
      {"a leading digit", dir.path(), "1LIB", {}, Creation::InvalidName, ""},
      {"a path", dir.path(), "../LIB", {}, Creation::InvalidName, ""},
      {"no name", dir.path(), "", {}, Creation::InvalidName, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto made = ado::sqlite::CreateLibraryFile(c.folder, c.name, c.statements);
    EXPECT_EQ(made.result, c.result);
    // An empty expected text is always found, so for the InvalidName rows only the result is
    // really checked.
    EXPECT_NE(made.error.find(c.error), std::string::npos) << made.error;
  }
  EXPECT_TRUE(Entries(dir.path()).empty());  // no file, no temporary file, no folder
}

// The provider's own creation of an empty library, for tests and set-up.
TEST(EmbeddedLibrary, AnEmptyLibraryForTestsAndSetUp) {
  // CreateLibrary maps the results to HRESULTs: S_OK when the library is created, S_FALSE when it
  // exists in any letter case, and E_INVALIDARG or E_FAIL with a message for a bad name or a
  // missing folder.
  adotest::TempDir dir;
  std::u16string error;
  EXPECT_EQ(ado::sqlite::CreateLibrary(dir.path(), u"EMPTY", &error), S_OK);
  EXPECT_TRUE(HeaderSaysWal(dir.path() / "EMPTY.db"));
  EXPECT_EQ(ado::sqlite::CreateLibrary(dir.path(), u"empty", &error), S_FALSE);
  EXPECT_EQ(ado::sqlite::CreateLibrary(dir.path(), u"1EMPTY", &error), E_INVALIDARG);
  EXPECT_EQ(Narrow(error), "'1EMPTY' is not a library name.");
  EXPECT_EQ(ado::sqlite::CreateLibrary(dir.path() / "missing", u"EMPTY", &error), E_FAIL);
  EXPECT_EQ(Narrow(error), "The server folder '" + (dir.path() / "missing").string() + "' does not exist.");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"EMPTY.db"});
}

}  // namespace
