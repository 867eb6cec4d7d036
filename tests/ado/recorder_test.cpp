/*
 * Tests an ADO call recorder that, once installed, wraps the objects created through the
 * Connection and Recordset classes so that each call made through them is logged as a text line
 * with its arguments and result, while the real objects still do the work. The fixture makes a
 * library with one table T and installs the recorder before each test, and OpenBoth opens a
 * connection and an empty insert recordset through the wrapped classes. The tests make chosen
 * calls fail before they reach the real object: by position, by the k-th call matching a pattern,
 * or by every matching call. They also check that a repeated run logs the same calls and that
 * uninstalling stops the wrapping of new objects.
 */
#include "platform/ado/recording/recorder.h"

#include <gtest/gtest.h>

#include "tests/support/ado_test_support.h"

namespace {

using adotest::ErrorsOf;
using Lines = std::vector<std::string>;

class Recorder : public ::testing::Test {
 protected:
  void SetUp() override {
    adotest::MakeLibrary(dir_, u"ECMLIB", {u"CREATE TABLE ECMLIB.T (NAME CHAR(4), AMT DECIMAL(5,2))"});
    // Only objects created after this are wrapped, as the uninstall test shows from the other
    // side, so it has to come before every NewConnection and NewRecordset.
    rec_.Install();
  }

  // Opens a connection and an insert recordset through the recorded classes.
  void OpenBoth() {
    conn_ = adotest::NewConnection();
    ASSERT_EQ(conn_->Open(CComBSTR(dir_.ConnectionString()), CComBSTR(u"me"), CComBSTR(u"pw"), -1), S_OK);
    rs_ = adotest::NewRecordset();
    // WHERE 1=0 yields no rows, so the recordset only describes T's columns. With adLockOptimistic
    // it accepts AddNew and Update, and the log shows the two enums as 0 and 3.
    ASSERT_EQ(rs_->Open(CComVariant(u"SELECT * FROM ECMLIB.T WHERE 1=0"),
                        CComVariant(static_cast<IDispatch*>(conn_.get())), adOpenForwardOnly, adLockOptimistic, -1),
              S_OK);
  }
  // Ignores both HRESULTs. Each use adds a get_Fields line and a get_Item line to the log, and the
  // expected lists count on both.
  CComPtr<Field> FieldOf(const char16_t* name) {
    CComPtr<Fields> fields;
    rs_->get_Fields(&fields);
    CComPtr<Field> f;
    fields->get_Item(CComVariant(name), &f);
    return f;
  }

