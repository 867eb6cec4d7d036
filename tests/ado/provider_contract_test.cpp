// The contract every ADO provider keeps, used as the data access layer uses ADO: connections, field descriptions,
// inserts, refusals in the database's words, missing libraries and tables, transactions, rules of use. One body per case, run on
// the embedded provider and, where the build has the ODBC provider, on PostgreSQL through psqlODBC. Where the two
// databases word a thing differently, the fixture holds both wordings. What only one provider has is tested with
// it: the file-backed library in sqlite_provider_test.cpp, pooling in sqlite_pool_test.cpp, connection strings,
// credentials, pooling and server restarts of ODBC in tests/odbc/.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ecm/ddl.h"
#include "ecm/mapping_model.h"
#include "platform/ado/adoext.h"
#include "platform/ado/coltypes.h"
#include "platform/ado/sqlite/sqlite_provider.h"
#include "tests/support/ado_test_support.h"
#ifdef QORVENA_TEST_POSTGRES
#include "platform/ado/odbc/odbc_provider.h"
#include "tests/support/pg_support.h"
#endif

namespace {

using adotest::AddNew;
using adotest::ErrorsOf;
using adotest::FieldOf;
using adotest::Narrow;
using adotest::Put;
using adotest::ReadRows;
using adotest::Update;

enum class ProviderKind { SQLite, PostgreSQL };

// A row read behind the provider's back: column name (upper case) -> the database's text, nullopt for NULL.
using Row = std::map<std::string, std::optional<std::string>>;

std::u16string U(const std::string& s) { return Utf8ToUtf16(s); }

template <typename Text>
Text Lower(Text s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<typename Text::value_type>(c - 'A' + 'a');
  return s;
}

// The test's own table, with a column of every type the providers describe.
std::u16string TypesTableStatement(const std::string& library) {
  return u"CREATE TABLE " + U(library) +
         u".TBHB (BHCUR CHAR(2), BHINV CHAR(15) NOT NULL DEFAULT '', BHDAT DECIMAL(8, 0), BHAMT DECIMAL(5,2), "
         u"BHNUM NUMERIC(6,0), BHQTY INTEGER, BHTXT VARCHAR(10))";
}

// Where the contract runs: the data source, libraries, and the tables read behind the provider's back.
class Database {
 public:
  virtual ~Database() = default;
  // The data source of a connection string; with the user and password of Open it connects.
  virtual std::u16string DataSource() const = 0;
  virtual std::u16string User() const = 0;
  virtual std::u16string Password() const = 0;
  // A new library with the four ECM tables; its name.
  virtual std::string CreateEcmLibrary() = 0;
  // A new library without tables; its name.
  virtual std::string CreateEmptyLibrary() = 0;
  // Every row of a table, in the order it was inserted.
  virtual std::vector<Row> Rows(const std::string& library, const std::string& table) const = 0;
  // What orders a table's rows as they were inserted, in a query through the provider.
  virtual std::u16string InsertOrder() const = 0;
  // A rule of the library that no value check of a provider knows: TBHB.BHITT below zero is refused.
  virtual void RefuseNegativeAmounts(const std::string& library) = 0;
  // The provider's count of INSERT statements it prepared.
  virtual std::uint64_t InsertStatementsPrepared() const = 0;
};

class SqliteDatabase : public Database {
 public:
  std::u16string DataSource() const override { return dir_.DataSource(); }
  std::u16string User() const override { return u""; }
  std::u16string Password() const override { return u""; }
  std::string CreateEcmLibrary() override {
    std::string message;
    if (CreateSqliteLibrary(dir_.path().string(), "ECMLIB", &message) != CreateLibraryResult::Created)
      ADD_FAILURE() << message;
    return "ECMLIB";
  }
  std::string CreateEmptyLibrary() override {
    EXPECT_EQ(ado::sqlite::CreateLibrary(dir_.path(), u"TYPES"), S_OK);
    return "TYPES";
  }
  std::vector<Row> Rows(const std::string& library, const std::string& table) const override {
    return adotest::FileRows(ado::sqlite::LibraryPath(dir_.path(), library),
                             "SELECT * FROM " + table + " ORDER BY rowid");
  }
  std::u16string InsertOrder() const override { return u"rowid"; }
  // The embedded database cannot add a check to a table: a trigger refuses instead.
  void RefuseNegativeAmounts(const std::string& library) override {
    adotest::ExecInFile(ado::sqlite::LibraryPath(dir_.path(), library),
                        "CREATE TRIGGER amount_not_negative BEFORE INSERT ON TBHB WHEN NEW.BHITT < 0 "
                        "BEGIN SELECT RAISE(ABORT, 'amount_not_negative'); END");
  }
  std::uint64_t InsertStatementsPrepared() const override { return ado::sqlite::InsertStatementsPrepared(); }

 private:
  adotest::TempDir dir_;
};

#ifdef QORVENA_TEST_POSTGRES
class PostgresDatabase : public Database {
 public:
  explicit PostgresDatabase(const pgtest::PgServer& server) : server_(server) {}
  ~PostgresDatabase() override {
    for (const std::string& library : libraries_) pgtest::DropLibrary(server_, library);
  }
  // The driver's connection string with the user and password in it, so that an Open without them connects too.
  std::u16string DataSource() const override { return U("odbc:" + server_.conninfo); }
  std::u16string User() const override { return u"ecm"; }
  std::u16string Password() const override { return u"ecm"; }
  std::string CreateEcmLibrary() override {
    return libraries_.emplace_back(pgtest::CreateUniqueLibrary(server_, "PC"));
  }
  std::string CreateEmptyLibrary() override {
    static int counter = 0;
    std::string name = "TYPES_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    std::string error;
    pgtest::Db(server_).Exec("DROP SCHEMA IF EXISTS " + name + " CASCADE");
    EXPECT_TRUE(pgtest::Db(server_).Exec("CREATE SCHEMA " + name, &error)) << error;
    return libraries_.emplace_back(name);
  }
  std::vector<Row> Rows(const std::string& library, const std::string& table) const override {
    return pgtest::Db(server_).Query("SELECT * FROM " + library + "." + table + " ORDER BY ctid");
  }
  std::u16string InsertOrder() const override { return u"ctid"; }
  void RefuseNegativeAmounts(const std::string& library) override {
    std::string error;
    EXPECT_TRUE(pgtest::Db(server_).Exec(
        "ALTER TABLE " + library + ".TBHB ADD CONSTRAINT amount_not_negative CHECK (BHITT >= 0)", &error))
        << error;
  }
  std::uint64_t InsertStatementsPrepared() const override { return ado::odbc::InsertStatementsPrepared(); }

