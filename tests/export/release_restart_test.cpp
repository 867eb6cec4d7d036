// A batch released through the capture host's release path while the PostgreSQL server goes away and comes
// back: documents before the outage are intact, the ones during it fail with a clear report, and the same host
// process releases the rest once the server is back (the pooled connections of the outage are not reused).
#include <functional>

#include "capture/release.h"
#include "tests/support/release_fixture.h"

namespace release_test {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs something when a document is done.
class AfterDocument : public capture::ReleaseObserver {
 public:
  AfterDocument(std::size_t position, std::function<void()> action) : position_(position), action_(std::move(action)) {}
  // Called once per finished document. The action runs only for the matching position, after that
  // document's outcome exists, so only the documents after it feel the effect. Positions count
  // from 1 here: a stop at 2 leaves documents 1 and 2 released.
  void DocumentDone(const capture::DocumentOutcome& outcome, std::size_t) override {
    if (outcome.position == position_) action_();
  }

 private:
  std::size_t position_;
  std::function<void()> action_;
};

// One server is shared by the whole suite, while each test gets a uniquely named library that
// TearDown drops again.
class ServerOutage : public ::testing::Test {
 protected:
  // COM and dbAx are initialised once per suite, before any release, and the server is looked up
  // once for all the tests.
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    dbAx::AxLibInit();
    server_ = pgtest::Server(pgtest::kRestartFixture);
  }

  void SetUp() override {
    // When no server could be had, every test fails here instead of dereferencing a null pointer
    // later.
    ASSERT_NE(server_, nullptr);
    library_ = pgtest::CreateUniqueLibrary(*server_, "BATCH");
    class_.name = u"Invoices";
    class_.serverName = Utf8ToUtf16(server_->DataSource());
    class_.userName = Utf8ToUtf16(pgtest::kReleaseUser);
    class_.password = Utf8ToUtf16(pgtest::kReleasePassword);
    // serverAPILibrary points the release at this test's own library, so tests never see each
    // other's rows.
    class_.customProperties = {{u"serverAPILibrary", Utf8ToUtf16(library_)}};
    class_.indexFields = {{u"Supplier", u""}, {u"Invoice", u""}, {u"InvoiceDate", u""}, {u"Item", u""}, {u"Qty", u""}};
    // Each link sends an index field or a text constant to a TABLE.COLUMN. None targets TBSB or
    // the TBLB invoice and key columns, yet ExpectInvoices finds them filled: the release copies
    // them from the linked values itself.
    class_.links = {
        {u"Supplier", KFX_REL_INDEXFIELD, u"TPEC.PESID"},    {u"QORVENA01", KFX_REL_TEXTCONSTANT, u"TPEC.PERCD"},
        {u"APINVOICE", KFX_REL_TEXTCONSTANT, u"TPEC.PEDWN"}, {u"GRP1", KFX_REL_TEXTCONSTANT, u"TPEC.PEPGN"},
        {u"Invoice", KFX_REL_INDEXFIELD, u"TBHB.BHINV"},     {u"InvoiceDate", KFX_REL_INDEXFIELD, u"TBHB.BHIND"},
        {u"V1001", KFX_REL_TEXTCONSTANT, u"TBHB.BHSEN"},     {u"Item", KFX_REL_INDEXFIELD, u"TBLB.BLCIT"},
        {u"Qty", KFX_REL_INDEXFIELD, u"TBLB.BLINQ"}};
  }

  void TearDown() override {
    if (!server_) return;
    // A test that fails between Stop and Resume would leave the server down for every later test,
    // and the DropLibrary below would fail too.
    if (!Reachable()) {
      EXPECT_TRUE(server_->Resume());
    }
    if (!library_.empty()) pgtest::DropLibrary(*server_, library_);
  }

  // Opens a fresh connection and runs a trivial query, so the answer reflects the server now and
  // not a connection left over from before an outage.
  static bool Reachable() {
    std::string error;
    return pgtest::Db(*server_).Exec("SELECT 1", &error);
  }

  // first and last are inclusive. Document n carries INV-n, ITEM-n and quantity "n.5"; for
  // example, Documents(3, 5) yields Invoice 3, 4 and 5 in a batch named "Batch 3".
  static capture::Batch Documents(int first, int last) {
    capture::Batch batch;
    batch.name = u"Batch " + Utf8ToUtf16(std::to_string(first));
    batch.documentClass = u"Invoices";
    for (int i = first; i <= last; ++i) {
      capture::BatchDocument d;
      std::string n = std::to_string(i);
      d.name = Utf8ToUtf16("Invoice " + n);
      d.indexFields = {{u"Supplier", u"SUPPLIER01"},
                       {u"Invoice", Utf8ToUtf16("INV-" + n)},
                       {u"InvoiceDate", u"20240315"},
                       {u"Item", Utf8ToUtf16("ITEM-" + n)},
                       {u"Qty", Utf8ToUtf16(n + ".5")}};
      batch.documents.push_back(std::move(d));
    }
    return batch;
  }

  // Each call builds a new Connector, so a second release in one test runs in the same process
  // with a new connector object.
  capture::ReleaseReport ReleaseBatch(const capture::Batch& batch, capture::ReleaseObserver* observer = nullptr) {
    CComPtr<Connector> connector = MakeComObject<Connector>();
    capture::ReleaseOptions options;
    options.observer = observer;
    return capture::ReleaseBatch(class_, batch, connector, options);
  }

  std::vector<Row> Rows(const char* table) const {
    std::vector<Row> rows;
    // ORDER BY ctid is relied on as insertion order in these insert-only tables, so that row k of
    // each table belongs to the k-th invoice released.
    for (auto& raw : pgtest::Db(*server_).Query("SELECT * FROM " + library_ + "." + table + " ORDER BY ctid"))
      rows.push_back(Normalise(table, raw));
    return rows;
  }