  // Declared first, so the apartment outlives every member below, which are destroyed in reverse
  // order: rs_, conn_ and the recorder go before it ends.
  adotest::ComApartment com_;
  adotest::TempDir dir_;
  ado::AdoRecorder rec_;
  CComPtr<_Connection> conn_;
  CComPtr<_Recordset> rs_;
};

TEST_F(Recorder, LogsEveryCallWithItsArguments) {
  OpenBoth();
  VARIANT_BOOL b;
  rs_->Supports(adAddNew, &b);
  rs_->AddNew(OptionalArgumentOmitted(), OptionalArgumentOmitted());
  // Asked for in lower case: get_Item logs the name as it was passed, while the later Field lines
  // carry the column's own name, AMT.
  CComPtr<Field> f = FieldOf(u"amt");
  DataTypeEnum type;
  BYTE precision;
  LONG attributes;
  f->get_Type(&type);
  f->get_Precision(&precision);
  f->get_Attributes(&attributes);
  f->put_Value(CComVariant(u"1.5"));
  rs_->Update(OptionalArgumentOmitted(), OptionalArgumentOmitted());
  CComPtr<Errors> errors;
  conn_->get_Errors(&errors);
  LONG count;
  errors->get_Count(&count);
  errors->Clear();
  std::string cs = adotest::Narrow(dir_.ConnectionString());
  EXPECT_EQ(rec_.Calls(), (Lines{
                              "CoCreateInstance(Connection)",
                              "Connection.Open(\"" + cs + "\", \"me\", \"pw\", -1)",
                              "CoCreateInstance(Recordset)",
                              "Recordset.Open(\"SELECT * FROM ECMLIB.T WHERE 1=0\", <Connection>, 0, 3, -1)",
                              "Recordset.Supports(0x1000400)",
                              "Recordset.AddNew(<missing>, <missing>)",
                              "Recordset.get_Fields()",
                              "Fields.get_Item(\"amt\")",
                              "Field[AMT].get_Type()",
                              "Field[AMT].get_Precision()",
                              "Field[AMT].get_Attributes()",
                              "Field[AMT].put_Value(\"1.5\")",
                              "Recordset.Update(<missing>, <missing>)",
                              "Connection.get_Errors()",
                              "Errors.get_Count()",
                              "Errors.Clear()",
                          }))
      << rec_.Dump();
  // Entry 8 is get_Type, counting CoCreateInstance(Connection) as 0. Its key keeps only the class
  // and method, without the field name or the arguments.
  auto entries = rec_.Entries();
  EXPECT_EQ(entries[8].key, "Field.get_Type");
  for (const auto& e : entries) EXPECT_EQ(e.hr, S_OK) << e.line;
  // The real objects did the work.
  EXPECT_EQ(adotest::ReadRows(conn_, u"SELECT AMT FROM ECMLIB.T").at(0).at(0), u"1.50");
}

TEST_F(Recorder, ArgumentTexts) {
  OpenBoth();
  CComPtr<Fields> fields;
  rs_->get_Fields(&fields);
  CComPtr<Field> f;
  CComVariant null;
  null.vt = VT_NULL;
  CComVariant shortIndex;
  shortIndex.vt = VT_I2;
  shortIndex.iVal = 1;
  rec_.ClearCalls();
  fields->get_Item(shortIndex, &f);
  // Replaces f with column 0, NAME, so the put_Value calls below go to NAME and not to AMT at
  // index 1. A VT_I4 index is logged bare, while the VT_I2 index above is tagged (short).
  fields->get_Item(CComVariant(LONG{0}), &f);
  // A quote, a backslash and a newline come out as C-style escapes in the log.
  f->put_Value(CComVariant(u"a\"b\\c\nd"));
  f->put_Value(null);
  f->put_Value(CComVariant(2.5));
  f->put_Value(CComVariant(true));
  f->put_Value(CComVariant());
  rs_->putref_ActiveConnection(nullptr);
  EXPECT_EQ(rec_.Calls(), (Lines{
                              "Fields.get_Item((short)1)",
                              "Fields.get_Item(0)",
                              "Field[NAME].put_Value(\"a\\\"b\\\\c\\nd\")",
                              "Field[NAME].put_Value(<null>)",
                              "Field[NAME].put_Value((double)2.5)",
                              "Field[NAME].put_Value(true)",
                              "Field[NAME].put_Value(<empty>)",
                              "Recordset.putref_ActiveConnection(<nothing>)",
                          }));
}

TEST_F(Recorder, FailsTheNthCallWithoutReachingTheRealObject) {
  const ado::ProviderErrors errors = {
      ado::MakeProviderError(DB_SEC_E_AUTH_FAILED, u"Password wrong", u"28000", 7),
      ado::MakeProviderError(E_FAIL, u"Second", u"HY000"),
  };
  // Calls are counted from 1 over all recorded calls: call 1 is CoCreateInstance(Connection) and
  // call 2 is its Open. That Open returns the given HRESULT and puts both errors into the
  // connection's Errors collection in order.
  rec_.FailCall(2, DB_SEC_E_AUTH_FAILED, errors);
  conn_ = adotest::NewConnection();
  EXPECT_EQ(conn_->Open(CComBSTR(dir_.ConnectionString()), nullptr, nullptr, -1), DB_SEC_E_AUTH_FAILED);
  LONG state = -1;
  conn_->get_State(&state);
  // The real Open never ran, so the connection stays closed.
  EXPECT_EQ(state, adStateClosed);
  auto placed = ErrorsOf(conn_);
  ASSERT_EQ(placed.size(), 2u);
  EXPECT_EQ(placed[0].number, DB_SEC_E_AUTH_FAILED);
  EXPECT_EQ(placed[0].description, u"Password wrong");
  EXPECT_EQ(placed[0].sqlState, u"28000");
  EXPECT_EQ(placed[0].nativeError, 7);
  EXPECT_EQ(placed[1].description, u"Second");
  auto entries = rec_.Entries();
  ASSERT_GE(entries.size(), 2u);
  EXPECT_TRUE(entries[1].injected);
  EXPECT_EQ(entries[1].hr, DB_SEC_E_AUTH_FAILED);
  EXPECT_FALSE(entries[0].injected);
}

TEST_F(Recorder, FailsTheKthOrEveryMatchingCall) {
  // Only the second call whose key is Recordset.Update fails; the first and third go through.
  rec_.FailWhen("Recordset.Update", 2, DB_E_DATAOVERFLOW,
                {ado::MakeProviderError(DB_E_DATAOVERFLOW, u"too long", u"22001")});
  // Every put_Value on NAME fails whatever its argument, and no errors are given. Calls on AMT
  // don't match the pattern.
  rec_.FailEvery("Field[NAME].put_Value(*", E_FAIL);
  OpenBoth();
  auto add = [&] { return rs_->AddNew(OptionalArgumentOmitted(), OptionalArgumentOmitted()); };
  auto update = [&] { return rs_->Update(OptionalArgumentOmitted(), OptionalArgumentOmitted()); };
  ASSERT_EQ(add(), S_OK);
  EXPECT_EQ(FieldOf(u"NAME")->put_Value(CComVariant(u"x")), E_FAIL);
  EXPECT_EQ(FieldOf(u"NAME")->put_Value(CComVariant(u"y")), E_FAIL);
  EXPECT_EQ(FieldOf(u"AMT")->put_Value(CComVariant(u"1")), S_OK);
  EXPECT_TRUE(ErrorsOf(conn_).empty());  // no errors given: the collection is left alone
  EXPECT_EQ(update(), S_OK);
  ASSERT_EQ(add(), S_OK);
  EXPECT_EQ(update(), DB_E_DATAOVERFLOW);  // the second Update
  auto placed = ErrorsOf(conn_);
  ASSERT_EQ(placed.size(), 1u);
  EXPECT_EQ(placed[0].sqlState, u"22001");
  // The record added before the failed Update is still pending, so this third Update writes the
  // second row.
  EXPECT_EQ(update(), S_OK);  // the third
  rec_.ClearFailures();
  ASSERT_EQ(add(), S_OK);
  EXPECT_EQ(FieldOf(u"NAME")->put_Value(CComVariant(u"z")), S_OK);
  // Cancelling the last record leaves two rows, from the first and the third Update.
  rs_->CancelUpdate();
  EXPECT_EQ(adotest::ReadRows(conn_, u"SELECT * FROM ECMLIB.T").size(), 2u);
}

TEST_F(Recorder, FailsACreation) {
  // The pattern includes the parentheses of the logged line. Only its first match fails, with no
  // errors given.
  rec_.FailWhen("CoCreateInstance(Recordset)", 1, REGDB_E_CLASSNOTREG);
  CComPtr<_Recordset> r;
  EXPECT_EQ(
      CoCreateInstance(CLSID_Recordset, nullptr, CLSCTX_INPROC_SERVER, IID__Recordset, reinterpret_cast<void**>(&r)),
      REGDB_E_CLASSNOTREG);
  // The failed creation left the out pointer null, and the second matching creation reaches the
  // real class.
  EXPECT_FALSE(r);
  EXPECT_EQ(
      CoCreateInstance(CLSID_Recordset, nullptr, CLSCTX_INPROC_SERVER, IID__Recordset, reinterpret_cast<void**>(&r)),
      S_OK);
  EXPECT_TRUE(r);
}

TEST_F(Recorder, TheSameRunGivesTheSameCalls) {
  auto run = [&] {
    // Each run clears the log and releases both objects at its end, so the next run creates fresh
    // objects and must log the same lines.
    rec_.ClearCalls();
    OpenBoth();
    rs_->AddNew(OptionalArgumentOmitted(), OptionalArgumentOmitted());
    FieldOf(u"NAME")->put_Value(CComVariant(u"n"));
    rs_->Update(OptionalArgumentOmitted(), OptionalArgumentOmitted());
    rs_->Close();
    conn_->Close();
    rs_.Release();
    conn_.Release();
    return rec_.Calls();
  };
  Lines first = run();
  EXPECT_EQ(run(), first);
  // CallCount counts from the last ClearCalls, so after the second run it matches a single run.
  EXPECT_EQ(rec_.CallCount(), first.size());
}

TEST_F(Recorder, UninstallStopsRecordingNewObjects) {
  conn_ = adotest::NewConnection();
  rec_.Uninstall();
  EXPECT_FALSE(rec_.Installed());
  CComPtr<_Recordset> real = adotest::NewRecordset();
  // A recorded connection handed to a real recordset still works.
  ASSERT_EQ(conn_->Open(CComBSTR(dir_.ConnectionString()), nullptr, nullptr, -1), S_OK);
  EXPECT_EQ(real->Open(CComVariant(u"SELECT * FROM ECMLIB.T"), CComVariant(static_cast<IDispatch*>(conn_.get())),
                       adOpenForwardOnly, adLockReadOnly, -1),
            S_OK);
  // The null user and password are logged as empty strings. The real recordset's Open is absent
  // from the log.
  EXPECT_EQ(rec_.Calls(),
            (Lines{"CoCreateInstance(Connection)",
                   "Connection.Open(\"" + adotest::Narrow(dir_.ConnectionString()) + "\", \"\", \"\", -1)"}));
}

TEST(RecorderPattern, KeysAndWildcards) {
  struct Case {
    const char* pattern;
    const char* key;
    const char* line;
    bool matches;
  };
  // A pattern has to match a whole string, either the key or the logged line: Recordset.Update
  // does not match UpdateBatch, and [A] is literal text, so it fails on Field[AB]. * stands for
  // any run of characters, and ? stood for the single s of Errors.
  const Case cases[] = {
      {"Recordset.Update", "Recordset.Update", "Recordset.Update(<missing>, <missing>)", true},
      {"Recordset.Update", "Recordset.UpdateBatch", "Recordset.UpdateBatch()", false},
      {"Field.put_Value", "Field.put_Value", "Field[A].put_Value(\"1\")", true},
      {"Field[A].put_Value(*", "Field.put_Value", "Field[A].put_Value(\"1\")", true},
      {"Field[A].put_Value(*", "Field.put_Value", "Field[AB].put_Value(\"1\")", false},
      {"*.Open(*", "Recordset.Open", "Recordset.Open(\"x\", <Connection>, 0, 3, -1)", true},
      {"Error?.get_Count()", "Errors.get_Count", "Errors.get_Count()", true},
      {"*", "X.Y", "X.Y()", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ado::RecorderPatternMatches(c.pattern, c.key, c.line), c.matches) << c.pattern << " / " << c.line;
}

}  // namespace