 private:
  const pgtest::PgServer& server_;
  std::vector<std::string> libraries_;
};
#endif

// The providers of this build: PostgreSQL only with the ODBC provider.
std::vector<ProviderKind> Providers() {
#ifdef QORVENA_TEST_POSTGRES
  return {ProviderKind::SQLite, ProviderKind::PostgreSQL};
#else
  return {ProviderKind::SQLite};
#endif
}

std::string ProviderName(const ::testing::TestParamInfo<ProviderKind>& info) {
  return info.param == ProviderKind::SQLite ? "SQLite" : "PostgreSQL";
}
void PrintTo(ProviderKind kind, std::ostream* os) { *os << (kind == ProviderKind::SQLite ? "SQLite" : "PostgreSQL"); }

class ProviderContract : public ::testing::TestWithParam<ProviderKind> {
 protected:
  void SetUp() override {
    if (GetParam() == ProviderKind::SQLite) {
      db_ = std::make_unique<SqliteDatabase>();
      return;
    }
#ifdef QORVENA_TEST_POSTGRES
    const pgtest::PgServer* server = pgtest::Server();
    ASSERT_NE(server, nullptr);
    db_ = std::make_unique<PostgresDatabase>(*server);
#else
    FAIL() << "PostgreSQL needs the ODBC provider, which this build leaves out";
#endif
  }

  bool OnPostgres() const { return GetParam() == ProviderKind::PostgreSQL; }
  // What the database says or reports, which differs between the two.
  template <typename T>
  T Words(T sqlite, T postgres) const {
    return OnPostgres() ? postgres : sqlite;
  }
  std::u16string Words(const char16_t* sqlite, const char16_t* postgres) const {
    return OnPostgres() ? postgres : sqlite;
  }
  // A name as the database reports it: PostgreSQL folds unquoted names to lower case.
  std::u16string Name(std::u16string_view name) const {
    return OnPostgres() ? Lower(std::u16string(name)) : std::u16string(name);
  }
  // CHAR(n) text as it comes back: PostgreSQL pads it with blanks to n characters (a surrogate pair is one).
  std::u16string Char(std::u16string_view text, std::size_t n) const {
    std::u16string out(text);
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
      if (!(text[i] >= 0xDC00 && text[i] <= 0xDFFF && i > 0 && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF))
        ++characters;
    if (OnPostgres() && characters < n) out.append(n - characters, u' ');
    return out;
  }
  std::string Char(const std::string& text, std::size_t n) const { return Utf16ToUtf8(Char(U(text), n)); }
  // The embedded database's message is the whole description; psqlODBC puts the server's words between its own.
  void ExpectServerWords(std::u16string_view description, std::u16string_view words) const {
    if (OnPostgres()) {
      EXPECT_NE(description.find(words), std::u16string::npos) << Narrow(description);
    } else {
      EXPECT_EQ(description, words);
    }
  }
  std::u16string Source() const { return Words(u"SQLite", u"ODBC"); }

  std::u16string ConnectionString() const { return u"Provider=IBMDA400;Data source=" + db_->DataSource() + u";"; }
  CComPtr<_Connection> Connect() {
    CComPtr<_Connection> c = adotest::NewConnection();
    HRESULT hr = c->Open(CComBSTR(ConnectionString()), CComBSTR(db_->User()), CComBSTR(db_->Password()), -1);
    EXPECT_EQ(hr, S_OK) << ErrorText(c);
    return c;
  }
  static std::string ErrorText(_Connection* c) {
    std::string out;
    for (auto& e : ErrorsOf(c)) out += Narrow(e.sqlState) + " " + Narrow(e.description) + "\n";
    return out;
  }

  // The library with the four ECM tables, made on first use.
  const std::string& EcmLibrary() {
    if (ecmLibrary_.empty()) ecmLibrary_ = db_->CreateEcmLibrary();
    return ecmLibrary_;
  }
  std::u16string EcmTable(const char* table) { return U(EcmLibrary()) + u"." + U(table); }
  // The library with the test's own table TBHB (TypesTableStatement), made on first use.
  const std::string& TypesLibrary() {
    if (typesLibrary_.empty()) {
      typesLibrary_ = db_->CreateEmptyLibrary();
      CComPtr<_Connection> c = Connect();
      EXPECT_EQ(adotest::Execute(c, TypesTableStatement(typesLibrary_)), S_OK) << ErrorText(c);
      c->Close();
    }
    return typesLibrary_;
  }
  std::u16string TypesTable() { return U(TypesLibrary()) + u".TBHB"; }

  CComPtr<_Recordset> OpenForInsert(_Connection* c, std::u16string_view sql) {
    CComPtr<_Recordset> r;
    EXPECT_EQ(adotest::OpenForInsert(c, r, sql), S_OK) << ErrorText(c);
    return r;
  }
  // The zero-row query of a table, as the export opens each table.
  CComPtr<_Recordset> OpenTable(_Connection* c, std::u16string_view table) {
    return OpenForInsert(c, u"SELECT * FROM " + std::u16string(table) + u" WHERE 1=0");
  }

  static EditModeEnum EditMode(_Recordset* r) {
    EditModeEnum mode = adEditNone;
    r->get_EditMode(&mode);
    return mode;
  }

  adotest::ComApartment com_;
  std::unique_ptr<Database> db_;
  std::string ecmLibrary_, typesLibrary_;
};

INSTANTIATE_TEST_SUITE_P(Providers, ProviderContract, ::testing::ValuesIn(Providers()), ProviderName);

TEST_P(ProviderContract, OpenAndCloseTheConnection) {
  CComPtr<_Connection> c = adotest::NewConnection();
  LONG state = -1;
  EXPECT_EQ(c->get_State(&state), S_OK);
  EXPECT_EQ(state, adStateClosed);
  CursorLocationEnum location = adUseNone;
  c->get_CursorLocation(&location);
  EXPECT_EQ(location, adUseServer);
  EXPECT_EQ(c->Open(CComBSTR(ConnectionString()), CComBSTR(u""), CComBSTR(u""), -1), S_OK) << ErrorText(c);
  c->get_State(&state);
  EXPECT_EQ(state, adStateOpen);
  EXPECT_EQ(c->Open(CComBSTR(ConnectionString()), nullptr, nullptr, -1), adErrObjectOpen);
  EXPECT_EQ(c->Close(), S_OK);
  c->get_State(&state);
  EXPECT_EQ(state, adStateClosed);
  EXPECT_EQ(c->Close(), adErrObjectClosed);
  // Open without a string reuses the one it was given before.
  EXPECT_EQ(c->Open(nullptr, nullptr, nullptr, -1), S_OK) << ErrorText(c);
  CComBSTR text;
  c->get_ConnectionString(&text);
  EXPECT_EQ(text.Str(), ConnectionString());
}

TEST_P(ProviderContract, FieldsDescribeTheDeclaredColumns) {
  CComPtr<_Connection> c = Connect();
  // The test's own table, named in lower case.
  CComPtr<_Recordset> r = OpenForInsert(c, u"select * from " + Lower(U(TypesLibrary())) + u".tbhb where 1=0");
  ASSERT_TRUE(r);
  struct Case {
    const char16_t* name;
    DataTypeEnum type;
    LONG size;
    int precision, scale;
    LONG attributes;
  };
  constexpr LONG kNullable = adFldUpdatable | adFldFixed | adFldIsNullable | adFldMayBeNull;
  // PostgreSQL has one exact numeric type, described as DECIMAL; its driver reports text as Unicode. The embedded
  // provider says that a column declared NOT NULL may be read as NULL, the ODBC provider does not.
  const Case cases[] = {
      {u"BHCUR", Words(adChar, adWChar), 2, 255, 255, kNullable},
      {u"BHINV", Words(adChar, adWChar), 15, 255, 255,
       Words(adFldUpdatable | adFldFixed | adFldMayBeNull, adFldUpdatable | adFldFixed)},
      {u"BHDAT", adDecimal, 16, 8, 0, kNullable},
      {u"BHAMT", adDecimal, 16, 5, 2, kNullable},
      {u"BHNUM", Words(adNumeric, adDecimal), Words(19, 16), 6, 0, kNullable},
      {u"BHQTY", adInteger, 4, 10, 255, kNullable},
      {u"BHTXT", Words(adVarChar, adVarWChar), 10, 255, 255, adFldUpdatable | adFldIsNullable | adFldMayBeNull},
  };
  CComPtr<Fields> fields;
  ASSERT_EQ(r->get_Fields(&fields), S_OK);
  LONG count = 0;
  fields->get_Count(&count);
  ASSERT_EQ(count, 7);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& k = cases[i];
    SCOPED_TRACE(Narrow(k.name));
    CComPtr<Field> f = FieldOf(r, CComVariant(static_cast<LONG>(i)));
    ASSERT_TRUE(f);
    CComBSTR name;
    f->get_Name(&name);
    EXPECT_EQ(name.Str(), Name(k.name));
    DataTypeEnum type = adEmpty;
    LONG size = 0, attributes = 0;
    BYTE precision = 0, scale = 0;
    f->get_Type(&type);
    f->get_DefinedSize(&size);
    f->get_Precision(&precision);
    f->get_NumericScale(&scale);
    f->get_Attributes(&attributes);
    EXPECT_EQ(type, k.type);
    EXPECT_EQ(size, k.size);
    EXPECT_EQ(precision, k.precision);
    EXPECT_EQ(scale, k.scale);
    EXPECT_EQ(attributes, k.attributes);
  }
  // By name, in any case.
  CComPtr<Field> byName = FieldOf(r, CComVariant(u"bhamt"));
  ASSERT_TRUE(byName);
  CComBSTR name;
  byName->get_Name(&name);
  EXPECT_EQ(name.Str(), Name(u"BHAMT"));
  CComPtr<Field> missing;
  EXPECT_EQ(fields->get_Item(CComVariant(u"NOSUCH"), &missing), adErrItemNotFound);
  EXPECT_EQ(fields->get_Item(CComVariant(LONG{7}), &missing), adErrItemNotFound);
  EXPECT_TRUE(ErrorsOf(c).empty());  // ADO's own errors are not provider errors

