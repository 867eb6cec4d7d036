// Every way a release can fail, with the database refusing through the recording ADO: what the platform is told
// and what stays in the tables.
#include <algorithm>

#include "platform/ado/recording/recorder.h"
#include "tests/support/release_fixture.h"

namespace release_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// One call the host fails on the document's values: the collection itself, its count, fetching one value, or
// reading one table value's rows (the rows object, its row values interface, its count).
enum class HostFault { Values, Count, Item, RowValues, RowInterface, RowCount };

// Wraps a real row values collection and fails only its count. Item lookups and enumeration still
// reach the inner object. FaultyValue ends up wrapping rows in this class for any fault other than
// RowValues or RowInterface, so in practice it serves the RowCount case.
class FaultyRows : public ComObject<NoDispatch<IRowValues>> {
 public:
  explicit FaultyRows(CComPtr<IRowValues> inner) : inner_(std::move(inner)) {}
  HRESULT get_Item(VARIANT index, IValue** item) override { return inner_->get_Item(index, item); }
  HRESULT get__NewEnum(IUnknown** e) override { return inner_->get__NewEnum(e); }
  // Returns E_FAIL without touching the out-parameter. In the RowCount case the test expects the
  // three BLCIT lines to be written anyway, each with its BLITD left null.
  HRESULT get_Count(LONG*) override { return E_FAIL; }

 private:
  CComPtr<IRowValues> inner_;
};

// An object that is no row values collection.
class NotRows : public ComObject<NoDispatch<IDispatch>> {};

// Stands in for the one value whose destination matches. It forwards every property to the real
// value except the row values, which are where the RowValues, RowInterface and RowCount faults
// take effect.
class FaultyValue : public ComObject<NoDispatch<IValue>> {
 public:
  FaultyValue(CComPtr<IValue> inner, HostFault fault) : inner_(std::move(inner)), fault_(fault) {}
  HRESULT get_Destination(BSTR* v) override { return inner_->get_Destination(v); }
  HRESULT get_Value(BSTR* v) override { return inner_->get_Value(v); }
  HRESULT get_SourceName(BSTR* v) override { return inner_->get_SourceName(v); }
  HRESULT get_SourceType(LONG* v) override { return inner_->get_SourceType(v); }
  HRESULT get_TableName(BSTR* v) override { return inner_->get_TableName(v); }
  // The out-pointer is nulled first, so every failing branch returns with no object handed out.
  HRESULT get_RowValues(VARIANT key, IDispatch** rows) override {
    *rows = nullptr;
    if (fault_ == HostFault::RowValues) return E_FAIL;
    // Succeeds but hands back an IDispatch that offers no IRowValues, so any attempt to query the
    // rows interface from it fails.
    if (fault_ == HostFault::RowInterface) {
      *rows = MakeComObject<NotRows>().Detach();
      return S_OK;
    }
    CComPtr<IDispatch> real;
    // Any result other than S_OK, S_FALSE included, is returned as is, without a wrapper.
    if (HRESULT hr = inner_->get_RowValues(key, &real); hr != S_OK) return hr;
    CComPtr<IRowValues> typed;
    // The inner rows are queried for IRowValues so that FaultyRows can forward item and
    // enumeration calls to them.
    real.QueryInterface(&typed);
    *rows = MakeComObject<FaultyRows>(typed).Detach();
    return S_OK;
  }

 private:
  CComPtr<IValue> inner_;
  HostFault fault_;
};

