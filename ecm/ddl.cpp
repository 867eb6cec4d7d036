/*
 * Builds each ECM table's columns by placing the catalogue's columns for that table between a
 * fixed head and tail. It then renders them as CREATE SCHEMA, CREATE TABLE and unique-index
 * statements for a SQL dialect. Layout picks the head and tail spans for a table index, and
 * EcmTableColumns joins head, catalogue entries in catalogue order, and tail. The statement
 * builders check the library name first and return empty output when it is invalid.
 * CreateSqliteLibrary makes the folder, passes the SQLite statements to the embedded library's
 * file creation, and turns its outcome into a CreateLibraryResult and a message.
 */
#include "ecm/ddl.h"

#include <filesystem>
#include <span>
#include <system_error>

#include "ecm/catalogue.h"
#include "platform/ado/sqlite/embedded_library.h"
#include "platform/com/utf.h"

namespace fs = std::filesystem;

namespace {

// One fixed column: a static name and type text plus its origin, copied into EcmColumn when a
// table's list is built.
struct ExportColumn {
  const char* name;
  const char* typeText;
  EcmColumnOrigin origin;
};

constexpr const char* kKey = "CHAR(15)";
constexpr const char* kDate = "DECIMAL(8, 0)";
constexpr const char* kTime = "DECIMAL(6, 0)";
constexpr const char* kRecordId = "CHAR(2)";
constexpr const char* kCounter = "DECIMAL(7, 0)";
constexpr const char* kFlag = "CHAR(1)";
constexpr auto A = EcmColumnOrigin::Automatic;
constexpr auto C = EcmColumnOrigin::Copy;
constexpr auto L = EcmColumnOrigin::LineNumbering;

// Columns before the catalogue's: what identifies a record.
constexpr ExportColumn kTpecHead[] = {
    {"PERID", kRecordId, A}, {"PEGUI", kKey, A}, {"PEICN", kKey, A}, {"PEMSN", kCounter, A}};
constexpr ExportColumn kTbhbHead[] = {
    {"BHRID", kRecordId, A}, {"BHGUI", kKey, A}, {"BHICN", kKey, A}, {"BHMSN", kCounter, A}, {"BHCSQ", kCounter, A}};
constexpr ExportColumn kTbsbHead[] = {
    {"BSRID", kRecordId, A}, {"BSGUI", kKey, A}, {"BSICN", kKey, A}, {"BSMSN", kCounter, A}, {"BSCSQ", kCounter, A}};
constexpr ExportColumn kTblbHead[] = {{"BLRID", kRecordId, A}, {"BLGUI", kKey, A},     {"BLICN", kKey, A},
                                      {"BLMSN", kCounter, A},  {"BLOLN", kCounter, L}, {"BLINL", kCounter, L},
                                      {"BLCSQ", kCounter, L}};

// Columns after the catalogue's: codes, stamps and the copies of repeated values (same type as their source).
constexpr ExportColumn kTpecTail[] = {
    {"PEECA", "CHAR(6)", A}, {"PESTS", kFlag, A}, {"PELDD", kDate, A},      {"PELDT", kTime, A},
    {"PELMD", kDate, A},     {"PELMT", kTime, A}, {"PELMU", "CHAR(10)", C},
};
constexpr ExportColumn kTbhbTail[] = {
    {"BHPCF", kFlag, A},      {"BHDIR", kFlag, A},      {"BHCRD", kDate, A},      {"BHCRT", kTime, A},
    {"BHLMD", kDate, A},      {"BHLMT", kTime, A},      {"BHSID", "CHAR(15)", C}, {"BHRCD", "CHAR(15)", C},
    {"BHDTD", "CHAR(10)", C}, {"BHCRU", "CHAR(10)", C}, {"BHLMU", "CHAR(10)", C},
};
constexpr ExportColumn kTbsbTail[] = {
    {"BSPCF", kFlag, A},      {"BSCRD", kDate, A},      {"BSCRT", kTime, A},      {"BSLMD", kDate, A},
    {"BSLMT", kTime, A},      {"BSSID", "CHAR(15)", C}, {"BSRCD", "CHAR(15)", C}, {"BSDTD", "CHAR(10)", C},
    {"BSCRU", "CHAR(10)", C}, {"BSLMU", "CHAR(10)", C}, {"BSINV", "CHAR(22)", C},
};
constexpr ExportColumn kTblbTail[] = {
    {"BLPCF", kFlag, A},      {"BLCRD", kDate, A},      {"BLCRT", kTime, A},      {"BLLMD", kDate, A},
    {"BLLMT", kTime, A},      {"BLSID", "CHAR(15)", C}, {"BLRCD", "CHAR(15)", C}, {"BLDTD", "CHAR(10)", C},
    {"BLCRU", "CHAR(10)", C}, {"BLLMU", "CHAR(10)", C}, {"BLINV", "CHAR(22)", C}, {"BLSDN", "CHAR(35)", C},
};

struct TableLayout {
  std::span<const ExportColumn> head, tail;
};

// An unknown table index gives empty spans, and EcmTableColumns treats an empty head as the sign
// of an invalid table.
TableLayout Layout(LONG table) {
  switch (table) {
    case ECM_TPEC: return {kTpecHead, kTpecTail};
    case ECM_TBHB: return {kTbhbHead, kTbhbTail};
    case ECM_TBSB: return {kTbsbHead, kTbsbTail};
    case ECM_TBLB: return {kTblbHead, kTblbTail};
    default: return {};
  }
}

}  // namespace

