/*
 * Checks how the dbAx error layer builds exception text. HResultText turns an HRESULT into system
 * text or a fallback. ThrowAxException picks one of three layouts: fixed library texts, a
 * caller-formatted text (code 5008), or a plain label (code 0) followed by provider errors.
 * Provider errors are read from the ADO connections currently registered, taken from the first one
 * that has any, and then cleared from it. That is why the tests that place errors create
 * connections under the DbaxTest fixture and check what is left afterwards.
 */
#include <gtest/gtest.h>

#include "tests/dbax/dbax_test_support.h"

namespace {

using dbaxtest::Catch;
using dbaxtest::Text;

// Three outcomes are expected: system text, "IDispatch error #n" for the codes from 0x80040200 to
// 0x8004FFFF in the table, and "Unknown error 0x…" in uppercase hex for the rest. In the table n
// is the low word less 0x200: 0x0E21 is 3617, less 512 gives 3105; 0x0200 gives 0; 0xFFFF gives
// 65023.
TEST(HResultText, SystemTextsTrimmedAndFallbacks) {
  struct Case {
    std::uint32_t hr;
    std::u16string text;
  };
  const Case cases[] = {
      {0x80004005u, u"Unspecified error"},
      {0x80010106u, u"Cannot change thread mode after it is set."},
      {0x80040154u, u"Class not registered"},
      {0x80040110u, u"Class does not support aggregation (or class object is remote)"},
      {0x80040E21u, u"IDispatch error #3105"},  // OLE DB codes have no system text
      {0x80040E57u, u"IDispatch error #3159"},
      {0x80040200u, u"IDispatch error #0"},
      {0x8004FFFFu, u"IDispatch error #65023"},
      {0x800A0E7Au, u"Unknown error 0x800A0E7A"},  // nor have ADO's own
      {0x80050000u, u"Unknown error 0x80050000"},
      {0x800401FFu, u"Unknown error 0x800401FF"},
  };
  // The HRESULT is streamed in hex so a failing case names its code.
  for (const auto& c : cases) EXPECT_EQ(dbAx::HResultText(static_cast<HRESULT>(c.hr)), c.text) << std::hex << c.hr;
}

// Library codes are laid out as the fixed text, then "\nCOM Error: " and the HRESULT's text when
// hr is nonzero, then "\nSource: " and the caller's text when it is not null. An empty but
// non-null text still adds the Source line. Codes outside the table, here 7 and -3, get "Unknown
// error". code and hresult are passed through unchanged.
TEST(AxException, LibraryCodesHaveFixedTexts) {
  struct Case {
    int code;
    const char16_t* text;
    HRESULT hr;
    std::u16string message;
  };
  const Case cases[] = {
      {5001, u"CAxConnection::Create", REGDB_E_CLASSNOTREG,
       u"The dbAx Library failed to initialize\nCOM Error: Class not registered\nSource: CAxConnection::Create"},
      {5002, nullptr, 0, u"The specified field in the database was not found"},
      {5003, u"CAxRecordset::Update", 0, u"The dbAx object is not open\nSource: CAxRecordset::Update"},
      {5004, nullptr, 0, u"The specified buffer size is too small"},
      {5005, nullptr, 0, u"Bad or NULL pointer"},
      {5006, u"CAxConnection::CursorLocation", 0, u"Invalid enumeration value\nSource: CAxConnection::CursorLocation"},
      {5007, nullptr, 0, u"Invalid page or record position"},
      {5009, u"CAxRecordset::Close", E_FAIL,
       u"The dbAx Library failed to close\nCOM Error: Unspecified error\nSource: CAxRecordset::Close"},
      {7, u"Somewhere", E_FAIL, u"Unknown error\nCOM Error: Unspecified error\nSource: Somewhere"},
      {7, nullptr, 0, u"Unknown error"},
      {7, u"", 0, u"Unknown error\nSource: "},
      {-3, nullptr, DB_E_NOTABLE, u"Unknown error\nCOM Error: IDispatch error #3127"},
  };
  for (const auto& c : cases) {
    // Catch yields the thrown exception, or an empty result when nothing was thrown, so
    // ASSERT_TRUE guards the dereferences below.
    auto e = Catch([&] { dbAx::ThrowAxException(c.code, c.text, c.hr); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, c.code);
    EXPECT_EQ(e->hresult, c.hr);
    // Text turns both UTF-16 strings into narrow text so a mismatch prints readably.
    EXPECT_EQ(Text(e->message), Text(c.message)) << c.code;
  }
}

// Code 5008 uses the caller's text as the whole message and appends " (Error Code: 0x%08x)" in
// lowercase hex, even for 0. No Source or COM Error line is added.
TEST(AxException, FormattedCodeCarriesItsOwnText) {
  auto e = Catch([] { dbAx::ThrowAxException(5008, u"Invalid number of digits in decimal Field 'BHAMT' (6 > 5)", 0); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, 5008);
  EXPECT_EQ(e->message, u"Invalid number of digits in decimal Field 'BHAMT' (6 > 5) (Error Code: 0x00000000)");
  e = Catch([] { dbAx::ThrowAxException(5008, u"Failed to set Field 'A' to value 'x'", DB_E_ERRORSOCCURRED); });
  EXPECT_EQ(e->message, u"Failed to set Field 'A' to value 'x' (Error Code: 0x80040e21)");
}

// With code 0 and no registered connection, the message is just the label, plus a COM Error line
// when hr is nonzero. code stays 0 because no provider error replaces it.
TEST(AxException, FailedCallWithoutConnections) {
  // This guard matters because a connection left registered by another test would make its errors
  // appear here.
  ASSERT_TRUE(dbAx::AxConnectionRegistry().empty());
  auto e = Catch([] { dbAx::ThrowAxException(0, u"CAxRecordset::Update", 0); });
  EXPECT_EQ(e->message, u"CAxRecordset::Update");
  EXPECT_EQ(e->code, 0);
  EXPECT_FALSE(e->providerErrors);
  e = Catch([] { dbAx::ThrowAxException(0, u"CAxRecordset::Update", E_FAIL); });
  EXPECT_EQ(e->message, u"CAxRecordset::Update\nCOM Error: Unspecified error");
  EXPECT_EQ(e->code, 0);
  // A null label with hr 0 gives an empty message, not "Unknown error".
  e = Catch([] { dbAx::ThrowAxException(0, nullptr, 0); });
  EXPECT_EQ(e->message, u"");
}

// Provider errors come from the registered connections.
class ProviderErrorMessages : public dbaxtest::DbaxTest {};

// With code 0, provider descriptions go between the label and the COM Error line. code becomes the
// provider error's number, and providerErrorCount counts the descriptions taken.
TEST_F(ProviderErrorMessages, OneProviderError) {
  dbAx::CAxConnection c;
  c.Create();
  dbaxtest::PlaceErrors(c.AdoConnection(), {ado::MakeProviderError(DB_E_DATAOVERFLOW, u"Value too long", u"22001")});
  auto e = Catch([] { dbAx::ThrowAxException(0, u"CAxRecordset::Update", DB_E_ERRORSOCCURRED); });
  EXPECT_EQ(e->message, u"CAxRecordset::Update\nValue too long\nCOM Error: IDispatch error #3105");
  EXPECT_EQ(e->code, DB_E_DATAOVERFLOW);
  EXPECT_EQ(e->providerErrorCount, 1);
  EXPECT_EQ(dbaxtest::ErrorCount(c.AdoConnection()), 0);  // cleared after reading
}

// Several descriptions are separated by a blank line, and code takes the number of the last one
// read.
TEST_F(ProviderErrorMessages, ThreeErrorsStandApartAndTheLastNumberWins) {
  dbAx::CAxConnection c;
  c.Create();
  dbaxtest::PlaceErrors(c.AdoConnection(),
                        {ado::MakeProviderError(E_FAIL, u"first"), ado::MakeProviderError(DB_E_NOTABLE, u"second"),
                         ado::MakeProviderError(DB_E_CANTCONVERTVALUE, u"third")});
  auto e = Catch([] { dbAx::ThrowAxException(0, u"CAxConnection::Open", E_FAIL); });
  EXPECT_EQ(e->message, u"CAxConnection::Open\nfirst\n\nsecond\n\nthird\nCOM Error: Unspecified error");
  EXPECT_EQ(e->code, DB_E_CANTCONVERTVALUE);
  EXPECT_EQ(e->providerErrorCount, 3);
  // The next failure does not report them again.
  auto next = Catch([] { dbAx::ThrowAxException(0, u"CAxConnection::Open", E_FAIL); });
  EXPECT_EQ(next->message, u"CAxConnection::Open\nCOM Error: Unspecified error");
  // The first throw cleared the collection, so nothing replaces code 0 here.
  EXPECT_EQ(next->code, 0);
}

// Only the first registered connection holding errors is read; `empty` is passed over. `second`
// keeps its error until the next throw, which then reports it.
TEST_F(ProviderErrorMessages, GatheringStopsAtTheFirstConnectionWithErrors) {
  dbAx::CAxConnection empty, first, second;
  empty.Create();
  first.Create();
  second.Create();
  dbaxtest::PlaceErrors(first.AdoConnection(), {ado::MakeProviderError(E_FAIL, u"from first")});
  dbaxtest::PlaceErrors(second.AdoConnection(), {ado::MakeProviderError(E_FAIL, u"from second")});
  auto e = Catch([] { dbAx::ThrowAxException(0, u"L", 0); });
  EXPECT_EQ(e->message, u"L\nfrom first");
  EXPECT_EQ(dbaxtest::ErrorCount(second.AdoConnection()), 1);
  e = Catch([] { dbAx::ThrowAxException(0, u"L", 0); });
  EXPECT_EQ(e->message, u"L\nfrom second");
}

// Destroying the CAxConnection takes it out of the registry, although the CComPtr keeps the ADO
// object alive. Its errors are therefore neither read nor cleared.
TEST_F(ProviderErrorMessages, ADestroyedConnectionIsNoLongerRead) {
  auto c = std::make_unique<dbAx::CAxConnection>();
  c->Create();
  CComPtr<_Connection> ado(c->AdoConnection());
  dbaxtest::PlaceErrors(ado, {ado::MakeProviderError(E_FAIL, u"stale")});
  c.reset();
  auto e = Catch([] { dbAx::ThrowAxException(0, u"L", 0); });
  EXPECT_EQ(e->message, u"L");
  EXPECT_EQ(dbaxtest::ErrorCount(ado), 1);
}

// Codes 5008 and 5009 build their message without touching provider errors, so the placed error is
// still there afterwards.
TEST_F(ProviderErrorMessages, FormattedAndLibraryCodesLeaveProviderErrorsAlone) {
  dbAx::CAxConnection c;
  c.Create();
  dbaxtest::PlaceErrors(c.AdoConnection(), {ado::MakeProviderError(E_FAIL, u"kept")});
  auto e = Catch([] { dbAx::ThrowAxException(5008, u"Failed to set Field 'A' to value 'x'", E_FAIL); });
  EXPECT_EQ(e->message, u"Failed to set Field 'A' to value 'x' (Error Code: 0x80004005)");
  EXPECT_EQ(e->code, 5008);
  e = Catch([] { dbAx::ThrowAxException(5009, u"CAxRecordset::Close", E_FAIL); });
  EXPECT_EQ(e->code, 5009);
  EXPECT_EQ(dbaxtest::ErrorCount(c.AdoConnection()), 1);
}

// The expected calls show that item 0's fetch fails and is skipped, while item 1 is still read for
// Number and Description and the collection is still cleared. A failing get_Count or get_Errors
// leaves only the label, and the reading never raises its own exception.
TEST_F(ProviderErrorMessages, FailingReadsOfTheCollectionStillGiveAMessage) {
  ado::AdoRecorder rec;
  rec.Install();
  dbAx::CAxConnection c;
  c.Create();
  dbaxtest::PlaceErrors(c.AdoConnection(),
                        {ado::MakeProviderError(E_FAIL, u"one"), ado::MakeProviderError(E_FAIL, u"two")});
  rec.ClearCalls();
  rec.FailWhen("Errors.get_Item", 1, E_FAIL);
  auto e = Catch([] { dbAx::ThrowAxException(0, u"L", 0); });
  EXPECT_EQ(e->message, u"L\ntwo");
  EXPECT_EQ(rec.Calls(),
            (dbaxtest::Lines{"Connection.get_Errors()", "Errors.get_Count()", "Errors.get_Item(0)",
                             "Errors.get_Item(1)", "Error.get_Number()", "Error.get_Description()", "Errors.Clear()"}))
      << rec.Dump();
  rec.ClearFailures();
  dbaxtest::PlaceErrors(c.AdoConnection(), {ado::MakeProviderError(E_FAIL, u"one")});
  rec.FailWhen("Errors.get_Count", 1, E_FAIL);
  e = Catch([] { dbAx::ThrowAxException(0, u"L", 0); });
  EXPECT_EQ(e->message, u"L");
  rec.FailWhen("Connection.get_Errors", 1, E_FAIL);
  e = Catch([] { dbAx::ThrowAxException(0, u"L", 0); });
  EXPECT_EQ(e->message, u"L");
}

}  // namespace