// The document's values with the fault on the value of one destination (or on the collection).
class FaultyValues : public ComObject<NoDispatch<IValues>> {
 public:
  // `destination` is compared as UTF-16 text against each fetched value's destination. For the
  // Values and Count faults the cases pass an empty string.
  FaultyValues(CComPtr<IValues> inner, HostFault fault, std::u16string destination)
      : inner_(std::move(inner)), fault_(fault), destination_(std::move(destination)) {}
  // Fetches the real value first so that its destination is known. Only then does it decide
  // whether this is the faulted value.
  HRESULT get_Item(VARIANT index, IValue** item) override {
    *item = nullptr;
    CComPtr<IValue> value;
    if (HRESULT hr = inner_->get_Item(index, &value); hr != S_OK) return hr;
    CComBSTR destination;
    value->get_Destination(&destination);
    // Values fetched by anything but a VT_I4 index, or with another destination, come back
    // unchanged. CopyTo adds the caller's reference.
    if (index.vt != VT_I4 || destination.View() != destination_) return value.CopyTo(item);
    // The Item fault makes just this one fetch fail. Every other value of the document is still
    // handed out.
    if (fault_ == HostFault::Item) return E_FAIL;
    *item = MakeComObject<FaultyValue>(value, fault_).Detach();
    return S_OK;
  }
  HRESULT get__NewEnum(IUnknown** e) override { return inner_->get__NewEnum(e); }
  // The Count fault fails only the count. The collection itself is still returned, so the export
  // gets as far as opening its tables before it stops.
  HRESULT get_Count(LONG* count) override { return fault_ == HostFault::Count ? E_FAIL : inner_->get_Count(count); }

 private:
  CComPtr<IValues> inner_;
  HostFault fault_;
  std::u16string destination_;
};

// The document data given to the connector. Everything forwards to the real data except the
// values, which it wraps in FaultyValues carrying the case's fault and destination.
class FaultyData : public ComObject<NoDispatch<IReleaseData>> {
 public:
  FaultyData(CComPtr<IReleaseData> inner, HostFault fault, std::u16string destination)
      : inner_(std::move(inner)), fault_(fault), destination_(std::move(destination)) {}
  HRESULT get_Name(BSTR* v) override { return inner_->get_Name(v); }
  HRESULT get_KofaxPDFFileName(BSTR* v) override { return inner_->get_KofaxPDFFileName(v); }
  HRESULT get_ConnectString(BSTR* v) override { return inner_->get_ConnectString(v); }
  HRESULT get_UserName(BSTR* v) override { return inner_->get_UserName(v); }
  HRESULT get_Password(BSTR* v) override { return inner_->get_Password(v); }
  // Each call builds a fresh FaultyValues around the real collection. The Values fault fails
  // before the real collection is even fetched.
  HRESULT get_Values(IValues** v) override {
    *v = nullptr;
    if (fault_ == HostFault::Values) return E_FAIL;
    CComPtr<IValues> real;
    if (HRESULT hr = inner_->get_Values(&real); hr != S_OK) return hr;
    *v = MakeComObject<FaultyValues>(real, fault_, destination_).Detach();
    return S_OK;
  }
  HRESULT get_CustomProperties(ICustomProperties** v) override { return inner_->get_CustomProperties(v); }
  HRESULT LogError(LONG a, LONG b, LONG c, BSTR m, BSTR mod, LONG l) override {
    return inner_->LogError(a, b, c, m, mod, l);
  }
  HRESULT SendMessage(BSTR m, LONG n, LONG i) override { return inner_->SendMessage(m, n, i); }

 private:
  CComPtr<IReleaseData> inner_;
  HostFault fault_;
  std::u16string destination_;
};

// Routes every ADO call of a release through the recorder, so a test can fail chosen calls and
// count or read the calls made.
class Failing : public ReleaseFixture {
 protected:
  // Tests call TearDown and SetUp again on this same fixture between cases. Clearing the
  // recorder's failures and calls here keeps one case's injected faults and journal out of the
  // next.
  void SetUp() override {
    ReleaseFixture::SetUp();
    recorder_.ClearFailures();
    recorder_.ClearCalls();
    recorder_.Install();
  }
  // Undoes SetUp in reverse order: the recorder is uninstalled before the base fixture tears down.
  void TearDown() override {
    recorder_.Uninstall();
    ReleaseFixture::TearDown();
  }

  // Counts recorded entries whose key equals `key` exactly, for instance every "Recordset.Update"
  // or "Recordset.CancelUpdate".
  std::size_t CountOf(const std::string& key) const {
    auto entries = recorder_.Entries();
    return static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [&](const ado::RecordedCall& c) { return c.key == key; }));
  }

  // Header values plus three invoice lines.
  static std::vector<capture::DocumentValue> ThreeLines() {
    // Takes the required values and replaces their last two entries with two three-row invoice
    // line columns, BLCIT and BLINQ, giving three TBLB records.
    auto values = RequiredValues();
    values.erase(values.end() - 2, values.end());
    values.push_back(TableValue("TBLB.BLCIT", {"A", "B", "C"}));
    values.push_back(TableValue("TBLB.BLINQ", {"1", "2", "3"}));
    return values;
  }

  // A record the database refuses, not for its key (a check constraint).
  static ado::ProviderErrors Refusal(const char16_t* text) {
    // A single provider error with DB_E_INTEGRITYVIOLATION, the given text and SQLSTATE 23513.
    // Tests expect its text to appear in the report between the failing call and the COM error
    // line.
    return {ado::MakeProviderError(DB_E_INTEGRITYVIOLATION, text, u"23513")};
  }

  ado::AdoRecorder recorder_;
};