std::vector<EcmColumn> EcmTableColumns(LONG table) {
  TableLayout layout = Layout(table);
  std::vector<EcmColumn> columns;
  // An invalid table yields no columns at all, not its catalogue columns without a frame.
  if (layout.head.empty()) return columns;
  for (const ExportColumn& c : layout.head) columns.push_back({c.name, c.typeText, c.origin});
  for (const CatalogueColumn& c : CatalogueColumns()) {
    if (c.table != table) continue;
    std::u16string tableName, column;
    // A catalogue key holds table and column together; only the column part becomes the column
    // name.
    SplitKey(c.key, tableName, column);
    columns.push_back({Utf16ToUtf8(column), Utf16ToUtf8(c.typeText), EcmColumnOrigin::Catalogue});
  }
  for (const ExportColumn& c : layout.tail) columns.push_back({c.name, c.typeText, c.origin});
  return columns;
}

std::string EcmColumnType(SqlDialect dialect, std::string_view typeText) {
  // SQLite keeps the text exactly, spaces included, so the embedded provider reads back the same
  // type text.
  if (dialect == SqlDialect::SQLite) return std::string(typeText);
  std::string compact;
  for (char c : typeText)
    if (c != ' ') compact += c;
  // Example: "DECIMAL(8, 0)" compacts to "DECIMAL(8,0)". PostgreSQL keeps everything from the 8th
  // character, the parenthesis, giving "NUMERIC(8,0)", while DB2 for i keeps "DECIMAL(8,0)".
  if (dialect == SqlDialect::PostgreSQL && compact.rfind("DECIMAL(", 0) == 0) return "NUMERIC" + compact.substr(7);
  return compact;
}

std::string EcmCreateTableStatement(SqlDialect dialect, LONG table, std::string_view library) {
  if (!IsValidLibraryName(library, dialect)) return {};
  std::vector<EcmColumn> columns = EcmTableColumns(table);
  if (columns.empty()) return {};
  std::string sql = "CREATE TABLE ";
  if (dialect != SqlDialect::SQLite) sql += std::string(library) + ".";
  sql += Utf16ToUtf8(EcmTableName(table));
  sql += " (\n";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    sql += "  " + columns[i].name + " " + EcmColumnType(dialect, columns[i].typeText);
    // Every column but the last ends with a comma, so the list closes cleanly before ")".
    sql += i + 1 < columns.size() ? ",\n" : "\n";
  }
  sql += ")";
  return sql;
}

std::vector<std::string> EcmCreateStatements(SqlDialect dialect, std::string_view library) {
  std::vector<std::string> statements;
  if (!IsValidLibraryName(library, dialect)) return statements;
  if (dialect == SqlDialect::PostgreSQL) statements.push_back("CREATE SCHEMA IF NOT EXISTS " + std::string(library));
  if (dialect == SqlDialect::Db2i) statements.push_back("CREATE SCHEMA " + std::string(library));
  // Every index from ECM_TPEC to ECM_TBLB gets a statement, in that order. The key index comes
  // last because it needs TPEC to exist.
  for (LONG table = ECM_TPEC; table <= ECM_TBLB; ++table)
    statements.push_back(EcmCreateTableStatement(dialect, table, library));
  statements.push_back(EcmKeyIndexStatement(dialect, library));
  return statements;
}

std::string EcmKeyIndexStatement(SqlDialect dialect, std::string_view library) {
  if (!IsValidLibraryName(library, dialect)) return {};
  // SQLite's library is the database file itself, so its table is named without a qualifier.
  std::string table = dialect == SqlDialect::SQLite ? "TPEC" : std::string(library) + ".TPEC";
  // DB2 for i puts an unqualified index into the user's default schema, not the table's.
  std::string index = dialect == SqlDialect::Db2i ? std::string(library) + "." + kEcmKeyIndex : kEcmKeyIndex;
  return "CREATE UNIQUE INDEX " + index + " ON " + table + " (PEGUI)";
}

std::string SqliteLibraryPath(std::string_view directory, std::string_view library) {
  return ado::sqlite::LibraryPath(fs::path(directory), library).string();
}

CreateLibraryResult CreateSqliteLibrary(std::string_view directory, std::string_view library, std::string* message) {
  auto say = [&](std::string text) {
    if (message) *message = std::move(text);
  };
  // The name is checked before anything touches the disk, so an invalid name creates no folder.
  if (!IsValidLibraryName(library)) {
    say("'" + std::string(library) +
        "' is not a valid library name (letters, digits, _, $, # and @, not starting with a digit)");
    return CreateLibraryResult::InvalidName;
  }
  const fs::path dir(directory);
  const std::string path = SqliteLibraryPath(directory, library);
  std::error_code ec;
  fs::create_directories(dir, ec);
  // is_directory also catches a path that exists but is a file, where create_directories may
  // report no error.
  if (ec || !fs::is_directory(dir)) {
    say("cannot create the folder " + dir.string() + ": " + (ec ? ec.message() : "not a folder"));
    return CreateLibraryResult::Failed;
  }
  ado::sqlite::CreatedLibrary made =
      ado::sqlite::CreateLibraryFile(dir, library, EcmCreateStatements(SqlDialect::SQLite, library));
  // InvalidName from the embedded layer and Failed both become Failed here; only the exact
  // AlreadyExists case is reported separately.
  switch (made.result) {
    case ado::sqlite::Creation::Created: break;
    case ado::sqlite::Creation::AlreadyExists:
      say("the library " + std::string(library) + " already exists: " + made.file.string());
      return CreateLibraryResult::AlreadyExists;
    case ado::sqlite::Creation::InvalidName:
    case ado::sqlite::Creation::Failed:
      say("cannot create the library " + std::string(library) + " in " + path + ": " + made.error);
      return CreateLibraryResult::Failed;
  }
  say("created the library " + std::string(library) + " with the tables TPEC, TBHB, TBSB and TBLB: " + path);
  return CreateLibraryResult::Created;
}