  VARIANT_BOOL bof = 0, eof = 0;
  r->get_BOF(&bof);
  r->get_EOF(&eof);
  EXPECT_TRUE(bof && eof);
  CursorTypeEnum cursor = adOpenUnspecified;
  r->get_CursorType(&cursor);
  EXPECT_EQ(cursor, adOpenStatic);  // a client cursor is static
  for (auto [option, expected] : {std::pair{adAddNew, true}, {adUpdate, true}, {adResync, false}, {adDelete, false}}) {
    VARIANT_BOOL supported = 0;
    EXPECT_EQ(r->Supports(option, &supported), S_OK);
    EXPECT_EQ(supported != 0, expected) << option;
  }
  r->Close();

  // The ECM tables, as the catalogue declares their columns.
  for (LONG table = ECM_TPEC; table <= ECM_TBLB; ++table) {
    std::string tableName = Utf16ToUtf8(EcmTableName(table));
    SCOPED_TRACE(tableName);
    CComPtr<_Recordset> t = OpenTable(c, EcmTable(tableName.c_str()));
    ASSERT_TRUE(t);
    CComPtr<Fields> tableFields;
    t->get_Fields(&tableFields);
    LONG columnCount = 0;
    tableFields->get_Count(&columnCount);
    auto columns = EcmTableColumns(table);
    ASSERT_EQ(static_cast<std::size_t>(columnCount), columns.size());
    for (const EcmColumn& column : columns) {
      SCOPED_TRACE(column.name);
      CComPtr<Field> f = FieldOf(t, CComVariant(U(column.name)));
      ASSERT_TRUE(f);
      ado::ColumnInfo expected;
      ado::DescribeDeclaredType(U(column.typeText), expected);
      DataTypeEnum type = adEmpty;
      BYTE precision = 0, scale = 0;
      LONG size = 0, attributes = 0;
      f->get_Type(&type);
      f->get_Precision(&precision);
      f->get_NumericScale(&scale);
      f->get_DefinedSize(&size);
      f->get_Attributes(&attributes);
      if (expected.type == adDecimal) {
        EXPECT_EQ(type, adDecimal);  // the digit check of the data access layer runs on it
        EXPECT_EQ(precision, expected.precision);
        EXPECT_EQ(scale, expected.numericScale);
      } else {
        EXPECT_EQ(type, Words(adChar, adWChar));  // CHAR(n); the Unicode driver reports it as Unicode
        EXPECT_EQ(size, expected.definedSize);
      }
      EXPECT_TRUE(attributes & adFldUpdatable);
      EXPECT_TRUE(attributes & adFldIsNullable);
    }
    VARIANT_BOOL can = VARIANT_FALSE;
    EXPECT_EQ(t->Supports(adAddNew, &can), S_OK);
    EXPECT_EQ(can, VARIANT_TRUE);
    t->Close();
  }
}

TEST_P(ProviderContract, AddNewPutsAndUpdateStoreOneRecordWithTheColumnsThatWereSet) {
  CComPtr<_Connection> c = Connect();
  // Every column type of the test's own table, read back through ADO.
  CComPtr<_Recordset> r = OpenTable(c, TypesTable());
  ASSERT_EQ(AddNew(r), S_OK);
  EXPECT_EQ(EditMode(r), adEditAdd);
  EXPECT_EQ(Put(r, u"BHCUR", u"EU"), S_OK);
  EXPECT_EQ(Put(r, u"bhinv", u"INV-0001"), S_OK);  // field names compare without regard to case
  EXPECT_EQ(Put(r, u"BHDAT", u"20240131"), S_OK);
  EXPECT_EQ(Put(r, u"BHAMT", u"123.45"), S_OK);
  EXPECT_EQ(Put(r, u"BHNUM", u"-42"), S_OK);
  EXPECT_EQ(Put(r, u"BHQTY", u"7"), S_OK);
  EXPECT_EQ(Put(r, u"BHTXT", u""), S_OK);
  // Read back from the pending record.
  CComVariant v;
  FieldOf(r, CComVariant(u"BHAMT"))->get_Value(&v);
  EXPECT_EQ(VariantToString(v), u"123.45");
  ASSERT_EQ(Update(r), S_OK) << ErrorText(c);
  EXPECT_EQ(EditMode(r), adEditNone);
  // The recordset shows the stored record.
  v.Clear();
  FieldOf(r, CComVariant(u"BHAMT"))->get_Value(&v);
  EXPECT_EQ(VariantToString(v), u"123.45");
  EXPECT_EQ(r->Close(), S_OK);
  auto rows = ReadRows(c, u"SELECT BHCUR, BHINV, BHDAT, BHAMT, BHNUM, BHQTY, BHTXT FROM " + TypesTable());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0],
            (std::vector<std::u16string>{u"EU", Char(u"INV-0001", 15), u"20240131", u"123.45", u"-42", u"7", u""}));

  // An ECM table, read behind the provider's back: the columns not set stay NULL.
  CComPtr<_Recordset> t = OpenTable(c, EcmTable("TBHB"));
  ASSERT_EQ(AddNew(t), S_OK);
  ASSERT_EQ(Put(t, u"BHSEN", u"V1001"), S_OK);
  ASSERT_EQ(Put(t, u"bhind", u"20240315"), S_OK);
  ASSERT_EQ(Put(t, u"BHITT", u"-100.5"), S_OK);
  ASSERT_EQ(Put(t, u"BHCUR", u"EUR"), S_OK);
  ASSERT_EQ(Put(t, u"BHINV", u"Nr. 4711 – Müller"), S_OK);
  ASSERT_EQ(Update(t), S_OK) << ErrorText(c);
  EXPECT_EQ(EditMode(t), adEditNone);
  auto stored = db_->Rows(EcmLibrary(), "TBHB");
  ASSERT_EQ(stored.size(), 1u);
  auto& row = stored[0];
  EXPECT_EQ(row.at("BHSEN").value_or("<null>"), Char("V1001", 35));
  EXPECT_EQ(row.at("BHIND").value_or("<null>"), "20240315");
  // The embedded database keeps a decimal as a number, without the scale's zeros.
  EXPECT_EQ(row.at("BHITT").value_or("<null>"), Words("-100.5", "-100.50"));
  EXPECT_EQ(row.at("BHCUR").value_or("<null>"), "EUR");
  EXPECT_EQ(row.at("BHINV").value_or("<null>"), Char("Nr. 4711 – Müller", 22));
  EXPECT_FALSE(row.at("BHDCY").has_value());
  EXPECT_FALSE(row.at("BHGUI").has_value());
}