// What the host fails to hand over: the values at all, or their count, end the document before or instead of
// writing; a value or a table value's rows that cannot be read are left out without a report.
TEST_F(Failing, HostCallsOnTheDocumentsValuesThatFail) {
  // One host fault with the reports, ADO objects and table contents it is expected to produce.
  struct Case {
    const char* what;
    HostFault fault;
    std::u16string destination;
    std::vector<std::string> reports;
    // The count of CoCreateInstance calls. For example, 4 is the connection plus the three header
    // recordsets, and 5 adds the TBLB recordset.
    std::size_t adoObjects;                       // the connection and the tables opened
    std::size_t records;                          // in each header table
    std::string currency;                         // TBHB.BHCUR
    std::vector<std::vector<std::string>> lines;  // BLCIT, BLITD per line
  };
  // Three lines carrying BLCIT A, B and C, each with its description null because the BLITD rows
  // could not be read.
  const std::vector<std::vector<std::string>> withoutDescriptions = {{"A", "<null>"}, {"B", "<null>"}, {"C", "<null>"}};
  // A worked case, "one value": fetching BHCUR fails, so TBHB's currency stays null, yet the
  // document releases. BLCIT has three rows and BLITD has four, so four lines are written and the
  // fourth has no BLCIT. With "their count", four objects are made but no record is written.
  const Case cases[] = {
      {"the values", HostFault::Values, u"", {"Failed to get values"}, 0, 0, "", {}},
      {"their count", HostFault::Count, u"", {"Failed to get count of values"}, 4, 0, "", {}},
      {"one value",
       HostFault::Item,
       u"TBHB.BHCUR",
       {},
       5,
       1,
       "<null>",
       {{"A", "w"}, {"B", "x"}, {"C", "y"}, {"<null>", "z"}}},
      {"a table value's rows", HostFault::RowValues, u"TBLB.BLITD", {}, 5, 1, "EUR", withoutDescriptions},
      {"a table value's row interface", HostFault::RowInterface, u"TBLB.BLITD", {}, 5, 1, "EUR", withoutDescriptions},
      {"a table value's row count", HostFault::RowCount, u"TBLB.BLITD", {}, 5, 1, "EUR", withoutDescriptions},
  };
  // Each case starts from empty tables and a clean recorder by tearing the fixture down and
  // setting it up again.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    // Clears the calls once more, so the journal holds only this release's calls.
    recorder_.ClearCalls();
    auto values = RequiredValues();
    values.erase(values.end() - 2, values.end());
    values.push_back(Value("TBHB.BHCUR", "EUR"));
    values.push_back(TableValue("TBLB.BLCIT", {"A", "B", "C"}));
    values.push_back(TableValue("TBLB.BLITD", {"w", "x", "y", "z"}));
    // The values are placed in document_ and fresh events are made. The real release data built
    // from them is then wrapped, so the host fault applies only to this document's values.
    document_.values = values;
    events_ = std::make_shared<RecordingEvents>();
    CComPtr<IReleaseData> data =
        MakeComObject<FaultyData>(capture::MakeReleaseData(document_, events_), c.fault, c.destination);
    connector_->putref_DocumentData(data);
    KfxReturnValue ret = KFX_REL_SUCCESS;
    // ReleaseDoc answers S_OK whether or not the document is released. The outcome is carried by
    // `ret`.
    EXPECT_EQ(connector_->ReleaseDoc(&ret), S_OK);
    // A case that expects no report expects the document to be released.
    const bool released = c.reports.empty();
    EXPECT_EQ(ret, released ? KFX_REL_SUCCESS : KFX_REL_ERROR);
    if (released) {
      EXPECT_THAT(Logged(), ElementsAre("Document Released Successfully C:\\release\\0001.pdf"));
      EXPECT_THAT(events_->messages, IsEmpty());
    } else {
      EXPECT_EQ(Logged(), c.reports);
      ASSERT_EQ(events_->messages.size(), c.reports.size());
      // Each failing case has exactly one report, so only the first message's text needs
      // comparing.
      EXPECT_EQ(events_->messages[0].text, c.reports[0]);
    }
    EXPECT_EQ(CountOf("CoCreateInstance"), c.adoObjects) << recorder_.Dump();
    // Failing to get the values stops the release before any ADO call at all.
    if (c.adoObjects == 0) {
      EXPECT_THAT(recorder_.Calls(), IsEmpty());
    }
    for (const char* table : {"TPEC", "TBHB", "TBSB"}) EXPECT_EQ(Rows(table).size(), c.records) << table;
    if (c.records) {
      // value_or turns a null column into the text "<null>", so null and missing values can be
      // compared like any other value.
      EXPECT_EQ(Rows("TBHB").at(0)["BHCUR"].value_or("<null>"), c.currency);
    }
    std::vector<std::vector<std::string>> lines;
    for (auto& line : Rows("TBLB"))
      lines.push_back({line["BLCIT"].value_or("<null>"), line["BLITD"].value_or("<null>")});
    EXPECT_EQ(lines, c.lines);
  }
}

