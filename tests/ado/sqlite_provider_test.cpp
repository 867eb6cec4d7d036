// What only the embedded provider has: a folder for a server and a file per library, SQLite's own storage,
// journal and locking. The contract it shares with the ODBC provider is tested in provider_contract_test.cpp.
#include <gtest/gtest.h>

#include <thread>

#include "platform/ado/adoext.h"
#include "platform/ado/sqlite/sqlite_provider.h"
#include "tests/support/ado_test_support.h"

namespace {

using adotest::AddNew;
using adotest::ErrorsOf;
using adotest::FieldOf;
using adotest::Narrow;
using adotest::Put;
using adotest::ReadRows;
using adotest::Update;

constexpr char16_t kTable[] =
    u"CREATE TABLE ECMLIB.TBHB (BHCUR CHAR(2), BHINV CHAR(15) NOT NULL DEFAULT '', BHDAT DECIMAL(8, 0), "
    u"BHAMT DECIMAL(5,2), BHNUM NUMERIC(6,0), BHQTY INTEGER, BHTXT VARCHAR(10))";

class SqliteAdo : public ::testing::Test {
 protected:
  void SetUp() override { adotest::MakeLibrary(dir_, u"ECMLIB", {kTable}); }

  CComPtr<_Connection> Connect() { return adotest::OpenConnection(dir_.ConnectionString()); }
  // The library's file, to look into with SQLite itself.
  std::filesystem::path Library() const { return ado::sqlite::LibraryPath(dir_.path(), u"ECMLIB"); }

  // An empty client-side recordset on a table, ready for AddNew, as the export opens it.
  CComPtr<_Recordset> OpenForInsert(_Connection* c, std::u16string_view sql = u"SELECT * FROM ECMLIB.TBHB WHERE 1=0") {
    CComPtr<_Recordset> r = adotest::NewRecordset();
    EXPECT_EQ(r->put_CursorLocation(adUseClient), S_OK);
    EXPECT_EQ(r->Open(CComVariant(sql), CComVariant(static_cast<IDispatch*>(c)), adOpenForwardOnly, adLockOptimistic,
                      adCmdUnspecified),
              S_OK);
    return r;
  }

  adotest::ComApartment com_;
  adotest::TempDir dir_;
};

TEST_F(SqliteAdo, ConnectionStringsThatSelectNoUsableProvider) {
  std::u16string folder = Utf8ToUtf16(dir_.path().string());
  struct Case {
    std::u16string connectionString;
    HRESULT hr;
    std::u16string description;  // a part of it
  };
  const Case cases[] = {
      {u"Provider=SQLOLEDB;Data source=" + folder, adErrProviderNotFound,
       u"Provider cannot be found. It may not be properly installed."},
      {u"Data source=" + folder, adErrProviderNotFound, u"Provider cannot be found."},
      {u"Provider=IBMDA400;", E_FAIL, u"names no data source"},
      {u"Provider=IBMDA400;Data source=sqlite:" + folder + u"/nosuch;", E_FAIL,
       u"The server folder '" + folder + u"/nosuch' does not exist."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Narrow(c.connectionString));
    CComPtr<_Connection> conn = adotest::NewConnection();
    EXPECT_EQ(conn->Open(CComBSTR(c.connectionString), nullptr, nullptr, -1), c.hr);
    auto errors = ErrorsOf(conn);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].number, c.hr);
    EXPECT_NE(errors[0].description.find(c.description), std::u16string::npos) << Narrow(errors[0].description);
    LONG state = -1;
    conn->get_State(&state);
    EXPECT_EQ(state, adStateClosed);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "nosuch"));
}

TEST_F(SqliteAdo, AnExistingFolderOrTheProviderProgIdAlsoConnect) {
  for (std::u16string cs : {u"Provider=IBMDA400;Data Source=" + Utf8ToUtf16(dir_.path().string()),
                            u"provider=ibmda400.DataSource.1;DATA SOURCE=" + dir_.DataSource()}) {
    CComPtr<_Connection> c = adotest::NewConnection();
    EXPECT_EQ(c->Open(CComBSTR(cs), nullptr, nullptr, -1), S_OK) << Narrow(cs);
  }
}