TEST_P(ProviderContract, DecimalsReadBackWithTheirScale) {
  CComPtr<_Connection> c = Connect();
  CComPtr<_Recordset> r = OpenTable(c, TypesTable());
  for (const char16_t* amount : {u"5", u"0.1", u"-999.99", u"0"}) {
    ASSERT_EQ(AddNew(r), S_OK);
    ASSERT_EQ(Put(r, u"BHAMT", amount), S_OK);
    ASSERT_EQ(Update(r), S_OK) << ErrorText(c);
  }
  r->Close();
  auto rows = ReadRows(c, u"SELECT BHAMT FROM " + TypesTable() + u" ORDER BY " + db_->InsertOrder());
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][0], u"5.00");
  EXPECT_EQ(rows[1][0], u"0.10");
  EXPECT_EQ(rows[2][0], u"-999.99");
  EXPECT_EQ(rows[3][0], u"0.00");
}

// A value that does not fit its column is refused before it reaches the database, naming the column and its type,
// as the IBM i names them (PostgreSQL would name neither, and would round surplus fraction digits).
TEST_P(ProviderContract, ValuesTheDatabaseWouldRefuseAreRefusedAtUpdate) {
  struct Case {
    std::u16string column, value;
    HRESULT number;
    std::u16string state;
    std::u16string description;
  };
  const std::u16string table = Name(u"TBHB");
  const Case cases[] = {
      {u"BHCUR", u"ABC", DB_E_DATAOVERFLOW, u"22001",
       u"Value 'ABC' for column " + table + u"." + Name(u"BHCUR") +
           u" is too long: CHAR(2) holds at most 2 characters."},
      {u"BHAMT", u"1234.5", DB_E_DATAOVERFLOW, u"22003",
       u"Value '1234.5' for column " + table + u"." + Name(u"BHAMT") +
           u" is out of range: DECIMAL(5,2) holds at most 3 integer and 2 fraction digits."},
      {u"BHAMT", u"12a", DB_E_CANTCONVERTVALUE, u"22018",
       u"Value '12a' for column " + table + u"." + Name(u"BHAMT") + u" is not a valid number for DECIMAL(5,2)."},
      {u"BHAMT", u"", DB_E_CANTCONVERTVALUE, u"22018",
       u"Value '' for column " + table + u"." + Name(u"BHAMT") + u" is not a valid number for DECIMAL(5,2)."},
      {u"BHNUM", u"12.7", DB_E_DATAOVERFLOW, u"22003",
       u"Value '12.7' for column " + table + u"." + Name(u"BHNUM") + u" is out of range: " +
           Words(u"NUMERIC(6,0)", u"DECIMAL(6,0)") + u" holds at most 6 integer and 0 fraction digits."},
      {u"BHTXT", u"ABCDEFGHIJK", DB_E_DATAOVERFLOW, u"22001",
       u"Value 'ABCDEFGHIJK' for column " + table + u"." + Name(u"BHTXT") +
           u" is too long: VARCHAR(10) holds at most 10 characters."},
  };
  CComPtr<_Connection> c = Connect();
  for (const auto& k : cases) {
    SCOPED_TRACE(Narrow(k.column + u" <- " + k.value));
    CComPtr<_Recordset> r = OpenTable(c, TypesTable());
    ASSERT_EQ(AddNew(r), S_OK);
    ASSERT_EQ(Put(r, u"BHINV", u"X"), S_OK);
    ASSERT_EQ(Put(r, k.column, k.value), S_OK);  // the provider checks when the record is stored
    EXPECT_EQ(Update(r), DB_E_ERRORSOCCURRED);
    auto errors = ErrorsOf(c);
    ASSERT_EQ(errors.size(), 1u) << ErrorText(c);
    EXPECT_EQ(errors[0].number, k.number);
    EXPECT_EQ(errors[0].sqlState, k.state);
    EXPECT_EQ(errors[0].description, k.description);
    EXPECT_EQ(errors[0].source, Source());
    // The record stays pending until it is cancelled; the recordset cannot be closed over it.
    EXPECT_EQ(EditMode(r), adEditAdd);
    EXPECT_EQ(r->Close(), adErrIllegalOperation);
    EXPECT_EQ(r->CancelUpdate(), S_OK);
    EXPECT_EQ(EditMode(r), adEditNone);
    EXPECT_EQ(r->Close(), S_OK);
  }
  EXPECT_TRUE(ReadRows(c, u"SELECT * FROM " + TypesTable()).empty());
}

