// What only the ODBC provider has, against PostgreSQL through psqlODBC: connection strings, credentials, an
// unreachable server, pooling and kept connections. The contract it shares with the embedded provider (field
// descriptions, inserts, refusals, missing tables) is tested in tests/ado/provider_contract_test.cpp.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>

#include "platform/ado/odbc/odbc_api.h"
#include "platform/ado/odbc/odbc_provider.h"
#include "tests/support/ado_test_support.h"
#include "tests/support/pg_support.h"
#include "tests/support/scoped_env.h"

namespace {

using adotest::AddNew;
using adotest::ErrorsOf;
using adotest::FieldOf;
using adotest::Narrow;
using adotest::Put;
using adotest::Update;
using pgtest::Db;

// Converts UTF-8 test text to the UTF-16 strings that the ADO calls and the expected values use.
std::u16string U(const std::string& s) { return Utf8ToUtf16(s); }

// Each test gets its own library, created in SetUp on a server that the whole suite shares and
// dropped in TearDown, plus a COM apartment held by com_ for the life of the test object.
class OdbcPg : public ::testing::Test {
 protected:
  // Looked up once for the suite; if it is null, every SetUp stops at its assertion before
  // anything touches the server.
  static void SetUpTestSuite() { server_ = pgtest::Server(); }

  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    // The library name is generated from the "OP" prefix; library_ stays empty if SetUp stops
    // before this line, and TearDown checks for that.
    library_ = pgtest::CreateUniqueLibrary(*server_, "OP");
  }
  void TearDown() override {
    // Guarded so that a test whose SetUp failed does not try to drop a library that was never
    // made.
    if (server_ && !library_.empty()) pgtest::DropLibrary(*server_, library_);
  }

  static std::u16string ConnectionString(const std::string& dataSource) {
    // Wraps a data source in the ADO form that the provider parses; the provider name stays
    // IBMDA400 whatever the server, and the data source runs up to the final semicolon.
    return u"Provider=IBMDA400;Data source=" + U(dataSource) + u";";
  }
  std::u16string ConnectionString() const { return ConnectionString(server_->DataSource()); }

  // The credentials go to Open, not into the string; on failure the provider's errors are
  // reported, but the connection is still returned so the test can go on.
  CComPtr<_Connection> Connect(std::u16string_view user = u"ecm", std::u16string_view password = u"ecm") {
    CComPtr<_Connection> c = adotest::NewConnection();
    HRESULT hr = c->Open(CComBSTR(ConnectionString()), CComBSTR(user), CComBSTR(password), -1);
    EXPECT_EQ(hr, S_OK) << ErrorText(c);
    return c;
  }

  // Joins every entry of the connection's Errors collection as a line "SQLSTATE description", so a
  // failed assertion shows what the driver said.
  static std::string ErrorText(_Connection* c) {
    std::string out;
    for (auto& e : ErrorsOf(c)) out += Narrow(e.sqlState) + " " + Narrow(e.description) + "\n";
    return out;
  }

  // Qualifies a table with this test's library: for a library L and "TPEC" it gives L.TPEC.
  std::u16string Table(const char* table) const { return U(library_) + u"." + Utf8ToUtf16(table); }

  // An empty client-side recordset on a table, ready for AddNew, as the data access layer opens it.
  CComPtr<_Recordset> OpenTable(_Connection* c, const char* table) {
    CComPtr<_Recordset> r;
    // WHERE 1=0 returns no rows but still describes every column, which is all an insert needs.
    std::u16string sql = u"SELECT * FROM " + Table(table) + u" WHERE 1=0";
    EXPECT_EQ(adotest::OpenForInsert(c, r, sql), S_OK) << ErrorText(c);
    return r;
  }

  std::vector<pgtest::Row> Rows(const char* table) const {
    // Reads through the support connection rather than the provider. Ordering by ctid returns the
    // rows of a table that has only had inserts in the order they were inserted.
    return Db(*server_).Query("SELECT * FROM " + library_ + "." + table + " ORDER BY ctid");
  }

  // Set only in SetUpTestSuite and shared by every test; the fixture never owns or frees it.
  static inline const pgtest::PgServer* server_ = nullptr;
  // Keeps COM initialized for as long as the test object lives, so the connections and recordsets
  // made in a test body are released while the apartment still exists.
  adotest::ComApartment com_;
  std::string library_;
};