TEST_F(SqliteAdo, AColumnNameNamesTheFirstColumnOfThatNameWhateverWasAskedBefore) {
  CComPtr<_Connection> c = Connect();
  CComPtr<_Recordset> r = OpenForInsert(c, u"SELECT BHCUR, BHINV AS bhcur, BHTXT FROM ECMLIB.TBHB WHERE 1=0");
  auto nameOf = [&](const VARIANT& index) {
    CComPtr<Field> f = FieldOf(r, index);
    CComBSTR name;
    if (f) f->get_Name(&name);
    return name.Str();
  };
  auto definedSize = [&](const VARIANT& index) {
    CComPtr<Field> f = FieldOf(r, index);
    LONG size = -1;
    if (f) f->get_DefinedSize(&size);
    return size;
  };
  EXPECT_EQ(definedSize(CComVariant(u"BHCUR")), 2);
  EXPECT_EQ(definedSize(CComVariant(u"bhcur")), 2);
  EXPECT_EQ(definedSize(CComVariant(LONG{1})), 15);  // the second of the name, by position
  EXPECT_EQ(definedSize(CComVariant(u"Bhcur")), 2);
  EXPECT_EQ(nameOf(CComVariant(u"BHTXT")), u"BHTXT");
  EXPECT_EQ(definedSize(CComVariant(u"bhcuR")), 2);
  // Opened again on another statement, the same name is another column.
  ASSERT_EQ(r->Close(), S_OK);
  ASSERT_EQ(
      r->Open(CComVariant(u"SELECT BHTXT AS BHCUR FROM ECMLIB.TBHB WHERE 1=0"),
              CComVariant(static_cast<IDispatch*>(c.get())), adOpenForwardOnly, adLockOptimistic, adCmdUnspecified),
      S_OK);
  EXPECT_EQ(definedSize(CComVariant(u"BHCUR")), 10);
  CComPtr<Field> missing;
  CComPtr<Fields> fields;
  ASSERT_EQ(r->get_Fields(&fields), S_OK);
  EXPECT_EQ(fields->get_Item(CComVariant(u"BHTXT"), &missing), adErrItemNotFound);
}

// What SQLite holds of a record stored through ADO: numbers as numbers, text as text.
TEST_F(SqliteAdo, NumbersAreStoredAsNumbersAndTextAsText) {
  CComPtr<_Connection> c = Connect();
  CComPtr<_Recordset> r = OpenForInsert(c);
  ASSERT_EQ(AddNew(r), S_OK);
  ASSERT_EQ(Put(r, u"BHCUR", u"EU"), S_OK);
  ASSERT_EQ(Put(r, u"BHINV", u"INV-0001"), S_OK);
  ASSERT_EQ(Put(r, u"BHDAT", u"20240131"), S_OK);
  ASSERT_EQ(Put(r, u"BHAMT", u"123.45"), S_OK);
  ASSERT_EQ(Update(r), S_OK);
  EXPECT_EQ(r->Close(), S_OK);

  using Rows = std::vector<adotest::FileRow>;
  EXPECT_EQ(adotest::FileRows(Library(),
                              "SELECT typeof(BHDAT) AS dat, typeof(BHAMT) AS amt, BHAMT AS amount, "
                              "typeof(BHCUR) AS cur FROM TBHB"),
            (Rows{{{"dat", "integer"}, {"amt", "real"}, {"amount", "123.45"}, {"cur", "text"}}}));
}

// A statement that names a missing library fails (provider_contract_test.cpp) and makes no file for it.
TEST_F(SqliteAdo, AMissingLibraryIsNeverCreated) {
  CComPtr<_Connection> c = Connect();
  for (const char16_t* sql : {u"SELECT * FROM NOSUCH.TBHB WHERE 1=0", u"SELECT * FROM ECMLIB.NOSUCH WHERE 1=0",
                              u"SELECT * FROM \"../ECMLIB\".TBHB WHERE 1=0"}) {
    CComPtr<_Recordset> r = adotest::NewRecordset();
    EXPECT_EQ(r->Open(CComVariant(sql), CComVariant(static_cast<IDispatch*>(c.get())), adOpenForwardOnly,
                      adLockOptimistic, -1),
              DB_E_NOTABLE)
        << Narrow(sql);
  }
  EXPECT_EQ(adotest::Execute(c, u"CREATE TABLE NOSUCH.T (A INTEGER)"), DB_E_NOTABLE);
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "NOSUCH.db"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "nosuch.db"));
  std::size_t files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir_.path())) files += e.path().extension() == ".db";
  EXPECT_EQ(files, 1u);
}

TEST_F(SqliteAdo, ALibraryIsFoundWhateverTheCaseOfItsName) {
  ASSERT_EQ(ado::sqlite::CreateLibrary(dir_.path(), u"lower"), S_OK);
  EXPECT_EQ(ado::sqlite::CreateLibrary(dir_.path(), u"LOWER"), S_FALSE);  // already there
  EXPECT_EQ(ado::sqlite::CreateLibrary(dir_.path(), u"../up"), E_INVALIDARG);
  std::u16string error;
  EXPECT_EQ(ado::sqlite::CreateLibrary(dir_.path() / "none", u"X", &error), E_FAIL);
  EXPECT_NE(error.find(u"does not exist"), std::u16string::npos);
  CComPtr<_Connection> c = Connect();
  EXPECT_EQ(adotest::Execute(c, u"CREATE TABLE LOWER.T (A CHAR(1))"), S_OK);
  EXPECT_EQ(adotest::Execute(c, u"INSERT INTO Lower.T VALUES ('x')"), S_OK);
  EXPECT_EQ(ReadRows(c, u"SELECT A FROM lower.T").size(), 1u);
}

