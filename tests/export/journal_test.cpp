// A release's whole conversation with ADO, compared call by call with the order the export is built to keep:
// the connection, the three header tables opened for insert, the values with their copies, the automatic columns,
// the commits, the invoice lines, the cancels, and the closing of everything.
#include <functional>

#include "export/release_steps.h"
#include "platform/ado/recording/recorder.h"
#include "platform/com/activation.h"
#include "tests/support/release_fixture.h"

namespace release_test {
namespace {

using Journal = std::vector<std::string>;

// The recorder's journal names no object, so three header tables cancelled or closed in the wrong order would read
// the same. This stands in front of the recorder and names the table of every call made through a recordset
// ("TPEC: Recordset.AddNew(...)"); a recordset is known by the statement it is opened with. Calls through the
// recordset's fields are not named: their column names say where they belong.
class TableNames {
 public:
  explicit TableNames(ado::AdoRecorder& recorder) : state_(std::make_shared<State>(recorder)) {
    CComPtr<IClassFactory> recording;
    EXPECT_EQ(CoGetClassObject(CLSID_Recordset, CLSCTX_INPROC_SERVER, nullptr, IClassFactory::iid,
                               reinterpret_cast<void**>(&recording)),
              S_OK);
    EXPECT_EQ(CoRegisterInprocClass(CLSID_Recordset, MakeComObject<Factory>(state_, recording), &cookie_), S_OK);
  }
  ~TableNames() { CoRevokeInprocClass(cookie_); }
  TableNames(const TableNames&) = delete;
  TableNames& operator=(const TableNames&) = delete;

  // Starts the journal afresh.
  void ClearCalls() {
    state_->recorder.ClearCalls();
    state_->owner.clear();
  }

  // The recorder's journal with the table in front of every recordset call.
  Journal Calls() const {
    Journal lines = state_->recorder.Calls();
    for (std::size_t i = 0; i < lines.size() && i < state_->owner.size(); ++i) {
      const int owner = state_->owner[i];
      if (owner >= 0) lines[i] = state_->tables[static_cast<std::size_t>(owner)] + ": " + lines[i];
    }
    return lines;
  }

 private:
  struct State {
    explicit State(ado::AdoRecorder& r) : recorder(r) {}
    ado::AdoRecorder& recorder;
    std::vector<std::string> tables;  // per recordset, in order of creation
    std::vector<int> owner;           // per journal line: the recordset that made it, or -1
    // Runs a call on recordset `id`; the journal lines it adds are that recordset's.
    HRESULT Made(int id, const std::function<HRESULT()>& call) {
      const std::size_t before = recorder.CallCount();
      HRESULT hr = call();
      owner.resize(recorder.CallCount(), -1);
      for (std::size_t i = before; i < owner.size(); ++i) owner[i] = id;
      return hr;
    }
  };
  using StatePtr = std::shared_ptr<State>;