// Fails the first matching call, either creating the connection object or opening it, with the
// given HRESULT and provider errors. In both cases no recordset is ever opened.
TEST_F(Failing, AConnectionThatCannotBeMadeOrOpenedLeavesTheTablesUntouched) {
  struct Case {
    const char* pattern;
    HRESULT hr;
    ado::ProviderErrors errors;
    const char* report;
  };
  const Case cases[] = {
      {"CoCreateInstance(Connection)",
       REGDB_E_CLASSNOTREG,
       {},
       "Error in ReleaseDoc: The dbAx Library failed to initialize\nCOM Error: Class not registered\n"
       "Source: CAxConnection::Create"},
      {"Connection.Open",
       DB_SEC_E_AUTH_FAILED,
       {ado::MakeProviderError(DB_SEC_E_AUTH_FAILED, u"Authorization failure for user KOFAXREL.", u"28000")},
       "Error in ReleaseDoc: CAxConnection::Open\nAuthorization failure for user KOFAXREL.\n"
       "COM Error: IDispatch error #3149"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    recorder_.ClearFailures();
    recorder_.FailWhen(c.pattern, 1, c.hr, c.errors);
    EXPECT_EQ(Release(RequiredValues()), KFX_REL_ERROR);
    EXPECT_THAT(Logged(), ElementsAre(c.report));
    EXPECT_EQ(CountOf("Recordset.Open"), 0u);
  }
  // Checked once, after both cases, since neither case may write anything.
  for (const char* table : {"TPEC", "TBHB", "TBSB", "TBLB"}) EXPECT_THAT(Rows(table), IsEmpty()) << table;
}

// Update number n is the commit of the n-th header table. So n-1 tables are committed before it
// and 3-n pending records are cancelled after it. For example, Update 2 fails TBHB: TPEC is
// committed and TBSB's record is cancelled once.
TEST_F(Failing, AHeaderCommitFailureCancelsWhatIsPending) {
  struct Case {
    std::size_t update;  // which Recordset.Update fails
    const char* table;
    std::size_t committed;  // header tables committed before it (TPEC, TBHB, TBSB in that order)
    std::size_t cancels;
  };
  const Case cases[] = {{1, "TPEC", 0, 2}, {2, "TBHB", 1, 1}, {3, "TBSB", 2, 0}};
  const char* tables[] = {"TPEC", "TBHB", "TBSB"};
  // Tables are not reset inside these loops, so the expected rows accumulate across cases and
  // modes. After the record mode cases TPEC holds 2 rows (from cases 2 and 3), TBHB holds 1 and
  // TBSB holds 0.
  std::size_t earlier[3] = {0, 0, 0};
  for (const CommitModeCase& mode : kCommitModes) {
    UseCommitMode(mode.property);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode.name) + ", " + c.table);
      recorder_.ClearFailures();
      recorder_.ClearCalls();
      recorder_.FailWhen("Recordset.Update", c.update, DB_E_INTEGRITYVIOLATION, Refusal(u"Check violated."));
      EXPECT_EQ(Release(RequiredValues()), KFX_REL_ERROR);
      EXPECT_THAT(Logged(), ElementsAre(std::string("Error Updating ") + c.table +
                                        ": CAxRecordset::Update\nCheck violated.\nCOM Error: IDispatch error #3119"));
      EXPECT_EQ(CountOf("Recordset.CancelUpdate"), c.cancels);
      // Committed record by record, the records before the failure stay; committed whole, nothing does.
      for (std::size_t t = 0; t < 3; ++t) {
        if (mode.keepsCommittedRecords && t < c.committed) ++earlier[t];
        EXPECT_EQ(Rows(tables[t]).size(), earlier[t]) << tables[t];
      }
      // A header failure ends the document before the TBLB table is reached.
      EXPECT_THAT(Rows("TBLB"), IsEmpty());
    }
  }
}