// In an ECM table: a value that does not fit is refused by the provider as above; what only the database knows (a
// rule of the table) is refused in the database's words. Either way the record stays pending until it is
// cancelled, and the connection goes on.
TEST_P(ProviderContract, RefusedValuesNameTheirColumnAndStayPendingUntilCancelled) {
  db_->RefuseNegativeAmounts(EcmLibrary());
  struct Case {
    const char16_t* column;
    const char16_t* value;
    HRESULT hr;
    std::u16string state;
    std::u16string words;
  };
  const std::u16string table = Name(u"TBHB");
  const Case cases[] = {
      {u"BHCUR", u"EURO", DB_E_ERRORSOCCURRED, u"22001",
       u"Value 'EURO' for column " + table + u"." + Name(u"BHCUR") +
           u" is too long: CHAR(3) holds at most 3 characters."},
      {u"BHITT", u"abc", DB_E_ERRORSOCCURRED, u"22018",
       u"Value 'abc' for column " + table + u"." + Name(u"BHITT") + u" is not a valid number for DECIMAL(15,2)."},
      {u"BHITT", u"", DB_E_ERRORSOCCURRED, u"22018",
       u"Value '' for column " + table + u"." + Name(u"BHITT") + u" is not a valid number"},
      {u"BHITT", u"12345678901234", DB_E_ERRORSOCCURRED, u"22003",
       u"is out of range: DECIMAL(15,2) holds at most 13 integer and 2 fraction digits."},
      {u"BHIND", u"20240315.7", DB_E_ERRORSOCCURRED, u"22003", u"DECIMAL(8,0) holds at most 8 integer and 0 fraction"},
      {u"BHITT", u"1.005", DB_E_ERRORSOCCURRED, u"22003", u"DECIMAL(15,2) holds at most 13 integer and 2 fraction"},
      {u"BHITT", u"1e3", DB_E_ERRORSOCCURRED, u"22018", u"is not a valid number for DECIMAL(15,2)"},
      {u"BHITT", u"-5", DB_E_INTEGRITYVIOLATION, Words(u"23000", u"23514"),
       Words(u"amount_not_negative", u"violates check constraint \"amount_not_negative\"")},
  };
  CComPtr<_Connection> c = Connect();
  CComPtr<_Recordset> r = OpenTable(c, EcmTable("TBHB"));
  for (const Case& k : cases) {
    SCOPED_TRACE(Narrow(k.value));
    ASSERT_EQ(AddNew(r), S_OK);
    ASSERT_EQ(Put(r, u"BHSEN", u"V1001"), S_OK);
    ASSERT_EQ(Put(r, k.column, k.value), S_OK);
    EXPECT_EQ(Update(r), k.hr);
    EXPECT_EQ(EditMode(r), adEditAdd);
    auto errors = ErrorsOf(c);
    ASSERT_EQ(errors.size(), 1u) << ErrorText(c);
    EXPECT_EQ(errors[0].sqlState, k.state);
    EXPECT_NE(errors[0].description.find(k.words), std::u16string::npos) << Narrow(errors[0].description);
    if (k.hr != DB_E_ERRORSOCCURRED) {
      EXPECT_EQ(errors[0].number, k.hr);
      // SQLite's extended result code of a trigger's refusal (SQLITE_CONSTRAINT_TRIGGER); psqlODBC's only native
      // error for a server's refusal.
      EXPECT_EQ(errors[0].nativeError, Words(1811, 1));
    } else {
      EXPECT_EQ(errors[0].source, Source());
    }
    EXPECT_EQ(r->CancelUpdate(), S_OK);
    EXPECT_EQ(EditMode(r), adEditNone);
  }
  EXPECT_TRUE(db_->Rows(EcmLibrary(), "TBHB").empty());
  // The connection is fine after the refusals, and each record is committed by itself.
  ASSERT_EQ(AddNew(r), S_OK);
  ASSERT_EQ(Put(r, u"BHSEN", u"V1002"), S_OK);
  ASSERT_EQ(Put(r, u"BHITT", u"1.50"), S_OK);
  ASSERT_EQ(Update(r), S_OK) << ErrorText(c);
  auto rows = db_->Rows(EcmLibrary(), "TBHB");  // through another connection, while this one is still open
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("BHITT").value_or("<null>"), Words("1.5", "1.50"));
}

TEST_P(ProviderContract, EveryRefusedColumnIsReportedAndTheCollectionIsReplacedByTheNextFailure) {
  CComPtr<_Connection> c = Connect();
  CComPtr<_Recordset> r = OpenTable(c, TypesTable());
  ASSERT_EQ(AddNew(r), S_OK);
  Put(r, u"BHCUR", u"ABC");
  Put(r, u"BHAMT", u"x");
  Put(r, u"BHTXT", u"fine");
  EXPECT_EQ(Update(r), DB_E_ERRORSOCCURRED);
  auto errors = ErrorsOf(c);
  ASSERT_EQ(errors.size(), 2u) << ErrorText(c);
  EXPECT_EQ(errors[0].sqlState, u"22001");
  EXPECT_EQ(errors[1].sqlState, u"22018");

  r->CancelUpdate();
  ASSERT_EQ(AddNew(r), S_OK);
  Put(r, u"BHAMT", u"1000");
  EXPECT_EQ(Update(r), DB_E_ERRORSOCCURRED);
  errors = ErrorsOf(c);
  ASSERT_EQ(errors.size(), 1u) << ErrorText(c);
  EXPECT_EQ(errors[0].sqlState, u"22003");

  CComPtr<Errors> collection;
  c->get_Errors(&collection);
  CComPtr<Error> item;
  EXPECT_EQ(collection->get_Item(CComVariant(LONG{1}), &item), adErrItemNotFound);
  EXPECT_EQ(collection->get_Item(CComVariant(LONG{-1}), &item), adErrItemNotFound);
  EXPECT_EQ(collection->Clear(), S_OK);
  LONG count = -1;
  collection->get_Count(&count);
  EXPECT_EQ(count, 0);
  r->CancelUpdate();
}

// Text that no database can hold as given is refused before it reaches the provider, one error per column, and
// not stored changed: half of a surrogate pair would become a replacement character, a NUL would cut the text.
TEST_P(ProviderContract, TextThatIsNotValidUtf16IsRefusedBeforeTheDatabase) {
  CComPtr<_Connection> c = Connect();
  CComPtr<_Recordset> r = OpenTable(c, TypesTable());
  ASSERT_EQ(AddNew(r), S_OK);
  ASSERT_EQ(Put(r, u"BHINV", u"A\xDBFF"), S_OK);
  ASSERT_EQ(Put(r, u"BHTXT", std::u16string(u"x\0y", 3)), S_OK);
  ASSERT_EQ(Put(r, u"BHCUR", u"\xD83D\xDE00"), S_OK);  // a whole pair is one character and fits CHAR(2)
  EXPECT_EQ(Update(r), DB_E_ERRORSOCCURRED);
  auto errors = ErrorsOf(c);
  ASSERT_EQ(errors.size(), 2u) << ErrorText(c);
  EXPECT_EQ(errors[0].number, DB_E_CANTCONVERTVALUE);
  EXPECT_EQ(errors[0].sqlState, u"22021");
  EXPECT_EQ(errors[0].nativeError, -330);
  EXPECT_EQ(errors[0].description, u"Value 'A\xFFFD' for column " + Name(u"TBHB.BHINV") +
                                       u" cannot be stored: character 2 is half of a surrogate pair (U+DBFF) without "
                                       u"its other half.");
  EXPECT_EQ(errors[1].description, u"Value 'x\xFFFDy' for column " + Name(u"TBHB.BHTXT") +
                                       u" cannot be stored: character 2 is a NUL character.");
  EXPECT_EQ(EditMode(r), adEditAdd);
  ASSERT_EQ(r->CancelUpdate(), S_OK);
  ASSERT_EQ(AddNew(r), S_OK);
  ASSERT_EQ(Put(r, u"BHINV", u"X"), S_OK);
  ASSERT_EQ(Put(r, u"BHCUR", u"\xD83D\xDE00"), S_OK);
  EXPECT_EQ(Update(r), S_OK) << ErrorText(c);
  auto rows = ReadRows(c, u"SELECT BHCUR FROM " + TypesTable());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], Char(u"\xD83D\xDE00", 2));
}