  class Recordset : public ComObject<NoDispatch<_Recordset>> {
   public:
    Recordset(StatePtr st, CComPtr<_Recordset> inner, int id) : st_(std::move(st)), in_(std::move(inner)), id_(id) {}
    HRESULT get_Source(VARIANT* v) override {
      return Do([&] { return in_->get_Source(v); });
    }
    HRESULT put_Source(BSTR v) override {
      // "SELECT * FROM LIBRARY.TABLE WHERE 1=0"
      std::string source = Utf16ToUtf8(BstrView(v));
      std::size_t dot = source.find('.'), end = source.find(' ', dot);
      if (dot != std::string::npos) st_->tables[static_cast<std::size_t>(id_)] = source.substr(dot + 1, end - dot - 1);
      return Do([&] { return in_->put_Source(v); });
    }
    HRESULT get_ActiveConnection(VARIANT* v) override {
      return Do([&] { return in_->get_ActiveConnection(v); });
    }
    HRESULT putref_ActiveConnection(IDispatch* c) override {
      return Do([&] { return in_->putref_ActiveConnection(c); });
    }
    HRESULT get_CursorType(CursorTypeEnum* v) override {
      return Do([&] { return in_->get_CursorType(v); });
    }
    HRESULT put_CursorType(CursorTypeEnum v) override {
      return Do([&] { return in_->put_CursorType(v); });
    }
    HRESULT get_CursorLocation(CursorLocationEnum* v) override {
      return Do([&] { return in_->get_CursorLocation(v); });
    }
    HRESULT put_CursorLocation(CursorLocationEnum v) override {
      return Do([&] { return in_->put_CursorLocation(v); });
    }
    HRESULT get_LockType(LockTypeEnum* v) override {
      return Do([&] { return in_->get_LockType(v); });
    }
    HRESULT put_LockType(LockTypeEnum v) override {
      return Do([&] { return in_->put_LockType(v); });
    }
    HRESULT get_CacheSize(LONG* v) override {
      return Do([&] { return in_->get_CacheSize(v); });
    }
    HRESULT put_CacheSize(LONG v) override {
      return Do([&] { return in_->put_CacheSize(v); });
    }
    HRESULT get_MarshalOptions(MarshalOptionsEnum* v) override {
      return Do([&] { return in_->get_MarshalOptions(v); });
    }
    HRESULT put_MarshalOptions(MarshalOptionsEnum v) override {
      return Do([&] { return in_->put_MarshalOptions(v); });
    }
    HRESULT get_State(LONG* v) override {
      return Do([&] { return in_->get_State(v); });
    }
    HRESULT get_EditMode(EditModeEnum* v) override {
      return Do([&] { return in_->get_EditMode(v); });
    }
    HRESULT get_BOF(VARIANT_BOOL* v) override {
      return Do([&] { return in_->get_BOF(v); });
    }
    HRESULT get_EOF(VARIANT_BOOL* v) override {
      return Do([&] { return in_->get_EOF(v); });
    }
    HRESULT get_Fields(Fields** v) override {
      return Do([&] { return in_->get_Fields(v); });
    }
    HRESULT Open(VARIANT source, VARIANT connection, CursorTypeEnum cursor, LockTypeEnum lock, LONG options) override {
      return Do([&] { return in_->Open(source, connection, cursor, lock, options); });
    }
    HRESULT Close() override {
      return Do([&] { return in_->Close(); });
    }
    HRESULT Supports(CursorOptionEnum o, VARIANT_BOOL* v) override {
      return Do([&] { return in_->Supports(o, v); });
    }
    HRESULT AddNew(VARIANT f, VARIANT v) override {
      return Do([&] { return in_->AddNew(f, v); });
    }
    HRESULT Update(VARIANT f, VARIANT v) override {
      return Do([&] { return in_->Update(f, v); });
    }
    HRESULT CancelUpdate() override {
      return Do([&] { return in_->CancelUpdate(); });
    }
    HRESULT Resync(AffectEnum a, ResyncEnum r) override {
      return Do([&] { return in_->Resync(a, r); });
    }
    HRESULT MoveFirst() override {
      return Do([&] { return in_->MoveFirst(); });
    }
    HRESULT MoveNext() override {
      return Do([&] { return in_->MoveNext(); });
    }

   private:
    HRESULT Do(const std::function<HRESULT()>& call) { return st_->Made(id_, call); }
    StatePtr st_;
    CComPtr<_Recordset> in_;
    int id_;
  };

  class Factory : public ComObject<IClassFactory> {
   public:
    Factory(StatePtr st, CComPtr<IClassFactory> recording) : st_(std::move(st)), recording_(std::move(recording)) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
      *ppv = nullptr;
      const int id = static_cast<int>(st_->tables.size());
      st_->tables.push_back("?");
      CComPtr<_Recordset> inner;
      HRESULT hr = st_->Made(
          id, [&] { return recording_->CreateInstance(outer, _Recordset::iid, reinterpret_cast<void**>(&inner)); });
      if (FAILED(hr)) return hr;
      return MakeComObject<Recordset>(st_, inner, id)->QueryInterface(riid, ppv);
    }
    HRESULT LockServer(int) override { return S_OK; }