// Updates 1 to 3 commit the header tables, so Update 5 is the second of the three lines. The
// report names it "record 2 of 3".
TEST_F(Failing, ALineThatCannotBeCommittedIsCancelledAndTheNextLineKeepsItsNumber) {
  for (const CommitModeCase& mode : kCommitModes) {
    SCOPED_TRACE(mode.name);
    TearDown();
    SetUp();
    UseCommitMode(mode.property);
    recorder_.FailWhen("Recordset.Update", 5, DB_E_INTEGRITYVIOLATION, Refusal(u"Line refused."));
    EXPECT_EQ(Release(ThreeLines()), KFX_REL_ERROR);
    EXPECT_THAT(Logged(), ElementsAre("Error Updating TBLB record 2 of 3: CAxRecordset::Update\nLine refused.\n"
                                      "COM Error: IDispatch error #3119"));
    EXPECT_EQ(CountOf("Recordset.CancelUpdate"), 1u);
    EXPECT_EQ(CountOf("Recordset.Update"), 6u);  // the line after the refused one is still tried
    auto lines = Rows("TBLB");
    if (!mode.keepsCommittedRecords) {
      EXPECT_THAT(lines, IsEmpty());
      for (const char* table : {"TPEC", "TBHB", "TBSB"}) EXPECT_THAT(Rows(table), IsEmpty()) << table;
      continue;
    }
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(*lines[0]["BLOLN"], "1");
    EXPECT_EQ(*lines[1]["BLOLN"], "3");
    EXPECT_EQ(*lines[1]["BLCSQ"], "8");
    for (const char* table : {"TPEC", "TBHB", "TBSB"}) EXPECT_EQ(Rows(table).size(), 1u) << table;
  }
}

// Update 4 is the first line. The cancel of its pending record fails too, and then no further line
// is tried. Each failure gets a report of its own, the cancel's ending in the text for E_FAIL.
TEST_F(Failing, ALineThatCannotBeCancelledStopsTheLines) {
  for (const CommitModeCase& mode : kCommitModes) {
    SCOPED_TRACE(mode.name);
    TearDown();
    SetUp();
    UseCommitMode(mode.property);
    recorder_.FailWhen("Recordset.Update", 4, DB_E_INTEGRITYVIOLATION, Refusal(u"Line refused."));
    recorder_.FailWhen("Recordset.CancelUpdate", 1, E_FAIL, Refusal(u"Cancel refused."));
    EXPECT_EQ(Release(ThreeLines()), KFX_REL_ERROR);
    EXPECT_THAT(Logged(), ElementsAre("Error Updating TBLB record 1 of 3: CAxRecordset::Update\nLine refused.\n"
                                      "COM Error: IDispatch error #3119",
                                      "Error Updating TBLB: CAxRecordset::CancelUpdate\nCancel refused.\n"
                                      "COM Error: Unspecified error"));
    EXPECT_THAT(Rows("TBLB"), IsEmpty());
    // TPEC stands for the header tables: its record survives in record mode only.
    EXPECT_EQ(Rows("TPEC").size(), mode.keepsCommittedRecords ? 1u : 0u);
  }
}