// The provider takes the library name rule of the SQL it runs: a file named like a library that no statement
// may name (a leading digit, a blank) is never opened, even quoted, and no such library is made.
TEST_F(SqliteAdo, AFileWhoseNameIsNoLibraryNameIsNeverOpened) {
  for (const char* name : {"1LIB", "MY LIB"}) {
    SCOPED_TRACE(name);
    std::filesystem::copy_file(dir_.path() / "ECMLIB.db", dir_.path() / (std::string(name) + ".db"));
    CComPtr<_Connection> c = Connect();
    CComPtr<_Recordset> r = adotest::NewRecordset();
    std::u16string sql = u"SELECT * FROM \"" + Utf8ToUtf16(name) + u"\".TBHB WHERE 1=0";
    EXPECT_EQ(r->Open(CComVariant(sql), CComVariant(static_cast<IDispatch*>(c.get())), adOpenForwardOnly,
                      adLockOptimistic, -1),
              DB_E_NOTABLE);
    std::u16string error;
    EXPECT_EQ(ado::sqlite::CreateLibrary(dir_.path(), Utf8ToUtf16(std::string(name) + "X"), &error), E_INVALIDARG);
    EXPECT_EQ(Narrow(error), "'" + std::string(name) + "X' is not a library name.");
  }
}

TEST_F(SqliteAdo, LibrariesUseTheWriteAheadLog) {
  CComPtr<_Connection> c = Connect();
  CComPtr<_Recordset> r = OpenForInsert(c);
  ASSERT_EQ(AddNew(r), S_OK);
  ASSERT_EQ(Update(r), S_OK);
  using Rows = std::vector<adotest::FileRow>;
  EXPECT_EQ(adotest::FileRows(Library(), "PRAGMA journal_mode"), (Rows{{{"journal_mode", "wal"}}}));
  // Each Update committed its record: another connection sees it at once.
  EXPECT_EQ(adotest::FileRows(Library(), "SELECT count(*) AS n FROM TBHB"), (Rows{{{"n", "1"}}}));
}

TEST_F(SqliteAdo, AnInsertWaitsForAnotherWriterInsteadOfFailing) {
  CComPtr<_Connection> c = Connect();
  CComPtr<_Recordset> r = OpenForInsert(c);
  auto other = ado::sqlite::File::Open(Library(), ado::sqlite::File::Access::ReadWrite);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->Exec("BEGIN IMMEDIATE; INSERT INTO TBHB (BHINV) VALUES ('other')"));
  std::thread writer([&other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other->Exec("COMMIT");
  });
  ASSERT_EQ(AddNew(r), S_OK);
  Put(r, u"BHINV", u"mine");
  EXPECT_EQ(Update(r), S_OK);
  writer.join();
  other.reset();
  r->Close();
  EXPECT_EQ(ReadRows(c, u"SELECT * FROM ECMLIB.TBHB").size(), 2u);
}

// The embedded provider knows a generated column from the table's declaration. (psqlODBC describes one as
// updatable; the contract's other columns that cannot be written are in provider_contract_test.cpp.)
TEST_F(SqliteAdo, AGeneratedColumnCannotBeWritten) {
  CComPtr<_Connection> c = Connect();
  ASSERT_EQ(adotest::Execute(c, u"CREATE TABLE ECMLIB.GEN (A INTEGER, B INTEGER GENERATED ALWAYS AS (A * 2))"), S_OK);
  CComPtr<_Recordset> r = OpenForInsert(c, u"SELECT G.*, 1 AS EXTRA FROM ECMLIB.GEN G WHERE 1=0");
  LONG attributes = 0;
  FieldOf(r, CComVariant(u"B"))->get_Attributes(&attributes);
  EXPECT_FALSE(attributes & adFldUpdatable);
}

// A recordset's source is one statement. (psqlODBC runs several.)
TEST_F(SqliteAdo, ARecordsetRunsOneStatement) {
  CComPtr<_Connection> c = Connect();
  CComPtr<_Recordset> r = adotest::NewRecordset();
  EXPECT_EQ(r->Open(CComVariant(u"SELECT 1; SELECT 2"), CComVariant(static_cast<IDispatch*>(c.get())),
                    adOpenForwardOnly, adLockReadOnly, -1),
            DB_E_ERRORSINCOMMAND);
}

}  // namespace