TEST_F(OdbcPg, TheCredentialsOfOpenReachTheDriverAndNeverAMessage) {
  {
    CComPtr<_Connection> good = Connect();  // leaves a connection in the pool
    good->Close();
  }
  struct Case {
    const char* what;
    std::u16string user, password;
    std::string words;
  };
  // Each case must fail even though a pooled connection for the user ecm exists from the block
  // above, so a bad login can never be served from the pool.
  const Case cases[] = {
      {"wrong password", u"ecm", u"Wr0ng-Secret!", "password authentication failed for user \"ecm\""},
      {"unknown user", u"nobody", u"Wr0ng-Secret!", "password authentication failed for user \"nobody\""},
      {"no password", u"ecm", u"", "password"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CComPtr<_Connection> c = adotest::NewConnection();
    HRESULT hr = c->Open(CComBSTR(ConnectionString()), CComBSTR(k.user), CComBSTR(k.password), -1);
    // A bad login becomes the generic E_FAIL, and the connection must stay closed.
    EXPECT_EQ(hr, E_FAIL);
    LONG state = -1;
    c->get_State(&state);
    EXPECT_EQ(state, adStateClosed);
    std::string text = ErrorText(c);
    EXPECT_NE(text.find(k.words), std::string::npos) << text;
    // The password from Open must appear in no error text, including in the driver's own message.
    EXPECT_EQ(text.find("Wr0ng-Secret!"), std::string::npos) << text;
    auto errors = ErrorsOf(c);
    ASSERT_FALSE(errors.empty());
    // All three cases report 08001 first; the unit tests map that state to E_FAIL and count it as
    // a lost connection.
    EXPECT_EQ(Narrow(errors[0].sqlState), "08001");
  }
}

TEST_F(OdbcPg, AServerThatCannotBeReachedFailsWithTheDriversWords) {
  std::string source = server_->DataSource();
  std::string port = "Port=" + std::to_string(server_->port);
  // Points the data source at port 1, where nothing listens, and keeps every other setting; this
  // relies on the data source naming its port as Port=<n>.
  source.replace(source.find(port), port.size(), "Port=1");
  CComPtr<_Connection> c = adotest::NewConnection();
  EXPECT_EQ(c->Open(CComBSTR(ConnectionString(source)), CComBSTR(u"ecm"), CComBSTR(u"ecm"), -1), E_FAIL);
  std::string text = ErrorText(c);
  // The refusal comes from the socket and is passed on in the driver's words.
  EXPECT_NE(text.find("Connection refused"), std::string::npos) << text;
}

TEST_F(OdbcPg, ADataSourceNameAndAQuotedConnectionStringAlsoConnect) {
  // The first form names an ODBC data source set up for the test environment. The second quotes
  // the whole value, so the semicolons inside it belong to the data source and do not end it.
  for (std::u16string cs : {std::u16string(u"Provider=IBMDA400;Data source=odbc:qorvena_ecm;"),
                            u"Provider=IBMDA400;Data source=\"" + U(server_->DataSource()) + u"\";"}) {
    SCOPED_TRACE(Narrow(cs));
    CComPtr<_Connection> c = adotest::NewConnection();
    ASSERT_EQ(c->Open(CComBSTR(cs), CComBSTR(u"ecm"), CComBSTR(u"ecm"), -1), S_OK) << ErrorText(c);
    // Opening a table proves that the connection can be used, not only that it opened.
    CComPtr<_Recordset> r = OpenTable(c, "TPEC");
    EXPECT_TRUE(r);
  }
}

TEST_F(OdbcPg, TheIbmiPathHandsTheCredentialsToTheConfiguredDriver) {
  // A bare host name such as AS400A takes the IBM i path; this variable makes that path use the
  // PostgreSQL driver instead of its usual one.
  ScopedEnv driver(ado::odbc::kIbmiDriverVariable, "PostgreSQL Unicode");
  ScopedEnv options(ado::odbc::kIbmiOptionsVariable,
                    "Server=127.0.0.1;Port=" + std::to_string(server_->port) + ";Database=ecm;Protocol=7.4-1");
  CComPtr<_Connection> c = adotest::NewConnection();
  ASSERT_EQ(c->Open(CComBSTR(u"Provider=IBMDA400;Data source=AS400A;"), CComBSTR(u"ecm"), CComBSTR(u"ecm"), -1), S_OK)
      << ErrorText(c);
  EXPECT_TRUE(OpenTable(c, "TBHB"));
  // Same path and settings with a wrong password: the driver's message must come through, but the
  // password must not.
  CComPtr<_Connection> wrong = adotest::NewConnection();
  EXPECT_EQ(
      wrong->Open(CComBSTR(u"Provider=IBMDA400;Data source=AS400A;"), CComBSTR(u"ecm"), CComBSTR(u"Wr0ng-Secret!"), -1),
      E_FAIL);
  std::string text = ErrorText(wrong);
  EXPECT_NE(text.find("password authentication failed"), std::string::npos) << text;
  EXPECT_EQ(text.find("Wr0ng-Secret!"), std::string::npos) << text;
}

TEST_F(OdbcPg, ClosedConnectionsAreReusedFromThePool) {
  // Opens a connection, asks the server for the process that serves the session, and closes it.
  // The same process id twice means the second open reused the pooled connection; no row gives an
  // empty string.
  auto backend = [&] {
    CComPtr<_Connection> c = Connect();
    auto rows = adotest::ReadRows(c, u"SELECT pg_backend_pid()");
    c->Close();
    return rows.empty() ? std::u16string() : rows[0][0];
  };
  std::u16string first = backend();
  std::u16string second = backend();
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first, second);
  // The driver manager's connection handles are used again too: it leaks memory for each new handle whose
  // connection comes from its pool.
  std::uint64_t handles = ado::odbc::ConnectionHandlesAllocated();
  // Ten more sessions must each land on the same server process, and the handle counter read just
  // before must not move.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(backend(), first);
  EXPECT_EQ(ado::odbc::ConnectionHandlesAllocated(), handles);
}