TEST_F(Failing, ATableThatFailsToClose) {
  struct Case {
    // `close` is the position, in closing order, of the Recordset.Close call that fails.
    std::size_t close;  // the invoice lines' table closes first, then TBSB, TBHB, TPEC
    std::vector<std::string> reports;
  };
  const Case cases[] = {
      {1,
       {"Error Updating TBLB: The dbAx Library failed to close\nCOM Error: Unspecified error\n"
        "Source: CAxRecordset::Close"}},
      // A header recordset that fails to close after everything was written is not reported at all.
      {2, {}},
  };
  // Rows are not reset between cases, so in record mode each case adds one row to every table and
  // `kept` counts them. In document mode nothing is added.
  std::size_t kept = 0;
  for (const CommitModeCase& mode : kCommitModes) {
    UseCommitMode(mode.property);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode.name) + ", close " + std::to_string(c.close));
      recorder_.ClearFailures();
      // With close 2 (TBSB) the release still ends in KFX_REL_ERROR, but with no logged report and
      // no message to the platform.
      recorder_.FailWhen("Recordset.Close", c.close, E_FAIL);
      EXPECT_EQ(Release(RequiredValues()), KFX_REL_ERROR);
      EXPECT_EQ(Logged(), c.reports);
      EXPECT_EQ(events_->messages.size(), c.reports.size());
      // The document is committed whole only once its tables are closed: a failure to close leaves nothing.
      if (mode.keepsCommittedRecords) ++kept;
      for (const char* table : {"TPEC", "TBHB", "TBSB", "TBLB"}) EXPECT_EQ(Rows(table).size(), kept) << table;
    }
  }
}

TEST_F(Failing, TheTransactionOfADocument) {
  struct Case {
    const char* pattern;
    const char* report;
  };
  const Case cases[] = {
      {"Connection.BeginTrans",
       "Error in ReleaseDoc: CAxConnection::BeginTrans\nRefused.\nCOM Error: Unspecified error"},
      {"Connection.CommitTrans",
       "Error in ReleaseDoc: CAxConnection::CommitTrans\nRefused.\nCOM Error: Unspecified error"},
  };
  // A failed BeginTrans or CommitTrans leaves every table empty, whatever records had been
  // committed before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    recorder_.ClearFailures();
    recorder_.ClearCalls();
    recorder_.FailWhen(c.pattern, 1, E_FAIL, {ado::MakeProviderError(E_FAIL, u"Refused.", u"HY000")});
    EXPECT_EQ(Release(RequiredValues()), KFX_REL_ERROR);
    EXPECT_THAT(Logged(), ElementsAre(c.report));
    for (const char* table : {"TPEC", "TBHB", "TBSB", "TBLB"}) EXPECT_THAT(Rows(table), IsEmpty()) << table;
  }
  // Committed, the document stands: a connection that then fails to close does not fail it.
  recorder_.ClearFailures();
  // Only the first Connection.Close fails. The document was committed before it, so the release
  // succeeds.
  recorder_.FailWhen("Connection.Close", 1, E_FAIL);
  EXPECT_EQ(Release(RequiredValues()), KFX_REL_SUCCESS);
  EXPECT_THAT(Logged(), ElementsAre(StartsWith("Document Released Successfully ")));
  for (const char* table : {"TPEC", "TBHB", "TBSB", "TBLB"}) EXPECT_EQ(Rows(table).size(), 1u) << table;
  // A failed document is rolled back before its connection closes; a rollback that fails adds no report, and the
  // connection drops the transaction as it goes.
  recorder_.ClearFailures();
  recorder_.ClearCalls();
  // Update 2 is TBHB's commit, and the single rollback is made to fail.
  recorder_.FailWhen("Recordset.Update", 2, DB_E_INTEGRITYVIOLATION, Refusal(u"Check violated."));
  recorder_.FailWhen("Connection.RollbackTrans", 1, E_FAIL);
  EXPECT_EQ(Release(RequiredValues()), KFX_REL_ERROR);
  EXPECT_THAT(Logged(), ElementsAre(StartsWith("Error Updating TBHB: ")));
  EXPECT_EQ(CountOf("Connection.RollbackTrans"), 1u);
  // The one row in each table comes from the successful release above. The failed release adds
  // nothing even though its rollback failed.
  for (const char* table : {"TPEC", "TBHB", "TBSB", "TBLB"}) EXPECT_EQ(Rows(table).size(), 1u) << table;
}

