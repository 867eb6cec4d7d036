/*
 * Tests the COM platform layer one part at a time: GUID text forms, BSTR allocation and
 * reallocation (including freed blocks being reused across threads), VARIANT text, copying and
 * type changes, apartment counting, in-process class registration with activation, system message
 * text, and UTF-8/UTF-16 conversion. Each test calls the public functions directly and compares
 * their results and HRESULTs. Tests that depend on apartment or per-thread state run their body on
 * a new std::thread and join it. That way each starts with no apartment, which the first checks in
 * them (-1 and CO_E_NOTINITIALIZED) require.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/com/com.h"

namespace {

TEST(Guid, ParsesAndFormatsTheRegistryForm) {
  // Parsed at compile time from the braced form. GuidToString writes uppercase hex, so the
  // lowercase "e8" here comes back as "E8".
  constexpr GUID g = MakeGuid("{A4836D49-3680-49e8-B8F0-9F6413E4DA13}");
  EXPECT_EQ(GuidToString(g), u"{A4836D49-3680-49E8-B8F0-9F6413E4DA13}");
  // GuidFromString also takes the form without braces, in lowercase.
  EXPECT_EQ(GuidFromString(u"a4836d49-3680-49e8-b8f0-9f6413e4da13"), g);
  CLSID parsed;
  EXPECT_EQ(CLSIDFromString(u"{A4836D49-3680-49E8-B8F0-9F6413E4DA13}", &parsed), S_OK);
  EXPECT_EQ(parsed, g);
}

TEST(Guid, RejectsMalformedText) {
  // In order: empty text, a last group one digit short, no closing brace, 'x' where a hyphen
  // belongs, and a non-hex 'G'. Each must give CO_E_CLASSSTRING.
  for (const char16_t* bad : {u"", u"{A4836D49-3680-49E8-B8F0-9F6413E4DA1}", u"{A4836D49-3680-49E8-B8F0-9F6413E4DA13",
                              u"{A4836D49x3680-49E8-B8F0-9F6413E4DA13}", u"{G4836D49-3680-49E8-B8F0-9F6413E4DA13}"}) {
    CLSID c;
    // Narrows each char16_t to char for the failure message, which is enough for these ASCII
    // cases.
    EXPECT_EQ(CLSIDFromString(bad, &c), CO_E_CLASSSTRING) << std::string(bad, bad + std::u16string_view(bad).size());
  }
}

TEST(Bstr, LengthPrefixedAndNullEqualsEmpty) {
  // The length is the count given, not a scan for NUL, so the embedded NUL and "cd" are kept: 5
  // units.
  BSTR b = SysAllocStringLen(u"ab\0cd", 5);
  EXPECT_EQ(SysStringLen(b), 5u);
  // The byte length is 5 units × 2 bytes = 10.
  EXPECT_EQ(SysStringByteLen(b), 10u);
  // A terminating zero follows the counted units.
  EXPECT_EQ(b[5], 0);
  SysFreeString(b);
  BSTR empty = SysAllocString(u"");
  // A null BSTR and a zero-length one compare equal.
  EXPECT_TRUE(BstrEqual(nullptr, empty));
  EXPECT_FALSE(BstrEqual(empty, CComBSTR(u"x")));
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(empty);
  // Freeing a null BSTR is accepted.
  SysFreeString(nullptr);
}

TEST(Bstr, ReAllocKeepsARoomyBlockAndTakesItsOwnText) {
  BSTR b = SysAllocString(u"a longer text to begin with");
  BSTR first = b;
  // Returns 1 on success. Shrinking from 27 units to 5 keeps the same block.
  ASSERT_EQ(SysReAllocStringLen(&b, u"short", 5), 1);
  EXPECT_EQ(b, first);  // the block had room
  EXPECT_EQ(BstrView(b), u"short");
  EXPECT_EQ(b[5], 0);
  // Its own text, shifted: the overlap is copied correctly.
  ASSERT_EQ(SysReAllocStringLen(&b, b + 1, 3), 1);
  EXPECT_EQ(BstrView(b), u"hor");
  // A null source with length 2 gives two zero units.
  ASSERT_EQ(SysReAllocStringLen(&b, nullptr, 2), 1);
  EXPECT_EQ(BstrView(b), std::u16string_view(u"\0\0", 2));
  std::u16string longer(500, u'x');
  ASSERT_EQ(SysReAllocStringLen(&b, longer.data(), 500), 1);
  EXPECT_EQ(BstrView(b), longer);
  // A block far larger than the text is given up.
  BSTR large = b;
  // Going from 500 units down to 1 is expected to give up the large block, so the pointer changes.
  ASSERT_EQ(SysReAllocStringLen(&b, u"x", 1), 1);
  EXPECT_NE(b, large);
  EXPECT_EQ(BstrView(b), u"x");
  SysFreeString(b);
  BSTR none = nullptr;
  // A null BSTR in *pbstr is simply allocated.
  ASSERT_EQ(SysReAllocStringLen(&none, u"new", 3), 1);
  EXPECT_EQ(BstrView(none), u"new");
  SysFreeString(none);
  // A null pointer-to-BSTR fails with 0.
  EXPECT_EQ(SysReAllocStringLen(nullptr, u"x", 1), 0);

  CComBSTR owned(u"abc");
  ASSERT_TRUE(owned.Assign(u"defgh"));
  EXPECT_EQ(owned.View(), u"defgh");
}

TEST(Bstr, BlocksFreedOnOneThreadServeAnother) {
  // Freed BSTRs are kept per thread for the next allocation; texts must never mix, whichever thread frees.
  std::vector<BSTR> made;
  for (int i = 0; i < 300; ++i)
    made.push_back(SysAllocString(std::u16string(static_cast<std::size_t>(i % 40), u'a' + i % 26)));
  std::thread([&] {
    for (BSTR b : made) SysFreeString(b);
    std::vector<BSTR> again;
    for (int i = 0; i < 300; ++i)
      again.push_back(SysAllocString(std::u16string(static_cast<std::size_t>(i % 37), u'z')));
    for (int i = 0; i < 300; ++i)
      EXPECT_EQ(BstrView(again[static_cast<std::size_t>(i)]), std::u16string(static_cast<std::size_t>(i % 37), u'z'));
    // Even indices are freed on the worker; odd ones outlive the thread and are freed on the main
    // thread below.
    for (std::size_t i = 0; i < again.size(); i += 2) SysFreeString(again[i]);  // the rest after the thread ends
    made.assign(again.begin(), again.end());
  }).join();
  for (std::size_t i = 1; i < made.size(); i += 2) {
    // Each survivor keeps its own length, e.g. index 39 holds 39 % 37 = 2 units.
    EXPECT_EQ(SysStringLen(made[i]), i % 37);
    SysFreeString(made[i]);
  }
  std::vector<BSTR> fresh;
  for (int i = 0; i < 300; ++i) {
    // A null source must give n zero units even when the block comes from the cache and once held
    // text.
    fresh.push_back(SysAllocStringLen(nullptr, static_cast<UINT>(i % 50)));
    EXPECT_EQ(BstrView(fresh.back()), std::u16string(static_cast<std::size_t>(i % 50), u'\0'));
  }
  for (BSTR b : fresh) SysFreeString(b);
}

TEST(Variant, SetTextReusesItsTextAndReplacesOtherValues) {
  CComVariant v(LONG{7});
  // Replaces the VT_I4 value with a BSTR.
  ASSERT_TRUE(v.SetText(u"a text of some length"));
  EXPECT_EQ(v.vt, VT_BSTR);
  BSTR held = v.bstrVal;
  ASSERT_TRUE(v.SetText(u"other"));
  // Shorter text is written into the BSTR already held.
  EXPECT_EQ(v.bstrVal, held);
  EXPECT_EQ(BstrView(v.bstrVal), u"other");
  // Its own text.
  ASSERT_TRUE(v.SetText(BstrView(v.bstrVal).substr(1)));
  EXPECT_EQ(BstrView(v.bstrVal), u"ther");
  ASSERT_TRUE(v.SetText(u""));
  EXPECT_EQ(v.vt, VT_BSTR);
  // Empty text gives a zero-length BSTR, not a null one.
  EXPECT_NE(v.bstrVal, nullptr);  // empty, not null
  EXPECT_EQ(SysStringLen(v.bstrVal), 0u);
  CComVariant nullText;
  nullText.vt = VT_BSTR;
  nullText.bstrVal = nullptr;
  // A VT_BSTR holding a null pointer gets a new allocation.
  ASSERT_TRUE(nullText.SetText(u"x"));
  EXPECT_EQ(BstrView(nullText.bstrVal), u"x");
}

TEST(Variant, CopyOfTextOverTextIsAnEqualOwnCopy) {
  CComVariant a(u"first value");
  CComVariant b(u"a second, longer value");
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_EQ(b.vt, VT_BSTR);
  // The copy owns a separate BSTR.
  EXPECT_NE(a.bstrVal, b.bstrVal);
  EXPECT_EQ(BstrView(b.bstrVal), u"first value");
  // Two VARIANTs sharing one BSTR (a shallow copy): the copy stays intact.
  VARIANT shallow = b;
  ASSERT_EQ(VariantCopy(&b, &shallow), S_OK);
  EXPECT_EQ(BstrView(b.bstrVal), u"first value");
  // A null BSTR over text, and text over a null BSTR.
  CComVariant nullText;
  nullText.vt = VT_BSTR;
  nullText.bstrVal = nullptr;
  // A null BSTR is copied as null and still typed VT_BSTR.
  ASSERT_EQ(VariantCopy(&b, &nullText), S_OK);
  EXPECT_EQ(b.vt, VT_BSTR);
  EXPECT_EQ(b.bstrVal, nullptr);
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_EQ(BstrView(b.bstrVal), u"first value");
  CComVariant number(LONG{5});
  ASSERT_EQ(VariantCopy(&b, &number), S_OK);
  EXPECT_EQ(b.vt, VT_I4);
  EXPECT_EQ(b.lVal, 5);
}

TEST(Variant, CopyAndClearOwnTheirText) {
  CComVariant a(u"text");
  CComVariant b(a);
  EXPECT_NE(a.bstrVal, b.bstrVal);
  EXPECT_EQ(BstrView(b.bstrVal), u"text");
  b.Clear();
  EXPECT_EQ(b.vt, VT_EMPTY);
}

TEST(Variant, ChangeTypeBetweenTextAndNumbers) {
  struct Case {
    CComVariant from;
    VARTYPE to;
    HRESULT hr;
    std::u16string text;  // of the result, when hr is S_OK
  };
  // Worked ends: 2.5 and 4294967295.5 round to even (2 and 4294967296, the latter past VT_UI4).
  // 32767.5 rounds to 32768 (overflow) and -32768.5 to -32768 (fits). 9223372036854775808.0 is
  // 2^63, one past INT64_MAX, and the decimal text ending ".5" also parses to it.
  // 9223372036854774784.0 is 2^63 − 1024, the largest double below 2^63.
  const Case cases[] = {
      {CComVariant(u"42"), VT_I4, S_OK, u"42"},
      {CComVariant(u" -7 "), VT_I2, S_OK, u"-7"},
      {CComVariant(u"12.5"), VT_R8, S_OK, u"12.5"},
      {CComVariant(u"abc"), VT_I4, DISP_E_TYPEMISMATCH, u""},
      {CComVariant(u"99999999999"), VT_I4, DISP_E_OVERFLOW, u""},
      {CComVariant(u"300"), VT_UI1, DISP_E_OVERFLOW, u""},
      {CComVariant(LONG{5}), VT_BSTR, S_OK, u"5"},
      {CComVariant(2.5), VT_I4, S_OK, u"2"},  // banker's rounding
      {CComVariant(true), VT_BSTR, S_OK, u"True"},
      // The ends of the integer ranges: a double just past the end does not fit, whatever it rounds to.
      {CComVariant(u"9223372036854775807.5"), VT_I8, DISP_E_OVERFLOW, u""},
      {CComVariant(9223372036854775808.0), VT_I8, DISP_E_OVERFLOW, u""},
      {CComVariant(9223372036854775808.0), VT_UI8, DISP_E_OVERFLOW, u""},
      {CComVariant(-9223372036854775808.0), VT_I8, S_OK, u"-9223372036854775808"},
      {CComVariant(9223372036854774784.0), VT_I8, S_OK, u"9223372036854774784"},
      {CComVariant(4294967295.4), VT_UI4, S_OK, u"4294967295"},
      {CComVariant(4294967295.5), VT_UI4, DISP_E_OVERFLOW, u""},
      {CComVariant(32767.5), VT_I2, DISP_E_OVERFLOW, u""},
      {CComVariant(-32768.5), VT_I2, S_OK, u"-32768"},
  };
  for (const auto& c : cases) {
    CComVariant out;
    // On failure this streams only the length of the source's text.
    EXPECT_EQ(VariantChangeType(&out, &c.from, 0, c.to), c.hr) << VariantToString(c.from).size();
    if (c.hr == S_OK) {
      EXPECT_EQ(out.vt, c.to);
      EXPECT_EQ(VariantToString(out), c.text);
    }
  }
}

TEST(Apartment, RepeatsCountAndModelsDoNotMix) {
  std::thread([] {
    EXPECT_EQ(CoCurrentApartmentModel(), -1);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    // A repeat with the same model returns S_FALSE and adds to the count.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
    // A different model is refused and not counted: after two CoUninitialize calls the thread has
    // no apartment.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    CoUninitialize();
    EXPECT_EQ(CoCurrentApartmentModel(), static_cast<int>(COINIT_APARTMENTTHREADED));
    CoUninitialize();
    EXPECT_EQ(CoCurrentApartmentModel(), -1);
    // Once fully uninitialised, the thread may choose another model.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
  }).join();
}

struct IThing : IUnknown {
  static constexpr IID iid = MakeGuid("{11111111-2222-3333-4444-555555555555}");
  using base_interface = IUnknown;
  virtual int Answer() = 0;
};

// Answers with the value it was built with, so the test can tell which factory made it.
class Thing : public ComObject<IThing> {
 public:
  explicit Thing(int v) : v_(v) {}
  int Answer() override { return v_; }

 private:
  int v_;
};

class ThingFactory : public ComObject<IClassFactory> {
 public:
  explicit ThingFactory(int v) : v_(v) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    // Any outer object is refused, which the aggregation check below relies on.
    if (outer) return CLASS_E_NOAGGREGATION;
    return MakeComObject<Thing>(v_)->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(int) override { return S_OK; }

 private:
  int v_;
};

constexpr CLSID kThingClass = MakeGuid("{99999999-0000-0000-0000-000000000001}");

TEST(Activation, ClassTableWithOverrideAndRevoke) {
  std::thread([] {
    CComPtr<IThing> thing;
    EXPECT_EQ(CoCreateInstance(kThingClass, nullptr, CLSCTX_INPROC_SERVER, uuidof<IThing>(),
                               reinterpret_cast<void**>(&thing)),
              CO_E_NOTINITIALIZED);
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // Initialised, but nothing is registered for the class yet.
    EXPECT_EQ(CoCreateInstance(kThingClass, nullptr, CLSCTX_INPROC_SERVER, uuidof<IThing>(),
                               reinterpret_cast<void**>(&thing)),
              REGDB_E_CLASSNOTREG);
    DWORD real = 0, over = 0;
    ASSERT_EQ(CoRegisterInprocClass(kThingClass, MakeComObject<ThingFactory>(1), &real), S_OK);
    // A second registration for the same CLSID takes precedence over the first, so Answer gives 2.
    ASSERT_EQ(CoRegisterInprocClass(kThingClass, MakeComObject<ThingFactory>(2), &over), S_OK);
    ASSERT_EQ(CoCreateInstance(kThingClass, nullptr, CLSCTX_INPROC_SERVER, uuidof<IThing>(),
                               reinterpret_cast<void**>(&thing)),
              S_OK);
    EXPECT_EQ(thing->Answer(), 2);
    // Revoking the newer factory makes the earlier one answer again.
    CoRevokeInprocClass(over);
    ASSERT_EQ(CoCreateInstance(kThingClass, nullptr, CLSCTX_INPROC_SERVER, uuidof<IThing>(),
                               reinterpret_cast<void**>(&thing)),
              S_OK);
    EXPECT_EQ(thing->Answer(), 1);
    CComPtr<IDispatch> none;
    // Thing exposes IThing and IUnknown only, so IDispatch is refused.
    EXPECT_EQ(thing.QueryInterface(&none), E_NOINTERFACE);
    CComPtr<IUnknown> agg;
    EXPECT_EQ(
        CoCreateInstance(kThingClass, thing, CLSCTX_INPROC_SERVER, uuidof<IThing>(), reinterpret_cast<void**>(&agg)),
        CLASS_E_NOAGGREGATION);
    CoRevokeInprocClass(real);
    thing.Release();
    CoUninitialize();
  }).join();
}

TEST(SystemText, KnownCodesEndInCrLf) {
  std::u16string text;
  ASSERT_TRUE(SystemMessageText(E_FAIL, &text));
  // Known codes end with "\r\n".
  EXPECT_EQ(text, u"Unspecified error\r\n");
  // Codes the table does not know give false.
  EXPECT_FALSE(SystemMessageText(MakeHResult(0x800A0E78u), &text));
  EXPECT_FALSE(SystemMessageText(MakeHResult(0x80040E14u), &text));
}

TEST(Utf, RoundTripsAndRepairsBadInput) {
  std::u16string s = u"Grüße \U0001F600";
  // The emoji is a surrogate pair in UTF-16, so this covers four-byte UTF-8 both ways.
  EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(s)), s);
  // A lone high surrogate becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf8ToUtf16("\xC3"), u"\uFFFD");
  // A three-byte sequence cut after two bytes gives two replacement characters here.
  EXPECT_EQ(Utf8ToUtf16("a\xE2\x82"), u"a\uFFFD\uFFFD");
}

}  // namespace