TEST_F(OdbcPg, AKeptConnectionKeepsItsStatementsAndSeesTableChanges) {
  // Inserts one TBLB row on a fresh pooled connection; when extra is given it also fills ZZNOTE, a
  // column that exists only after the ALTER below.
  auto release = [&](const char16_t* item, const char16_t* extra) {
    CComPtr<_Connection> c = Connect();
    CComPtr<_Recordset> r = OpenTable(c, "TBLB");
    ASSERT_EQ(AddNew(r), S_OK);
    ASSERT_EQ(Put(r, u"BLCIT", item), S_OK);
    if (extra) {
      ASSERT_EQ(Put(r, u"ZZNOTE", extra), S_OK);
    }
    ASSERT_EQ(Update(r), S_OK) << ErrorText(c);
    r->Close();
    // Closing returns the connection to the pool, keeping its prepared statements.
    c->Close();
  };
  release(u"A", nullptr);
  // Read after the first release, so the second release adds nothing to the counter only if it
  // reuses the insert prepared for the first one.
  std::uint64_t before = ado::odbc::InsertStatementsPrepared();
  release(u"B", nullptr);
  EXPECT_EQ(ado::odbc::InsertStatementsPrepared(), before) << "the insert of the first document was kept";
  // By now the catalogue has confirmed the table as described: its query is no longer sent to the server.
  release(u"D", nullptr);

  // The table changes while statements are kept: the next release must write ZZNOTE and must not
  // reuse an insert prepared for the old column list.
  ASSERT_TRUE(Db(*server_).Exec("ALTER TABLE " + library_ + ".TBLB ADD COLUMN ZZNOTE VARCHAR(10)"));
  release(u"C", u"new");
  auto rows = Rows("TBLB");
  // Rows A, B, D and C in insert order, so the fourth row is C, the one that carries the note.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3].at("ZZNOTE").value_or("<null>"), "new");
  // Only the first character is compared, so any padding in the stored value does not matter.
  EXPECT_EQ(rows[3].at("BLCIT").value_or("<null>").substr(0, 1), "C");
}

TEST_F(OdbcPg, MoreConnectionsThanThePoolKeepsComeAndGo) {
  // Keeps ten connections open at once, so no round can be served twice by the same pooled
  // connection, then closes them all.
  auto openMany = [&] {
    std::vector<CComPtr<_Connection>> open;
    std::set<std::u16string> backends;
    for (int i = 0; i < 10; ++i) {
      open.push_back(Connect());
      auto rows = adotest::ReadRows(open.back(), u"SELECT pg_backend_pid()");
      if (!rows.empty()) backends.insert(rows[0][0]);
    }
    for (auto& c : open) c->Close();
    return backends;
  };
  std::set<std::u16string> first = openMany();
  // Ten distinct process ids show that each connection in a round was its own session.
  ASSERT_EQ(first.size(), 10u);
  std::set<std::u16string> second = openMany();
  ASSERT_EQ(second.size(), 10u);
  std::size_t again = 0;
  // Counts the second round's processes that were already seen in the first round; the connections
  // the pool did not keep are replaced with new ones.
  for (const auto& b : second) again += first.count(b);
  EXPECT_GE(again, 8u) << "the eight kept connections are used again";
}

}  // namespace