// Another station took the document's key: the library's unique index refuses the TPEC record, and the document is
// stamped anew, all of its records alike, and released; only when that keeps failing is it reported.
TEST_F(Failing, AKeyThatIsTakenIsReplacedByALaterOne) {
  // The first Update, TPEC's commit, is refused with a unique constraint on PEGUI. That single
  // refusal must not fail the document.
  for (const CommitModeCase& mode : kCommitModes) {
    SCOPED_TRACE(mode.name);
    TearDown();
    SetUp();
    UseCommitMode(mode.property);
    recorder_.FailWhen(
        "Recordset.Update", 1, DB_E_INTEGRITYVIOLATION,
        {ado::MakeProviderError(DB_E_INTEGRITYVIOLATION, u"UNIQUE constraint failed: TPEC.PEGUI", u"23505")});
    ASSERT_EQ(Release(ThreeLines()), KFX_REL_SUCCESS) << recorder_.Dump();
    EXPECT_THAT(Logged(), ElementsAre(StartsWith("Document Released Successfully ")));
    std::vector<std::string> firstKey;
    // `rfind(prefix, 0) == 0` is a starts-with test. It keeps every value written to PEGUI, one
    // per attempt.
    for (const std::string& line : recorder_.Calls())
      if (line.rfind("Field[PEGUI].put_Value(", 0) == 0) firstKey.push_back(line);
    // Exactly two attempts are made. The second key is the one stored, and it is repeated in every
    // key column of TBHB, TBSB and each TBLB line.
    ASSERT_EQ(firstKey.size(), 2u);
    EXPECT_NE(firstKey[0], firstKey[1]);
    const std::string key = *Rows("TPEC").at(0)["PEGUI"];
    EXPECT_EQ(firstKey[1], "Field[PEGUI].put_Value(\"" + key + "\")");
    EXPECT_EQ(*Rows("TBHB").at(0)["BHICN"], key);
    EXPECT_EQ(*Rows("TBSB").at(0)["BSGUI"], key);
    for (Row& line : Rows("TBLB")) {
      EXPECT_EQ(*line["BLGUI"], key);
      EXPECT_EQ(*line["BLICN"], key);
    }
  }
  // A refusal that a new key does not cure is reported after a few attempts, and nothing is written.
  TearDown();
  SetUp();
  // Every Update is refused. TPEC is committed first, so each of the 50 Updates counted below is a
  // TPEC attempt before the report.
  recorder_.FailEvery("Recordset.Update", DB_E_INTEGRITYVIOLATION,
                      {ado::MakeProviderError(DB_E_INTEGRITYVIOLATION, u"Duplicate key.", u"23505")});
  EXPECT_EQ(Release(RequiredValues()), KFX_REL_ERROR);
  EXPECT_THAT(Logged(), ElementsAre("Error Updating TPEC: CAxRecordset::Update\nDuplicate key.\n"
                                    "COM Error: IDispatch error #3119"));
  EXPECT_EQ(CountOf("Recordset.Update"), 50u);
  for (const char* table : {"TPEC", "TBHB", "TBSB", "TBLB"}) EXPECT_THAT(Rows(table), IsEmpty()) << table;
}

TEST_F(Failing, AnUnknownCommitModeFailsBeforeAnyConnection) {
  // The property is checked before any ADO object is made, so the recorder sees no calls at all.
  UseCommitMode(u"sometimes");
  EXPECT_EQ(Release(RequiredValues()), KFX_REL_ERROR);
  EXPECT_THAT(Logged(), ElementsAre("Error in ReleaseDoc: The custom property 'commitMode' of the document class is "
                                    "'sometimes': it takes 'document' (each document is written whole or not at all) "
                                    "or 'record' (each record is committed on its own)."));
  EXPECT_THAT(recorder_.Calls(), IsEmpty());
  // Upper, mixed and lower case are all accepted, and so is an empty property. UseCommitMode takes
  // UTF-16, hence the conversion.
  for (const char* mode : {"RECORD", "Document", "document", ""}) {
    UseCommitMode(Utf8ToUtf16(mode));
    EXPECT_EQ(Release(RequiredValues()), KFX_REL_SUCCESS) << mode;
  }
}