   private:
    StatePtr st_;
    CComPtr<IClassFactory> recording_;
  };

  StatePtr state_;
  DWORD cookie_ = 0;
};

// ---------------------------------------------------------------------------------------------------------------
// The ADO calls behind each data-access operation
// ---------------------------------------------------------------------------------------------------------------

// A property that is set and then read back.
Journal SetThenRead(const std::string& object, const std::string& property, const std::string& value) {
  return {object + ".put_" + property + "(" + value + ")", object + ".get_" + property + "()"};
}

Journal Prefixed(const std::string& table, Journal lines) {
  for (std::string& line : lines) line = table + ": " + line;
  return lines;
}

Journal Flat(const std::vector<Journal>& parts) {
  Journal lines;
  for (const Journal& part : parts) lines.insert(lines.end(), part.begin(), part.end());
  return lines;
}

// Opening a table for insert: CreateObject, CursorType 0, CacheSize 1, Open with its statement (the source and the
// connection set, CursorLocation 3, then cursor type 0, optimistic locking, options -1), MarshalOptions 1.
Journal OpenForInsert(const std::string& table) {
  const std::string statement = "\"SELECT * FROM ECMLIB." + table + " WHERE 1=0\"";
  return Prefixed(table,
                  Flat({{"CoCreateInstance(Recordset)"},
                        SetThenRead("Recordset", "CursorType", "0"),
                        SetThenRead("Recordset", "CacheSize", "1"),
                        {"Recordset.put_Source(" + statement + ")", "Recordset.putref_ActiveConnection(<Connection>)"},
                        SetThenRead("Recordset", "CursorLocation", "3"),
                        {"Recordset.Open(" + statement + ", <Connection>, 0, 3, -1)", "Recordset.get_Fields()"},
                        SetThenRead("Recordset", "MarshalOptions", "1")}));
}

// A new record.
Journal AddNew(const std::string& table) {
  return Prefixed(table, {"Recordset.Supports(0x1000400)", "Recordset.AddNew(<missing>, <missing>)"});
}

// SetFieldValue: the column's type, for a decimal column its precision, then the write itself (the column looked up
// again, its attributes, its value).
Journal Write(const std::string& column, const std::string& text, bool decimal) {
  const std::string field = "Field[" + column + "].";
  Journal lines = {"Fields.get_Item(\"" + column + "\")", field + "get_Type()"};
  if (decimal) lines.push_back(field + "get_Precision()");
  lines.insert(lines.end(), {"Fields.get_Item(\"" + column + "\")", field + "get_Attributes()",
                             field + "put_Value(\"" + text + "\")"});
  return lines;
}
Journal Text(const std::string& column, const std::string& text) { return Write(column, text, false); }
Journal Decimal(const std::string& column, const std::string& text) { return Write(column, text, true); }

// Update. The embedded provider offers no resync, so none is asked for.
Journal Commit(const std::string& table) {
  return Prefixed(table, {"Recordset.Supports(0x20000)", "Recordset.Supports(0x1008000)",
                          "Recordset.Update(<missing>, <missing>)"});
}

// The provider's error (one for a refused value) read into the message of the failed call, then cleared.
Journal ProviderError() {
  return {"Connection.get_Errors()", "Errors.get_Count()",      "Errors.get_Item(0)",
          "Error.get_Number()",      "Error.get_Description()", "Errors.Clear()"};
}

// CancelUpdate with a record pending.
Journal Cancel(const std::string& table) {
  return Prefixed(table, {"Recordset.get_EditMode()", "Recordset.CancelUpdate()"});
}

// Closing an open recordset; the state check alone once it is closed.
Journal Close(const std::string& table) {
  return Prefixed(table, {"Recordset.get_State()", "Recordset.MoveFirst()", "Recordset.Close()"});
}
Journal Closed(const std::string& table) { return Prefixed(table, {"Recordset.get_State()"}); }

// 14:05:09.007 UTC on 3 June 2014, for every reading.
std::int64_t StillClock() { return 1401804309007; }
const std::string kKey = "140603140509007", kDate = "20140603", kTime = "140509";

class ReleaseJournal : public ReleaseFixture {
 protected:
  void SetUp() override {
    ReleaseFixture::SetUp();
    recorder_.Install();
    names_ = std::make_unique<TableNames>(recorder_);
  }
  void TearDown() override {
    SetReleaseClock(nullptr);
    names_.reset();
    recorder_.Uninstall();
    ReleaseFixture::TearDown();
  }
  ado::AdoRecorder recorder_;
  std::unique_ptr<TableNames> names_;
};

TEST_F(ReleaseJournal, EveryCallInItsPlace) {
  // The password as the administrator typed it, blanks and all.
  document_.password = u"  s3cret pw ";
  const std::string open = "Connection.Open(\"Provider=IBMDA400;Data source=sqlite:" + dir_.string() +
                           ";\", \"KOFAXREL\", \"  s3cret pw \", -1)";
  // The connection: constructor, Create, CursorLocation 3, Open, the document's transaction; the header tables
  // opened in the order TPEC, TBHB, TBSB, each with its new record.
  const Journal connect = Flat({{"CoCreateInstance(Connection)"},
                                SetThenRead("Connection", "CursorLocation", "3"),
                                {open},
                                {"Connection.BeginTrans()"},
                                OpenForInsert("TPEC"),
                                AddNew("TPEC"),
                                OpenForInsert("TBHB"),
                                AddNew("TBHB"),
                                OpenForInsert("TBSB"),
                                AddNew("TBSB")});
  // The header tables closed in the order TBSB, TBHB, TPEC; the failed document's transaction rolled back; then the
  // connection; their destructors, in the same order, find them closed.
  const Journal close = Flat({Close("TBSB"),
                              Close("TBHB"),
                              Close("TPEC"),
                              {"Connection.RollbackTrans()", "Connection.get_State()", "Connection.Close()"},
                              Closed("TBSB"),
                              Closed("TBHB"),
                              Closed("TPEC"),
                              {"Connection.get_State()"}});
  // The common values of every invoice line, in the ascending order of their columns.
  const Journal common =
      Flat({Decimal("BLCRD", kDate), Decimal("BLCRT", kTime), Text("BLCRU", "SCANUSER"), Text("BLGUI", kKey),
            Text("BLICN", kKey), Decimal("BLLMD", kDate), Decimal("BLLMT", kTime), Text("BLLMU", "SCANUSER"),
            Decimal("BLMSN", "1"), Decimal("BLORD", "123456"), Text("BLPCF", "0"), Text("BLRID", "BL"),
            Text("BLSID", "SUPPLIER01")});

  struct Case {
    const char* what;
    std::vector<capture::DocumentValue> values;
    const char* report;  // the start of the one report
    Journal journal;
  };
  const Case cases[] = {
      {"header values with their copies, and two invoice lines of which the first is refused",
       {Value("TPEC.PESID", "SUPPLIER01"), Value("TPEC.PELDU", "SCANUSER"), Value("TBHB.BHIND", "20240315"),
        Value("TBSB.BSORD", "123456"), TableValue("TBLB.BLCIT", {"A", "B"}), TableValue("TBLB.BLINQ", {"two", "2"})},
       "Error Updating TBLB record 1 of 2: CAxRecordset::Update\n",
       Flat({connect,
             // The values in their order, each header value followed by its copies in the order of the copy table;
             // the copies into the invoice lines wait for the lines.
             Text("PESID", "SUPPLIER01"), Text("BHSID", "SUPPLIER01"), Text("BSSID", "SUPPLIER01"),
             Text("PELDU", "SCANUSER"), Text("BHCRU", "SCANUSER"), Text("BSCRU", "SCANUSER"), Text("PELMU", "SCANUSER"),
             Text("BHLMU", "SCANUSER"), Text("BSLMU", "SCANUSER"), Decimal("BHIND", "20240315"),
             Decimal("BSORD", "123456"),
             // The automatic columns, row by row, each row from TPEC to TBSB.
             Text("PEGUI", kKey), Text("BHGUI", kKey), Text("BSGUI", kKey), Decimal("PELDD", kDate),
             Decimal("BHCRD", kDate), Decimal("BSCRD", kDate), Decimal("PELDT", kTime), Decimal("BHCRT", kTime),
             Decimal("BSCRT", kTime), Decimal("PELMD", kDate), Decimal("BHLMD", kDate), Decimal("BSLMD", kDate),
             Decimal("PELMT", kTime), Decimal("BHLMT", kTime), Decimal("BSLMT", kTime), Text("PERID", "PE"),
             Text("BHRID", "BH"), Text("BSRID", "BS"), Text("PEICN", kKey), Text("BHICN", kKey), Text("BSICN", kKey),
             Decimal("PEMSN", "1"), Decimal("BHMSN", "1"), Decimal("BSMSN", "1"), Text("BHPCF", "0"),
             Text("BSPCF", "0"), Text("PEECA", "ECM617"), Text("PESTS", "0"), Text("BHDIR", "I"), Decimal("BHCSQ", "1"),
             Decimal("BSCSQ", "3"),
             // The three commits.
             Commit("TPEC"), Commit("TBHB"), Commit("TBSB"),
             // The invoice lines: one table, one record per row: the common values, the numbering, the row's own.
             OpenForInsert("TBLB"), AddNew("TBLB"), common, Decimal("BLOLN", "1"), Decimal("BLINL", "1"),
             Decimal("BLCSQ", "4"), Text("BLCIT", "A"), Decimal("BLINQ", "two"), Commit("TBLB"), ProviderError(),
             Cancel("TBLB"), AddNew("TBLB"), common, Decimal("BLOLN", "2"), Decimal("BLINL", "2"),
             Decimal("BLCSQ", "6"), Text("BLCIT", "B"), Decimal("BLINQ", "2"), Commit("TBLB"), Close("TBLB"),
             Closed("TBLB"), close})},
      {"a value refused while the values are collected",
       {Value("TPEC.PESID", "SUPPLIER01"), Value("TBHB.BHIND", "202403150")},
       "Error in readVariables: Invalid number of digits in decimal Field 'BHIND' (9 > 8)",
       Flat({connect,
             Text("PESID", "SUPPLIER01"),
             Text("BHSID", "SUPPLIER01"),
             Text("BSSID", "SUPPLIER01"),
             // Nine digits for eight: refused before the value is written.
             {"Fields.get_Item(\"BHIND\")", "Field[BHIND].get_Type()", "Field[BHIND].get_Precision()"},
             // The pending records cancelled in the order TPEC, TBHB, TBSB.
             Cancel("TPEC"),
             Cancel("TBHB"),
             Cancel("TBSB"),
             close})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetReleaseClock(&StillClock);  // a clock of its own for each document: the key is the clock's time
    names_->ClearCalls();
    EXPECT_EQ(Release(c.values), KFX_REL_ERROR);
    EXPECT_THAT(Logged(), ::testing::ElementsAre(::testing::StartsWith(c.report)));
    const Journal journal = names_->Calls();
    EXPECT_EQ(journal.size(), c.journal.size());
    for (std::size_t i = 0; i < std::max(journal.size(), c.journal.size()); ++i) {
      const std::string got = i < journal.size() ? journal[i] : "<nothing>";
      const std::string want = i < c.journal.size() ? c.journal[i] : "<nothing>";
      if (got != want) {
        ADD_FAILURE() << "call " << i + 1 << ": " << got << "\n expected: " << want;
        break;
      }
    }
  }
}

}  // namespace
}  // namespace release_test