  // Every invoice in the tables exactly once, each with its own four records, column by column.
  void ExpectInvoices(const std::vector<int>& invoices) const {
    // Rows are paired across the four tables by position. This only holds when every table got
    // exactly one record per invoice, which the size checks enforce first.
    auto tpec = Rows("TPEC"), tbhb = Rows("TBHB"), tbsb = Rows("TBSB"), tblb = Rows("TBLB");
    ASSERT_EQ(tpec.size(), invoices.size());
    ASSERT_EQ(tbhb.size(), invoices.size());
    ASSERT_EQ(tbsb.size(), invoices.size());
    ASSERT_EQ(tblb.size(), invoices.size());
    for (std::size_t k = 0; k < invoices.size(); ++k) {
      std::string n = std::to_string(invoices[k]);
      SCOPED_TRACE("invoice " + n);
      const std::string key = tpec[k].at("PEGUI").value_or("");
      // The 15-character key from TPEC must reappear in the key column of each of the other three
      // tables.
      EXPECT_EQ(key.size(), 15u);
      EXPECT_EQ(tpec[k].at("PESID"), "SUPPLIER01");
      EXPECT_EQ(tbhb[k].at("BHINV"), "INV-" + n);
      EXPECT_EQ(tbhb[k].at("BHIND"), "20240315");
      EXPECT_EQ(tbhb[k].at("BHGUI"), key);
      EXPECT_EQ(tbsb[k].at("BSINV"), "INV-" + n);
      EXPECT_EQ(tbsb[k].at("BSGUI"), key);
      EXPECT_EQ(tblb[k].at("BLINV"), "INV-" + n);
      EXPECT_EQ(tblb[k].at("BLCIT"), "ITEM-" + n);
      EXPECT_EQ(tblb[k].at("BLINQ"), n + ".5");
      EXPECT_EQ(tblb[k].at("BLOLN"), "1");
      EXPECT_EQ(tblb[k].at("BLGUI"), key);
    }
  }

  // Inline static, so the suite sets it once and the captureless lambdas in the tests can reach
  // it.
  static inline const pgtest::PgServer* server_ = nullptr;
  std::string library_;
  capture::DocumentClass class_;
};

TEST_F(ServerOutage, DocumentsAfterTheServerStoppedFailClearlyAndAreReleasedOnceItIsBack) {
  // The server stops after document 2 is done, so documents 3 to 5 meet a server that refuses
  // connections.
  AfterDocument stop(2, [] { ASSERT_TRUE(server_->Stop()); });
  capture::ReleaseReport report = ReleaseBatch(Documents(1, 5), &stop);
  EXPECT_TRUE(report.openFailure.empty());
  EXPECT_TRUE(report.closeFailure.empty());
  ASSERT_EQ(report.documents.size(), 5u);
  for (const capture::DocumentOutcome& d : report.documents) {
    SCOPED_TRACE(d.position);
    // Even failed documents return S_OK. The failure shows only in released, result and the
    // reports.
    EXPECT_EQ(d.hr, S_OK);
    if (d.position <= 2) {
      EXPECT_TRUE(d.released);
      ASSERT_EQ(d.log.size(), 1u);
      EXPECT_THAT(Utf16ToUtf8(d.log[0].message), StartsWith("Document Released Successfully"));
      continue;
    }
    // One report per document, naming the failed connection in the driver's words.
    EXPECT_FALSE(d.released);
    EXPECT_EQ(d.result, KFX_REL_ERROR);
    ASSERT_EQ(d.log.size(), 1u);
    std::string text = Utf16ToUtf8(d.log[0].message);
    EXPECT_THAT(text, AllOf(StartsWith("Error in ReleaseDoc: CAxConnection::Open\n"), HasSubstr("Connection refused")));
    // The report quotes the driver's connection error but must never carry the password.
    EXPECT_THAT(text, ::testing::Not(HasSubstr(pgtest::kReleasePassword)));
    ASSERT_EQ(d.messages.size(), 1u);
    // The message shown to the operator is the same text as the log entry.
    EXPECT_EQ(Utf16ToUtf8(d.messages[0]), text);
  }

  // The server must be back before ExpectInvoices, which queries it, and before the rest is
  // released.
  ASSERT_TRUE(server_->Resume());
  ExpectInvoices({1, 2});
  // A new batch of documents 3 to 5, released in the same process after the outage, must succeed
  // even though connections failed a moment ago.
  capture::ReleaseReport rest = ReleaseBatch(Documents(3, 5));
  EXPECT_TRUE(rest.AllReleased());
  for (const capture::DocumentOutcome& d : rest.documents) {
    EXPECT_TRUE(d.released) << (d.log.empty() ? std::string() : Utf16ToUtf8(d.log[0].message));
  }
  ExpectInvoices({1, 2, 3, 4, 5});
}

TEST_F(ServerOutage, AServerRestartBetweenDocumentsGoesUnnoticed) {
  // The server stops and resumes between documents 2 and 3. Every document must still be released,
  // as ExpectInvoices then confirms for all four.
  AfterDocument restart(2, [] {
    ASSERT_TRUE(server_->Stop());
    ASSERT_TRUE(server_->Resume());
  });
  capture::ReleaseReport report = ReleaseBatch(Documents(1, 4), &restart);
  for (const capture::DocumentOutcome& d : report.documents) {
    EXPECT_TRUE(d.released) << d.position << ": " << (d.log.empty() ? std::string() : Utf16ToUtf8(d.log[0].message));
  }
  ExpectInvoices({1, 2, 3, 4});
}

}  // namespace
}  // namespace release_test