TEST_P(ProviderContract, ExcessBlanksAreDroppedAndTextIsNeverPastedIntoSql) {
  CComPtr<_Connection> c = Connect();
  CComPtr<_Recordset> r = OpenTable(c, TypesTable());
  const std::u16string hostile = u"O'Brien\"); DROP TABLE TBHB; --";
  ASSERT_EQ(AddNew(r), S_OK);
  Put(r, u"BHCUR", u"AB    ");
  Put(r, u"BHINV", u"x'y");
  ASSERT_EQ(Put(r, u"BHTXT", hostile.substr(0, 10)), S_OK);
  ASSERT_EQ(Update(r), S_OK) << ErrorText(c);
  r->Close();
  auto rows = ReadRows(c, u"SELECT BHCUR, BHINV, BHTXT FROM " + TypesTable());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::u16string>{u"AB", Char(u"x'y", 15), hostile.substr(0, 10)}));
}

TEST_P(ProviderContract, ConstraintViolationsComeFromTheDatabase) {
  CComPtr<_Connection> c = Connect();
  const std::u16string keyed = U(TypesLibrary()) + u".KEYED";
  ASSERT_EQ(adotest::Execute(c, u"CREATE TABLE " + keyed + u" (K CHAR(3) PRIMARY KEY, V CHAR(1) NOT NULL)"), S_OK)
      << ErrorText(c);
  CComPtr<_Recordset> r = OpenForInsert(c, u"SELECT * FROM " + keyed + u" WHERE 1=0");
  ASSERT_EQ(AddNew(r), S_OK);
  Put(r, u"K", u"A");
  EXPECT_EQ(Update(r), DB_E_INTEGRITYVIOLATION);
  auto errors = ErrorsOf(c);
  ASSERT_EQ(errors.size(), 1u) << ErrorText(c);
  EXPECT_EQ(errors[0].sqlState, u"23502");
  EXPECT_NE(errors[0].description.find(Words(u"NOT NULL", u"not-null constraint")), std::u16string::npos)
      << Narrow(errors[0].description);
  Put(r, u"V", u"x");
  EXPECT_EQ(Update(r), S_OK) << ErrorText(c);
  ASSERT_EQ(AddNew(r), S_OK);
  Put(r, u"K", u"A");
  Put(r, u"V", u"y");
  EXPECT_EQ(Update(r), DB_E_INTEGRITYVIOLATION);
  EXPECT_EQ(ErrorsOf(c).at(0).sqlState, u"23505");
  r->CancelUpdate();
}

// Known to the database only when the statement is described: the open fails, with the database's words.
TEST_P(ProviderContract, AMissingLibraryOrTableFailsTheOpenWithTheDatabasesWords) {
  CComPtr<_Connection> c = Connect();
  const std::u16string library = U(EcmLibrary());
  struct Case {
    std::u16string sql;
    HRESULT hr;
    std::u16string state;
    std::u16string words;
  };
  const std::u16string missing = Words(u"42704", u"42P01");
  const Case cases[] = {
      {u"SELECT * FROM NOSUCH.TBHB WHERE 1=0", DB_E_NOTABLE, missing,
       Words(u"no such table: NOSUCH.TBHB", u"relation \"nosuch.tbhb\" does not exist")},
      {u"SELECT * FROM " + library + u".NOSUCH WHERE 1=0", DB_E_NOTABLE, missing,
       Words(u"no such table: " + library + u".NOSUCH", u"relation \"" + Lower(library) + u".nosuch\" does not exist")},
      {u"SELECT * FROM \"../" + library + u"\".TBHB WHERE 1=0", DB_E_NOTABLE, missing,
       Words(u"no such table: ../" + library + u".TBHB", u"relation \"../" + library + u".tbhb\" does not exist")},
      {u"SELECT * FROM NOSUCHLIB.TPEC WHERE 1=0", DB_E_NOTABLE, missing,
       Words(u"no such table: NOSUCHLIB.TPEC", u"relation \"nosuchlib.tpec\" does not exist")},
      {u"SELECT * FROM .TPEC WHERE 1=0", DB_E_ERRORSINCOMMAND, u"42601",
       Words(u"near \".\": syntax error", u"syntax error at or near \".\"")},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(Narrow(k.sql));
    CComPtr<_Recordset> r = adotest::NewRecordset();
    EXPECT_EQ(r->Open(CComVariant(k.sql), CComVariant(static_cast<IDispatch*>(c.get())), adOpenForwardOnly,
                      adLockOptimistic, -1),
              k.hr);
    LONG state = -1;
    r->get_State(&state);
    EXPECT_EQ(state, adStateClosed);
    auto errors = ErrorsOf(c);
    ASSERT_EQ(errors.size(), 1u) << ErrorText(c);
    EXPECT_EQ(errors[0].number, k.hr);
    EXPECT_EQ(errors[0].sqlState, k.state);
    ExpectServerWords(errors[0].description, k.words);
    EXPECT_EQ(errors[0].source, Source());
  }
  EXPECT_EQ(adotest::Execute(c, u"CREATE TABLE NOSUCH.T (A INTEGER)"), DB_E_NOTABLE);
}

TEST_P(ProviderContract, OneInsertStatementIsPreparedPerRecordsetAndSetOfColumns) {
  CComPtr<_Connection> c = Connect();
  // The test's own table: the same columns again and again, then others, then none at all.
  CComPtr<_Recordset> r = OpenTable(c, TypesTable());
  std::uint64_t before = db_->InsertStatementsPrepared();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(AddNew(r), S_OK);
    Put(r, u"BHINV", u"I");
    Put(r, u"BHAMT", u"1.5");
    ASSERT_EQ(Update(r), S_OK) << ErrorText(c);
  }
  EXPECT_EQ(db_->InsertStatementsPrepared(), before + 1);
  ASSERT_EQ(AddNew(r), S_OK);
  Put(r, u"BHINV", u"J");
  ASSERT_EQ(Update(r), S_OK) << ErrorText(c);
  EXPECT_EQ(db_->InsertStatementsPrepared(), before + 2);
  // Nothing set at all: the table's defaults.
  ASSERT_EQ(AddNew(r), S_OK);
  ASSERT_EQ(Update(r), S_OK) << ErrorText(c);
  r->Close();
  EXPECT_EQ(ReadRows(c, u"SELECT * FROM " + TypesTable()).size(), 5u);

  // An ECM table, as the export writes invoice lines.
  CComPtr<_Recordset> lines = OpenTable(c, EcmTable("TBLB"));
  before = db_->InsertStatementsPrepared();
  for (const char16_t* item : {u"A", u"B", u"C"}) {
    ASSERT_EQ(AddNew(lines), S_OK);
    ASSERT_EQ(Put(lines, u"BLCIT", item), S_OK);
    ASSERT_EQ(Put(lines, u"BLINQ", u"2"), S_OK);
    ASSERT_EQ(Update(lines), S_OK) << ErrorText(c);
  }
  EXPECT_EQ(db_->InsertStatementsPrepared() - before, 1u);
  ASSERT_EQ(AddNew(lines), S_OK);
  ASSERT_EQ(Put(lines, u"BLCIT", u"D"), S_OK);
  ASSERT_EQ(Update(lines), S_OK) << ErrorText(c);
  EXPECT_EQ(db_->InsertStatementsPrepared() - before, 2u);
  auto rows = db_->Rows(EcmLibrary(), "TBLB");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3].at("BLCIT").value_or("<null>").substr(0, 1), "D");
  EXPECT_FALSE(rows[3].at("BLINQ").has_value());
}

