#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "ecm/catalogue.h"
#include "ecm/ddl.h"
#include "platform/ado/sqlite/embedded_library.h"
#include "platform/ado/sqlite/sqlite_file.h"
#include "platform/com/utf.h"

namespace fs = std::filesystem;

namespace {

// Columns the export writes itself, by table.
const std::map<LONG, std::vector<std::string>> kExportColumns = {
    {ECM_TPEC, {"PEGUI", "PELDD", "PELDT", "PELMD", "PELMT", "PERID", "PEICN", "PEMSN", "PEECA", "PESTS", "PELMU"}},
    {ECM_TBHB,
     {"BHGUI", "BHCRD", "BHCRT", "BHLMD", "BHLMT", "BHRID", "BHICN", "BHMSN", "BHPCF", "BHDIR", "BHCSQ", "BHSID",
      "BHRCD", "BHDTD", "BHCRU", "BHLMU"}},
    {ECM_TBSB,
     {"BSGUI", "BSCRD", "BSCRT", "BSLMD", "BSLMT", "BSRID", "BSICN", "BSMSN", "BSPCF", "BSCSQ", "BSSID", "BSRCD",
      "BSDTD", "BSCRU", "BSLMU", "BSINV"}},
    {ECM_TBLB, {"BLGUI", "BLCRD", "BLCRT", "BLLMD", "BLLMT", "BLRID", "BLICN", "BLMSN", "BLPCF", "BLINL", "BLINQ",
                "BLSID", "BLRCD", "BLDTD", "BLCRU", "BLLMU", "BLINV", "BLSDN", "BLORD", "BLOLN", "BLCSQ"}},
};

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name keeps tests within one process apart. Removing the path first clears anything
    // left by an earlier run that had the same process id.
    dir = fs::temp_directory_path() / ("qecm-ddl-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

using ado::sqlite::File;
using ado::sqlite::FileStatement;

// The first column of every row of a query on an SQLite file, keyed by it, with the second column as value.
std::map<std::string, std::string> Pairs(File& file, const std::string& sql) {
  std::map<std::string, std::string> pairs;
  // Rows are stepped until Step stops returning Row. A statement that fails to prepare is reported
  // once and gives an empty map. A one-column query maps each value to "", and a repeated first
  // column keeps the last row's value.
  FileStatement st(file, sql);
  EXPECT_TRUE(st.ok()) << sql << ": " << st.Error();
  while (st.ok() && st.Step() == FileStatement::Result::Row) pairs[st.Text(0)] = st.ColumnCount() > 1 ? st.Text(1) : "";
  return pairs;
}

// name -> declared type of every column of a table.
std::map<std::string, std::string> TableInfo(File& file, const std::string& table) {
  return Pairs(file, "SELECT name, type FROM pragma_table_info('" + table + "')");
}

TEST_F(TempDir, CreatesAllFourTablesWithEveryColumnAtItsType) {
  std::string message;
  ASSERT_EQ(CreateSqliteLibrary((dir / "ecm").string(), "ECMLIB", &message), CreateLibraryResult::Created) << message;
  const fs::path file = dir / "ecm" / "ECMLIB.db";
  // The success message must name the full path of the file it created.
  EXPECT_NE(message.find(file.string()), std::string::npos) << message;
  ASSERT_TRUE(fs::exists(file));
  // Nothing but the library is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "ecm"), fs::directory_iterator()), 1);

  std::string error;
  // The file is opened read-only so the checks cannot change the library they inspect.
  auto db = File::Open(file, File::Access::ReadOnly, &error);
  ASSERT_TRUE(db) << error;
  std::map<LONG, std::map<std::string, std::string>> tables;
  // The loop assumes the four table numbers from ECM_TPEC to ECM_TBLB are consecutive.
  for (LONG t = ECM_TPEC; t <= ECM_TBLB; ++t) tables[t] = TableInfo(*db, Utf16ToUtf8(EcmTableName(t)));

  // Each catalogue column must exist in its table with the declared type text exactly as the
  // catalogue gives it, spaces included, because SQLite reports the type as it was declared.
  for (const CatalogueColumn& c : CatalogueColumns()) {
    std::u16string table, column;
    SplitKey(c.key, table, column);
    auto& columns = tables[c.table];
    auto it = columns.find(Utf16ToUtf8(column));
    ASSERT_NE(it, columns.end()) << Utf16ToUtf8(c.key);
    EXPECT_EQ(it->second, Utf16ToUtf8(c.typeText)) << Utf16ToUtf8(c.key);
  }
  for (const auto& [table, names] : kExportColumns)
    for (const std::string& name : names) EXPECT_TRUE(tables[table].count(name)) << name;

  EXPECT_EQ(Pairs(*db, "PRAGMA journal_mode"), (std::map<std::string, std::string>{{"wal", ""}}));
  // The key is unique.
  EXPECT_EQ(Pairs(*db, "SELECT name, \"unique\" FROM pragma_index_list('TPEC')"),
            (std::map<std::string, std::string>{{kEcmKeyIndex, "1"}}));
}

TEST_F(TempDir, AnExistingLibraryIsLeftAlone) {
  std::string message;
  // Here the library is created directly in dir, so its file is dir/ECMLIB.db.
  ASSERT_EQ(CreateSqliteLibrary(dir.string(), "ECMLIB", &message), CreateLibraryResult::Created);
  auto size = fs::file_size(dir / "ECMLIB.db");
  // Names that differ only in case count as the same library. The message points to the file that
  // already exists.
  for (const char* name : {"ECMLIB", "ecmlib", "EcmLib"}) {
    EXPECT_EQ(CreateSqliteLibrary(dir.string(), name, &message), CreateLibraryResult::AlreadyExists) << name;
    EXPECT_NE(message.find("already exists"), std::string::npos) << message;
    EXPECT_NE(message.find((dir / "ECMLIB.db").string()), std::string::npos) << message;
  }
  // The unchanged size shows the existing file was not rewritten.
  EXPECT_EQ(fs::file_size(dir / "ECMLIB.db"), size);
}

TEST_F(TempDir, InvalidNamesAreRefusedBeforeAnythingIsCreated) {
  // The refused names are: empty, containing a space or punctuation, holding path parts, starting
  // with a digit, containing a hyphen or a quote, and containing a non-ASCII letter.
  for (const char* name : {"", "EC MLIB", "LIB;DROP", "LIB.X", "../LIB", "1LIB", "LIB-2", "LIB'", "ÄLIB"}) {
    std::string message;
    EXPECT_EQ(CreateSqliteLibrary(dir.string(), name, &message), CreateLibraryResult::InvalidName) << name;
    EXPECT_NE(message.find("not a valid library name"), std::string::npos) << message;
  }
  // SetUp only removes dir and never creates it, so dir still being absent proves each name was
  // refused before any folder was made.
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(TempDir, AFolderThatCannotBeMadeIsReported) {
  // A plain file sits where a parent folder is needed, so the folder cannot be created and the
  // call must report Failed.
  fs::create_directories(dir);
  { std::ofstream(dir / "plainfile") << "x"; }
  std::string message;
  EXPECT_EQ(CreateSqliteLibrary((dir / "plainfile" / "ecm").string(), "LIB", &message), CreateLibraryResult::Failed);
  // The failure message must name the path part that got in the way.
  EXPECT_NE(message.find("plainfile"), std::string::npos) << message;
}

TEST(Ddl, ColumnsOfEachTable) {
  std::size_t catalogue = 0;
  for (LONG t = ECM_TPEC; t <= ECM_TBLB; ++t) {
    std::set<std::string> names;
    for (const EcmColumn& c : EcmTableColumns(t)) {
      // Column names must be distinct within one table. The same name may still appear in
      // different tables.
      EXPECT_TRUE(names.insert(c.name).second) << c.name;
      catalogue += c.origin == EcmColumnOrigin::Catalogue;
    }
    for (const std::string& name : kExportColumns.at(t)) EXPECT_TRUE(names.count(name)) << name;
  }
  // Summed over the four tables, the columns marked as coming from the catalogue must equal the
  // catalogue's size, no more and no fewer.
  EXPECT_EQ(catalogue, static_cast<std::size_t>(kCatalogueColumns));
  EXPECT_TRUE(EcmTableColumns(ECM_EMPTY_SLOT).empty());
}

TEST(Ddl, CopiesHaveTheirSourceColumnsType) {
  // A column that is not found yields "missing" rather than an empty string, so the absent name
  // shows up in the failure output.
  auto typeOf = [](LONG table, const std::string& name) {
    for (const EcmColumn& c : EcmTableColumns(table))
      if (c.name == name) return c.typeText;
    return std::string("missing");
  };
  struct Copy {
    LONG fromTable;
    const char* from;
    LONG toTable;
    const char* to;
  } copies[] = {
      {ECM_TPEC, "PESID", ECM_TBHB, "BHSID"}, {ECM_TPEC, "PESID", ECM_TBSB, "BSSID"},
      {ECM_TPEC, "PESID", ECM_TBLB, "BLSID"}, {ECM_TPEC, "PERCD", ECM_TBHB, "BHRCD"},
      {ECM_TPEC, "PERCD", ECM_TBSB, "BSRCD"}, {ECM_TPEC, "PERCD", ECM_TBLB, "BLRCD"},
      {ECM_TPEC, "PEDWN", ECM_TBHB, "BHDTD"}, {ECM_TPEC, "PEDWN", ECM_TBSB, "BSDTD"},
      {ECM_TPEC, "PEDWN", ECM_TBLB, "BLDTD"}, {ECM_TPEC, "PELDU", ECM_TBHB, "BHCRU"},
      {ECM_TPEC, "PELDU", ECM_TBSB, "BSCRU"}, {ECM_TPEC, "PELDU", ECM_TBLB, "BLCRU"},
      {ECM_TPEC, "PELDU", ECM_TPEC, "PELMU"}, {ECM_TPEC, "PELDU", ECM_TBHB, "BHLMU"},
      {ECM_TPEC, "PELDU", ECM_TBSB, "BSLMU"}, {ECM_TPEC, "PELDU", ECM_TBLB, "BLLMU"},
      {ECM_TBHB, "BHINV", ECM_TBSB, "BSINV"}, {ECM_TBHB, "BHINV", ECM_TBLB, "BLINV"},
      {ECM_TBSB, "BSSHN", ECM_TBLB, "BLSDN"}, {ECM_TBSB, "BSORD", ECM_TBLB, "BLORD"},
  };
  // Every copied column must be declared exactly like its source, so changing a source column's
  // type means changing every copy of it too.
  for (const Copy& c : copies) EXPECT_EQ(typeOf(c.toTable, c.to), typeOf(c.fromTable, c.from)) << c.to;
  // The key fits its 15 characters; the stamp columns hold 8 and 6 digits.
  EXPECT_EQ(typeOf(ECM_TPEC, "PEGUI"), "CHAR(15)");
  EXPECT_EQ(typeOf(ECM_TBLB, "BLICN"), "CHAR(15)");
  EXPECT_EQ(typeOf(ECM_TBHB, "BHCRD"), "DECIMAL(8, 0)");
  EXPECT_EQ(typeOf(ECM_TBSB, "BSLMT"), "DECIMAL(6, 0)");
  EXPECT_EQ(typeOf(ECM_TPEC, "PEECA"), "CHAR(6)");
  EXPECT_EQ(typeOf(ECM_TBLB, "BLRID"), "CHAR(2)");
}

TEST(Ddl, PostgreSqlStatements) {
  auto statements = EcmCreateStatements(SqlDialect::PostgreSQL, "ecmlib");
  // PostgreSQL gets six statements: the schema first, then the four tables, then the unique key
  // index last.
  ASSERT_EQ(statements.size(), 6u);
  EXPECT_EQ(statements[5], "CREATE UNIQUE INDEX TPEC_KEY ON ecmlib.TPEC (PEGUI)");
  EXPECT_EQ(statements[0], "CREATE SCHEMA IF NOT EXISTS ecmlib");
  EXPECT_EQ(statements[1].rfind("CREATE TABLE ecmlib.TPEC (\n", 0), 0u) << statements[1];
  EXPECT_EQ(statements[4].rfind("CREATE TABLE ecmlib.TBLB (\n", 0), 0u);
  // Catalogue DECIMAL types are rewritten as NUMERIC with no space after the comma, and the TPEC
  // statement contains no DECIMAL at all.
  EXPECT_NE(statements[1].find("  PECMD NUMERIC(8,0),\n"), std::string::npos);
  EXPECT_NE(statements[1].find("  PESID CHAR(15),\n"), std::string::npos);
  EXPECT_NE(statements[2].find("  BHEXR NUMERIC(15,7),\n"), std::string::npos);
  EXPECT_EQ(statements[1].find("DECIMAL"), std::string::npos);
  // A library name containing "#" yields no statements at all. A dotted name is refused for a
  // single table as well, and the empty slot has no table.
  EXPECT_TRUE(EcmCreateStatements(SqlDialect::PostgreSQL, "LIB#1").empty());
  EXPECT_TRUE(EcmCreateTableStatement(SqlDialect::PostgreSQL, ECM_TPEC, "a.b").empty());
  EXPECT_TRUE(EcmCreateTableStatement(SqlDialect::PostgreSQL, ECM_EMPTY_SLOT, "LIB").empty());
}

TEST_F(TempDir, SqliteStatementsRunAndAreUnqualified) {
  auto statements = EcmCreateStatements(SqlDialect::SQLite, "ECMLIB");
  // SQLite has no schema statement, so there are five: four unqualified tables and the index.
  // Types are kept as written.
  ASSERT_EQ(statements.size(), 5u);
  EXPECT_EQ(statements[0].rfind("CREATE TABLE TPEC (\n", 0), 0u);
  EXPECT_NE(statements[0].find("  PECMD DECIMAL(8, 0),\n"), std::string::npos);
  EXPECT_EQ(statements[4], "CREATE UNIQUE INDEX TPEC_KEY ON TPEC (PEGUI)");
  fs::create_directories(dir);
  // CreateLibraryFile runs the statements into a new file and reports the outcome together with
  // the path or an error.
  auto made = ado::sqlite::CreateLibraryFile(dir, "ECMLIB", statements);
  ASSERT_EQ(made.result, ado::sqlite::Creation::Created) << made.error;
  std::string error;
  auto db = File::Open(made.file, File::Access::ReadWrite, &error);
  ASSERT_TRUE(db) << error;
  // A key is taken once.
  const char* insert = "INSERT INTO TPEC (PEGUI) VALUES ('240315080000001')";
  EXPECT_TRUE(db->Exec(insert, &error)) << error;
  // A second insert of the same key fails, and the error is SQLite's constraint message naming the
  // table and the column.
  EXPECT_FALSE(db->Exec(insert, &error));
  EXPECT_EQ(error, "UNIQUE constraint failed: TPEC.PEGUI");
  // Only the PostgreSQL dialect rewrites a type. SQLite returns the text unchanged.
  EXPECT_EQ(EcmColumnType(SqlDialect::PostgreSQL, "DECIMAL(15, 2)"), "NUMERIC(15,2)");
  EXPECT_EQ(EcmColumnType(SqlDialect::SQLite, "DECIMAL(15, 2)"), "DECIMAL(15, 2)");
  // The library file path is the folder followed by the library name plus ".db".
  EXPECT_EQ(SqliteLibraryPath("/srv/ecm", "ECMLIB"), "/srv/ecm/ECMLIB.db");
}

}  // namespace