TEST_F(Failing, AnAutomaticColumnThatCannotBeWrittenFailsTheDocument) {
  // The trailing `*` makes the pattern match any value written to PEGUI. The key in the report
  // cannot be predicted, so only the report's start and its ending are compared.
  recorder_.FailWhen("Field[PEGUI].put_Value(*", 1, DB_E_ERRORSOCCURRED);
  EXPECT_EQ(Release(RequiredValues()), KFX_REL_ERROR);
  auto logged = Logged();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], StartsWith("Error in ReleaseDoc: Failed to set Field 'PEGUI' to value '"));
  EXPECT_THAT(logged[0], ::testing::EndsWith("' (Error Code: 0x80040e21)"));
  for (const char* table : {"TPEC", "TBHB", "TBSB", "TBLB"}) EXPECT_THAT(Rows(table), IsEmpty()) << table;
}

// The fifth required value is replaced by a nine-digit BHIND, which is refused while the values
// are read. The first pending record's cancel then fails, giving a second report.
TEST_F(Failing, AHeaderRecordThatCannotBeCancelledIsReportedOnce) {
  auto values = RequiredValues();
  values[4] = Value("TBHB.BHIND", "202403150");
  recorder_.FailWhen("Recordset.CancelUpdate", 1, E_FAIL);
  EXPECT_EQ(Release(values), KFX_REL_ERROR);
  EXPECT_THAT(Logged(), ElementsAre(StartsWith("Error in readVariables: Invalid number of digits"),
                                    "Error in ReleaseDoc: CAxRecordset::CancelUpdate\nCOM Error: Unspecified error"));
}

// The success path's transaction: begun right after the connection opens, committed once every table is closed,
// before the connection closes.
TEST_F(Failing, TheReleaseTalksToTheDatabaseInTheDescribedOrder) {
  // Keeps only the calls that begin with one of the listed keys, in their journal order, and
  // ignores every other call.
  ASSERT_EQ(Release(ThreeLines()), KFX_REL_SUCCESS) << recorder_.Dump();
  std::vector<std::string> protocol;
  for (const std::string& line : recorder_.Calls()) {
    for (const char* key :
         {"CoCreateInstance", "Connection.put_CursorLocation", "Connection.Open", "Connection.BeginTrans",
          "Connection.CommitTrans", "Recordset.Open", "Recordset.Update", "Recordset.Close", "Connection.Close"}) {
      if (line.rfind(key, 0) == 0) protocol.push_back(line);
    }
  }
  // The data source is the fixture's directory with a "sqlite:" prefix. It appears in the connect
  // string that Connection.Open is expected to receive.
  const std::string server = "sqlite:" + dir_.string();
  EXPECT_THAT(
      protocol,
      ElementsAre("CoCreateInstance(Connection)", "Connection.put_CursorLocation(3)",
                  "Connection.Open(\"Provider=IBMDA400;Data source=" + server + ";\", \"KOFAXREL\", \"secret\", -1)",
                  "Connection.BeginTrans()", "CoCreateInstance(Recordset)",
                  "Recordset.Open(\"SELECT * FROM ECMLIB.TPEC WHERE 1=0\", <Connection>, 0, 3, -1)",
                  "CoCreateInstance(Recordset)",
                  "Recordset.Open(\"SELECT * FROM ECMLIB.TBHB WHERE 1=0\", <Connection>, 0, 3, -1)",
                  "CoCreateInstance(Recordset)",
                  "Recordset.Open(\"SELECT * FROM ECMLIB.TBSB WHERE 1=0\", <Connection>, 0, 3, -1)",
                  "Recordset.Update(<missing>, <missing>)", "Recordset.Update(<missing>, <missing>)",
                  "Recordset.Update(<missing>, <missing>)", "CoCreateInstance(Recordset)",
                  "Recordset.Open(\"SELECT * FROM ECMLIB.TBLB WHERE 1=0\", <Connection>, 0, 3, -1)",
                  "Recordset.Update(<missing>, <missing>)", "Recordset.Update(<missing>, <missing>)",
                  "Recordset.Update(<missing>, <missing>)", "Recordset.Close()", "Recordset.Close()",
                  "Recordset.Close()", "Recordset.Close()", "Connection.CommitTrans()", "Connection.Close()"));
}

}  // namespace
}  // namespace release_test