// One prepared insert writes record after record: each record's values are its own, whether a text is longer
// than any before it, a column is NULL after a text or a text after a NULL.
TEST_P(ProviderContract, RecordsOfOneInsertStatementKeepTheirOwnValues) {
  CComPtr<_Connection> c = Connect();
  const std::u16string table = U(TypesLibrary()) + u".TBTX";
  ASSERT_EQ(adotest::Execute(c, u"CREATE TABLE " + table + u" (TXSEQ INTEGER, TXTXT VARCHAR(200), TXQTY INTEGER)"),
            S_OK)
      << ErrorText(c);
  const std::u16string longer(70, u'x'), longest = std::u16string(150, u'y') + u"ü";
  struct Record {
    const char16_t* text;  // nullptr: NULL
    const char16_t* quantity;
  };
  const std::vector<Record> records = {
      {u"a", u"7"},    {longer.c_str(), u"1234567"}, {nullptr, nullptr}, {u"", u"12"},
      {u"b", nullptr}, {longest.c_str(), u"-3"},     {u"short", u"0"},
  };
  CComPtr<_Recordset> r = OpenForInsert(c, u"SELECT * FROM " + table + u" WHERE 1=0");
  const std::uint64_t before = db_->InsertStatementsPrepared();
  for (std::size_t i = 0; i < records.size(); ++i) {
    ASSERT_EQ(AddNew(r), S_OK);
    ASSERT_EQ(Put(r, u"TXSEQ", Utf8ToUtf16(std::to_string(i))), S_OK);
    CComVariant null;
    null.vt = VT_NULL;
    CComVariant text = records[i].text ? CComVariant(records[i].text) : null;
    CComVariant quantity = records[i].quantity ? CComVariant(records[i].quantity) : null;
    ASSERT_EQ(FieldOf(r, CComVariant(u"TXTXT"))->put_Value(text), S_OK);
    ASSERT_EQ(FieldOf(r, CComVariant(u"TXQTY"))->put_Value(quantity), S_OK);
    ASSERT_EQ(Update(r), S_OK) << ErrorText(c);
  }
  EXPECT_EQ(db_->InsertStatementsPrepared() - before, 1u);
  r->Close();
  auto rows = ReadRows(c, u"SELECT TXTXT, TXQTY FROM " + table + u" ORDER BY TXSEQ");
  ASSERT_EQ(rows.size(), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(rows[i], (std::vector<std::u16string>{records[i].text ? records[i].text : u"<null>",
                                                    records[i].quantity ? records[i].quantity : u"<null>"}))
        << "record " << i;
  }
}

// What is written between BeginTrans and CommitTrans is seen at the commit, all of it; a rollback leaves nothing,
// and so does a connection let go with its transaction open.
TEST_P(ProviderContract, ATransactionKeepsItsRecordsTogetherOrNotAtAll) {
  CComPtr<_Connection> c = Connect();
  CComPtr<_Recordset> r = OpenTable(c, EcmTable("TBLB"));
  auto insert = [&](const char16_t* item) {
    ASSERT_EQ(AddNew(r), S_OK);
    ASSERT_EQ(Put(r, u"BLCIT", item), S_OK);
    ASSERT_EQ(Update(r), S_OK) << ErrorText(c);
  };
  auto stored = [&] { return db_->Rows(EcmLibrary(), "TBLB").size(); };
  LONG level = 0;
  ASSERT_EQ(c->BeginTrans(&level), S_OK) << ErrorText(c);
  EXPECT_EQ(level, 1);
  EXPECT_EQ(c->BeginTrans(&level), XACT_E_XTIONEXISTS);
  insert(u"A");
  insert(u"B");
  EXPECT_EQ(stored(), 0u);  // another connection sees nothing before the commit
  ASSERT_EQ(c->CommitTrans(), S_OK) << ErrorText(c);
  EXPECT_EQ(stored(), 2u);
  EXPECT_EQ(c->CommitTrans(), XACT_E_NOTRANSACTION);

  ASSERT_EQ(c->BeginTrans(&level), S_OK) << ErrorText(c);
  insert(u"C");
  ASSERT_EQ(c->RollbackTrans(), S_OK) << ErrorText(c);
  EXPECT_EQ(stored(), 2u);
  EXPECT_EQ(c->RollbackTrans(), XACT_E_NOTRANSACTION);

  ASSERT_EQ(c->BeginTrans(&level), S_OK) << ErrorText(c);
  insert(u"D");
  EXPECT_EQ(c->Close(), adErrInTransaction);  // as ADO: commit or roll back first
  r.Release();
  c.Release();
  EXPECT_EQ(stored(), 2u);
  auto rows = db_->Rows(EcmLibrary(), "TBLB");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("BLCIT").value_or("<null>").substr(0, 1), "A");
  EXPECT_EQ(rows[1].at("BLCIT").value_or("<null>").substr(0, 1), "B");
}

TEST_P(ProviderContract, ExecuteRunsStatementsWithoutRows) {
  CComPtr<_Connection> c = Connect();
  const std::u16string extra = EcmTable("EXTRA");
  CComVariant affected;
  EXPECT_EQ(
      c->Execute(CComBSTR(u"CREATE TABLE " + extra + u" (A INTEGER, B NUMERIC(5,2))"), &affected, adCmdText, nullptr),
      S_OK)
      << ErrorText(c);
  EXPECT_EQ(
      c->Execute(CComBSTR(u"INSERT INTO " + extra + u" VALUES (1, 2.5); INSERT INTO " + extra + u" VALUES (2, NULL)"),
                 &affected, adCmdText, nullptr),
      S_OK)
      << ErrorText(c);
  EXPECT_EQ(affected.vt, VT_I4);
  EXPECT_EQ(affected.lVal, 2);
  EXPECT_EQ(c->Execute(CComBSTR(u"CREATE TABLE"), nullptr, adCmdText, nullptr), DB_E_ERRORSINCOMMAND);
  auto errors = ErrorsOf(c);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(Narrow(errors[0].sqlState), "42601");

  // Rows read back through ADO, with their types.
  auto rows = ReadRows(c, u"SELECT A, B, 'x' AS C FROM " + extra + u" ORDER BY A");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(Narrow(rows[0][0]), "1");
  EXPECT_EQ(Narrow(rows[0][1]), "2.50");
  EXPECT_EQ(Narrow(rows[1][1]), "<null>");
  EXPECT_EQ(Narrow(rows[1][2]), "x");
}

// Only columns of the statement's table can be written. (A generated column too cannot: see
// sqlite_provider_test.cpp. psqlODBC describes it as updatable, and the server refuses a value for it.)
TEST_P(ProviderContract, ColumnsThatCannotBeWritten) {
  CComPtr<_Connection> c = Connect();
  const std::u16string gen = U(TypesLibrary()) + u".GEN";
  // PostgreSQL computes a generated column only when the row is stored.
  ASSERT_EQ(adotest::Execute(c, u"CREATE TABLE " + gen + u" (A INTEGER, B INTEGER GENERATED ALWAYS AS (A * 2)" +
                                    Words(u"", u" STORED") + u")"),
            S_OK)
      << ErrorText(c);
  CComPtr<_Recordset> r = OpenForInsert(c, u"SELECT G.*, 1 AS EXTRA FROM " + gen + u" G WHERE 1=0");
  for (auto [name, updatable] : {std::pair{u"A", true}, {u"EXTRA", false}}) {
    LONG attributes = 0;
    FieldOf(r, CComVariant(name))->get_Attributes(&attributes);
    EXPECT_EQ((attributes & adFldUpdatable) != 0, updatable) << Narrow(name);
  }
  ASSERT_EQ(AddNew(r), S_OK);
  EXPECT_EQ(Put(r, u"EXTRA", u"5"), DB_E_ERRORSOCCURRED);
  EXPECT_EQ(ErrorsOf(c).at(0).description, u"Column " + Name(u"EXTRA") + u" cannot be updated.");
  EXPECT_EQ(Put(r, u"A", u"21"), S_OK);
  EXPECT_EQ(Update(r), S_OK) << ErrorText(c);
  r->Close();
  auto rows = ReadRows(c, u"SELECT A, B FROM " + gen);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (std::vector<std::u16string>{u"21", u"42"}));
}

TEST_P(ProviderContract, RecordsetRulesOfUse) {
  CComPtr<_Connection> c = Connect();
  ASSERT_EQ(adotest::Execute(c, u"INSERT INTO " + TypesTable() + u" (BHINV) VALUES ('A'), ('B')"), S_OK)
      << ErrorText(c);

  // Read-only: no adding, no writing into read rows.
  CComPtr<_Recordset> ro = adotest::NewRecordset();
  ASSERT_EQ(ro->Open(CComVariant(u"SELECT * FROM " + TypesTable()), CComVariant(static_cast<IDispatch*>(c.get())),
                     adOpenForwardOnly, adLockReadOnly, -1),
            S_OK)
      << ErrorText(c);
  VARIANT_BOOL supported = -1;
  ro->Supports(adAddNew, &supported);
  EXPECT_FALSE(supported);
  EXPECT_EQ(AddNew(ro), adErrFeatureNotAvailable);
  EXPECT_EQ(ro->put_CursorType(adOpenStatic), adErrObjectOpen);
  EXPECT_EQ(ro->put_Source(CComBSTR(u"x")), adErrObjectOpen);
  ro->Close();

  CComPtr<_Recordset> r = OpenForInsert(c, u"SELECT BHINV FROM " + TypesTable());
  EXPECT_EQ(Put(r, u"BHINV", u"changed"), adErrFeatureNotAvailable);  // inserting only
  EXPECT_EQ(r->CancelUpdate(), S_OK);                                 // nothing pending: nothing happens
  ASSERT_EQ(AddNew(r), S_OK);
  EXPECT_EQ(AddNew(r), adErrIllegalOperation);  // an abandoned record is never stored behind the caller's back
  EXPECT_EQ(r->MoveFirst(), adErrIllegalOperation);
  EXPECT_EQ(r->CancelUpdate(), S_OK);
  EXPECT_EQ(r->MoveFirst(), S_OK);
  CComVariant v;
  FieldOf(r, CComVariant(u"BHINV"))->get_Value(&v);
  EXPECT_EQ(VariantToString(v), Char(u"A", 15));
  EXPECT_EQ(r->MoveNext(), S_OK);
  EXPECT_EQ(r->MoveNext(), S_OK);
  VARIANT_BOOL eof = 0;
  r->get_EOF(&eof);
  EXPECT_TRUE(eof);
  EXPECT_EQ(r->MoveNext(), adErrNoCurrentRecord);

  // Closing the connection closes its recordsets; a field held from before is stale.
  CComPtr<Field> held = FieldOf(r, CComVariant(u"BHINV"));
  EXPECT_EQ(c->Close(), S_OK);
  LONG state = -1;
  r->get_State(&state);
  EXPECT_EQ(state, adStateClosed);
  DataTypeEnum type;
  EXPECT_EQ(held->get_Type(&type), adErrObjectClosed);
  EXPECT_EQ(r->Close(), adErrObjectClosed);
  VARIANT_BOOL s;
  EXPECT_EQ(r->Supports(adAddNew, &s), adErrObjectClosed);
  EditModeEnum mode;
  EXPECT_EQ(r->get_EditMode(&mode), adErrObjectClosed);
}

TEST_P(ProviderContract, RecordsetOpenArguments) {
  CComPtr<_Connection> c = Connect();
  const std::u16string table = TypesTable();
  // Source and connection from the properties.
  CComPtr<_Recordset> r = adotest::NewRecordset();
  ASSERT_EQ(r->put_Source(CComBSTR(u"SELECT * FROM " + table + u" WHERE 1=0")), S_OK);
  ASSERT_EQ(r->putref_ActiveConnection(c), S_OK);
  EXPECT_EQ(r->Open(OptionalArgumentOmitted(), OptionalArgumentOmitted(), adOpenUnspecified, adLockOptimistic, -1),
            S_OK)
      << ErrorText(c);
  r->Close();
  // A table name.
  EXPECT_EQ(r->Open(CComVariant(table), OptionalArgumentOmitted(), adOpenForwardOnly, adLockReadOnly, adCmdTable), S_OK)
      << ErrorText(c);
  r->Close();
  // A connection string opens a connection of its own.
  EXPECT_EQ(r->Open(CComVariant(u"SELECT * FROM " + table), CComVariant(ConnectionString()), adOpenForwardOnly,
                    adLockReadOnly, -1),
            S_OK);
  r->Close();
  // No connection, a closed one, a statement that returns no rows.
  CComPtr<_Recordset> fresh = adotest::NewRecordset();
  EXPECT_EQ(fresh->Open(CComVariant(u"SELECT 1"), OptionalArgumentOmitted(), adOpenForwardOnly, adLockReadOnly, -1),
            adErrInvalidConnection);
  CComPtr<_Connection> closed = adotest::NewConnection();
  EXPECT_EQ(fresh->Open(CComVariant(u"SELECT 1"), CComVariant(static_cast<IDispatch*>(closed.get())), adOpenForwardOnly,
                        adLockReadOnly, -1),
            adErrObjectClosed);
  EXPECT_EQ(fresh->Open(CComVariant(u"INSERT INTO " + table + u" (BHINV) VALUES ('z')"),
                        CComVariant(static_cast<IDispatch*>(c.get())), adOpenForwardOnly, adLockReadOnly, -1),
            S_OK)
      << ErrorText(c);
  LONG state = -1;
  fresh->get_State(&state);
  EXPECT_EQ(state, adStateClosed);
  EXPECT_EQ(ReadRows(c, u"SELECT * FROM " + table).size(), 1u);
}

}  // namespace
