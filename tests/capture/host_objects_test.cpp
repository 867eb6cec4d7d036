/*
 * Exercises the COM-style host objects that capture builds from plain document and class data:
 * value collections with their row collections, custom properties, links, index fields, batch
 * variable names, an enumerator, release data and release setup data. Collections are looked up by
 * one-based position, given as an integer variant (VT_I4, VT_INT and VT_I2 are tested), or by
 * exact, case-sensitive name, and report DISP_E_BADINDEX for anything else. Objects handed out go
 * on working after the collection that produced them is released. Setup edits reach the store
 * callback only when Apply is called, and a second setup built from the stored class reads the
 * same mapping back.
 */
#include <gtest/gtest.h>

#include <memory>

#include "capture/host_objects.h"
#include "ecm/mapping_model.h"
#include "ecm/settings.h"
#include "platform/com/utf.h"

using namespace capture;

namespace {

// Converts a UTF-16 view to UTF-8 so gtest can print mismatches readably.
std::string U8(std::u16string_view s) { return Utf16ToUtf8(s); }

// Reads an IValue's destination through its COM getter; a failing call is recorded as a test
// failure, and the function still returns the BSTR as the call left it.
std::string Destination(IValue* v) {
  CComBSTR b;
  EXPECT_EQ(v->get_Destination(&b), S_OK);
  return U8(b.View());
}
// Same pattern as Destination, for the Value property.
std::string ValueText(IValue* v) {
  CComBSTR b;
  EXPECT_EQ(v->get_Value(&b), S_OK);
  return U8(b.View());
}

// Three values in this order: destination, value, source name, source type, table name, rows. The
// first and third share the destination TPEC.PESID so that name lookup can show it returns the
// first. Only the second has a table name and rows (three of them).
std::vector<DocumentValue> SampleValues() {
  return {
      {u"TPEC.PESID", u"V10023", u"VendorId", KFX_REL_INDEXFIELD, u"", {}},
      {u"TBLB.BLCIT", u"A-1", u"ItemNumber", KFX_REL_INDEXFIELD, u"InvoiceLines", {u"A-1", u"B-2", u"C-3"}},
      {u"TPEC.PESID", u"second", u"Other", KFX_REL_TEXTCONSTANT, u"", {}},
  };
}

// Positions are one-based, so 1 to 3 hit while 0, 4 and -1 miss. The double 1.0 is neither an
// integer position nor a string name, and an empty variant misses too. On a miss the out pointer
// must stay null.
TEST(Values, ItemByPositionOfAnyIntegerKind) {
  CComPtr<IValues> values = MakeValues(SampleValues());
  LONG count = 0;
  ASSERT_EQ(values->get_Count(&count), S_OK);
  EXPECT_EQ(count, 3);
  struct Case {
    CComVariant key;
    HRESULT hr;
    std::string destination;
  } cases[] = {
      {CComVariant(1), S_OK, "TPEC.PESID"},        {CComVariant(2, VT_INT), S_OK, "TBLB.BLCIT"},
      {CComVariant(3, VT_I2), S_OK, "TPEC.PESID"}, {CComVariant(0), DISP_E_BADINDEX, ""},
      {CComVariant(4), DISP_E_BADINDEX, ""},       {CComVariant(-1), DISP_E_BADINDEX, ""},
      {CComVariant(1.0), DISP_E_BADINDEX, ""},  // neither a position nor a name
      {CComVariant(), DISP_E_BADINDEX, ""},
  };
  for (auto& c : cases) {
    CComPtr<IValue> v;
    // The destination is streamed only to tell the failing case apart in the output.
    EXPECT_EQ(values->get_Item(c.key, &v), c.hr) << c.destination;
    if (c.hr == S_OK) EXPECT_EQ(Destination(v), c.destination);
    else EXPECT_FALSE(v);
  }
}

// Name lookup compares destinations exactly. The first of the two TPEC.PESID entries wins (value
// V10023), the lowercase spelling does not match, and an unknown destination misses.
TEST(Values, ItemByDestinationFindsTheFirst) {
  CComPtr<IValues> values = MakeValues(SampleValues());
  CComPtr<IValue> v;
  ASSERT_EQ(values->get_Item(CComVariant(u"TPEC.PESID"), &v), S_OK);
  EXPECT_EQ(ValueText(v), "V10023");
  EXPECT_EQ(values->get_Item(CComVariant(u"tpec.pesid"), &v), DISP_E_BADINDEX);
  EXPECT_EQ(values->get_Item(CComVariant(u"OriginalFolder"), &v), DISP_E_BADINDEX);
}

// MakeValue builds a single IValue with no collection around it; source name, source type and
// table name come back exactly as given.
TEST(Values, EveryPropertyOfAValue) {
  CComPtr<IValue> v = MakeValue({u"TBLB.BLCIT", u"A-1", u"ItemNumber", KFX_REL_INDEXFIELD, u"InvoiceLines", {}});
  CComBSTR source, table;
  LONG type = -1;
  EXPECT_EQ(v->get_SourceName(&source), S_OK);
  EXPECT_EQ(v->get_SourceType(&type), S_OK);
  EXPECT_EQ(v->get_TableName(&table), S_OK);
  EXPECT_EQ(source, std::u16string_view(u"ItemNumber"));
  EXPECT_EQ(type, KFX_REL_INDEXFIELD);
  EXPECT_EQ(table, std::u16string_view(u"InvoiceLines"));
}

// Item 2 is the table value. Its RowValues object is queried with an explicit interface identifier
// and used as IRowValues. It yields one IValue per row, numbered from 1, and each row keeps the
// parent's destination.
TEST(Values, RowValuesAnswerTheirInterfaceAndCountFromOne) {
  CComPtr<IValues> values = MakeValues(SampleValues());
  CComPtr<IValue> v;
  ASSERT_EQ(values->get_Item(CComVariant(2), &v), S_OK);
  CComPtr<IDispatch> dispatch;
  // RowValues takes a variant argument; every call in these tests passes VT_INT 0.
  ASSERT_EQ(v->get_RowValues(CComVariant(0, VT_INT), &dispatch), S_OK);
  CComPtr<IRowValues> rows;
  ASSERT_EQ(
      dispatch->QueryInterface(MakeGuid("{2044A7E0-C29E-49E1-A862-AAB6020ED02F}"), reinterpret_cast<void**>(&rows)),
      S_OK);
  LONG count = 0;
  ASSERT_EQ(rows->get_Count(&count), S_OK);
  ASSERT_EQ(count, 3);
  std::vector<std::string> texts;
  for (LONG j = 1; j <= count; ++j) {
    CComPtr<IValue> row;
    ASSERT_EQ(rows->get_Item(CComVariant(j), &row), S_OK);
    texts.push_back(ValueText(row));
    EXPECT_EQ(Destination(row), "TBLB.BLCIT");
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"A-1", "B-2", "C-3"}));
  CComPtr<IValue> none;
  // Rows are one-based like Values: 0 and count+1 (here 4) miss.
  EXPECT_EQ(rows->get_Item(CComVariant(0), &none), DISP_E_BADINDEX);
  EXPECT_EQ(rows->get_Item(CComVariant(4), &none), DISP_E_BADINDEX);

  // A value without rows has an empty row collection.
  ASSERT_EQ(values->get_Item(CComVariant(1), &v), S_OK);
  ASSERT_EQ(v->get_RowValues(CComVariant(0, VT_INT), &dispatch), S_OK);
  ASSERT_EQ(rows.QueryFrom(dispatch), S_OK);
  ASSERT_EQ(rows->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
}

// The collection, its row collection and the dispatch pointer are all released at the end of the
// inner scope. The value, the row and the enumerator taken from them must still answer with their
// data afterwards.
TEST(Values, ValuesAndRowsOutliveTheCollectionsTheyCameFrom) {
  CComPtr<IValue> value, row;
  CComPtr<IUnknown> enumerator;
  {
    CComPtr<IValues> values = MakeValues(SampleValues());
    ASSERT_EQ(values->get_Item(CComVariant(2), &value), S_OK);
    ASSERT_EQ(values->get__NewEnum(&enumerator), S_OK);
    CComPtr<IDispatch> dispatch;
    ASSERT_EQ(value->get_RowValues(CComVariant(0, VT_INT), &dispatch), S_OK);
    CComPtr<IRowValues> rows;
    ASSERT_EQ(rows.QueryFrom(dispatch), S_OK);
    ASSERT_EQ(rows->get_Item(CComVariant(2), &row), S_OK);
  }
  EXPECT_EQ(ValueText(value), "A-1");
  EXPECT_EQ(Destination(value), "TBLB.BLCIT");
  EXPECT_EQ(ValueText(row), "B-2");
  CComBSTR table;
  ASSERT_EQ(row->get_TableName(&table), S_OK);
  EXPECT_EQ(table, std::u16string_view(u"InvoiceLines"));
  // A row answers for IValue and IUnknown, and has no rows of its own.
  CComPtr<IValue> again;
  ASSERT_EQ(row.QueryInterface(&again), S_OK);
  EXPECT_EQ(again.get(), row.get());
  CComPtr<IDispatch> dispatch;
  ASSERT_EQ(row->get_RowValues(CComVariant(0, VT_INT), &dispatch), S_OK);
  CComPtr<IRowValues> none;
  ASSERT_EQ(none.QueryFrom(dispatch), S_OK);
  LONG count = -1;
  ASSERT_EQ(none->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
  // The enumerator still walks the three values.
  CComPtr<IEnumVARIANT> walk;
  ASSERT_EQ(walk.QueryFrom(enumerator), S_OK);
  std::vector<std::string> destinations;
  // Next returns something other than S_OK once it runs out. Each fetched VARIANT carries an
  // IDispatch that also answers IValue.
  for (;;) {
    CComVariant item;
    ULONG fetched = 0;
    if (walk->Next(1, &item, &fetched) != S_OK) break;
    CComPtr<IValue> v;
    ASSERT_EQ(v.QueryFrom(item.pdispVal), S_OK);
    destinations.push_back(Destination(v));
  }
  // Entries with the same destination are not merged: the enumerator walks all three in their
  // original order.
  EXPECT_EQ(destinations, (std::vector<std::string>{"TPEC.PESID", "TBLB.BLCIT", "TPEC.PESID"}));
  // A row collection made from a value on its own keeps a copy of it.
  CComPtr<IRowValues> copied;
  {
    // The local DocumentValue is destroyed before the rows are read below.
    DocumentValue v{u"TBLB.BLQTY", u"1", u"Quantity", KFX_REL_INDEXFIELD, u"InvoiceLines", {u"1", u"2"}};
    copied = MakeRowValues(v);
  }
  CComPtr<IValue> second;
  ASSERT_EQ(copied->get_Item(CComVariant(2), &second), S_OK);
  EXPECT_EQ(ValueText(second), "2");
  EXPECT_EQ(Destination(second), "TBLB.BLQTY");
}

// Custom properties keep insertion order and are found by exact name or by one-based position. Add
// refuses a name that already exists as well as an empty name. Items returned by get_Item are
// live, so put_Value changes the collection. Remove reports DISP_E_BADINDEX for an unknown name or
// position.
TEST(CustomProperties, ItemAddRemoveAndLiveItems) {
  CComPtr<ICustomProperties> props = MakeCustomProperties({{u"serverAPILibrary", u"ECMLIB"}, {u"Other", u"x"}});
  CComPtr<ICustomProperty> p;
  ASSERT_EQ(props->get_Item(CComVariant(u"serverAPILibrary"), &p), S_OK);
  CComBSTR value, name;
  ASSERT_EQ(p->get_Value(&value), S_OK);
  EXPECT_EQ(value, std::u16string_view(u"ECMLIB"));
  EXPECT_EQ(props->get_Item(CComVariant(u"serverapilibrary"), &p), DISP_E_BADINDEX);
  ASSERT_EQ(props->get_Item(CComVariant(2), &p), S_OK);
  ASSERT_EQ(p->get_Name(&name), S_OK);
  EXPECT_EQ(name, std::u16string_view(u"Other"));

  CComBSTR dup(u"Other"), v2(u"y"), empty;
  EXPECT_NE(props->Add(dup, v2, nullptr), S_OK);  // the name exists
  // A default CComBSTR holds no string, and Add refuses it as a name.
  EXPECT_NE(props->Add(empty, v2, nullptr), S_OK);
  ASSERT_EQ(p->put_Value(v2), S_OK);  // live item
  // ReadCustomProperties flattens the collection back into PropertyDef pairs in order, showing
  // Other now holds y.
  EXPECT_EQ(ReadCustomProperties(props),
            (std::vector<PropertyDef>{{u"serverAPILibrary", u"ECMLIB"}, {u"Other", u"y"}}));
  EXPECT_EQ(props->Remove(CComVariant(u"Missing")), DISP_E_BADINDEX);
  EXPECT_EQ(props->Remove(CComVariant(u"Other")), S_OK);
  EXPECT_EQ(props->Remove(CComVariant(5)), DISP_E_BADINDEX);
  LONG count = 0;
  // After Other is removed, only serverAPILibrary remains.
  props->get_Count(&count);
  EXPECT_EQ(count, 1);
}

// GetCustomProperty returns false on an empty collection. SetCustomProperty adds the property the
// first time and overwrites it after that, so the count stays 1. The value is stored with its
// blanks, not trimmed.
TEST(CustomProperties, SettingsHelpersOnTheHostsCollection) {
  CComPtr<ICustomProperties> props = MakeCustomProperties({});
  std::u16string value;
  EXPECT_FALSE(GetCustomProperty(props, kLibraryProperty, u"", value));
  EXPECT_TRUE(SetCustomProperty(props, kLibraryProperty, u"LIB1"));
  EXPECT_TRUE(SetCustomProperty(props, kLibraryProperty, u" LIB2 "));
  EXPECT_TRUE(GetCustomProperty(props, kLibraryProperty, u"", value));
  EXPECT_EQ(value, u" LIB2 ");
  LONG count = 0;
  props->get_Count(&count);
  EXPECT_EQ(count, 1);
}

// Records each report as one string so the test can check exactly what ReleaseData forwarded, and
// in what order.
class Events final : public ReleaseEvents {
 public:
  std::vector<std::string> seen;
  // The three error numbers are joined without separators, so 1, 0, 0 is recorded as 100.
  void LogError(LONG e1, LONG e2, LONG e3, std::u16string_view m, std::u16string_view module, LONG line) override {
    seen.push_back("log " + std::to_string(e1) + std::to_string(e2) + std::to_string(e3) + " " + U8(m) + " " +
                   U8(module) + ":" + std::to_string(line));
  }
  void SendMessage(std::u16string_view m, LONG n, LONG info) override {
    seen.push_back("send " + U8(m) + " " + std::to_string(n) + " " + std::to_string(info));
  }
};

// ReleaseData exposes the document's fields as given, including the blanks around the password.
// Its custom properties are reachable through the settings helpers, and its values through
// get_Values. LogError and SendMessage are passed on to the events object with their arguments
// unchanged.
TEST(ReleaseData, PresentsTheDocumentAndForwardsReports) {
  auto events = std::make_shared<Events>();
  // Fields in order: name, PDF file name, connect string, user name, password, custom properties,
  // values.
  ReleaseDocument doc{u"ECM export", u"/pdf/1.pdf", u"sqlite:/srv/ecm",
                      u"KOFAX",      u"  pw  ",     {{u"serverAPILibrary", u"ECMLIB"}},
                      SampleValues()};
  CComPtr<IReleaseData> data = MakeReleaseData(doc, events);
  CComBSTR name, pdf, server, user, password;
  data->get_Name(&name);
  data->get_KofaxPDFFileName(&pdf);
  data->get_ConnectString(&server);
  data->get_UserName(&user);
  data->get_Password(&password);
  EXPECT_EQ(name, std::u16string_view(u"ECM export"));
  EXPECT_EQ(pdf, std::u16string_view(u"/pdf/1.pdf"));
  EXPECT_EQ(server, std::u16string_view(u"sqlite:/srv/ecm"));
  EXPECT_EQ(user, std::u16string_view(u"KOFAX"));
  EXPECT_EQ(password, std::u16string_view(u"  pw  "));
  std::u16string library;
  // The settings helper reads custom properties straight from the release data, not only from a
  // bare ICustomProperties collection.
  EXPECT_TRUE(GetCustomProperty(static_cast<IReleaseData*>(data), kLibraryProperty, u"", library));
  EXPECT_EQ(library, u"ECMLIB");
  CComPtr<IValues> values;
  ASSERT_EQ(data->get_Values(&values), S_OK);
  LONG count = 0;
  values->get_Count(&count);
  EXPECT_EQ(count, 3);

  // The message keeps its embedded newline through both forwards, as the expected strings show.
  CComBSTR message(u"Error Updating TBHB: x\nline 2"), module(u"export/releaseScript.cpp");
  EXPECT_EQ(data->LogError(1, 0, 0, message, module, 212), S_OK);
  // The expected text shows KFX_REL_DOC_ERROR forwarded as the number 1.
  EXPECT_EQ(data->SendMessage(message, 1, KFX_REL_DOC_ERROR), S_OK);
  EXPECT_EQ(events->seen,
            (std::vector<std::string>{"log 100 Error Updating TBHB: x\nline 2 export/releaseScript.cpp:212",
                                      "send Error Updating TBHB: x\nline 2 1 1"}));
}

// Add accepts known source types and returns E_INVALIDARG for 7 and for KFX_REL_UNDEFINED_LINK; a
// null out pointer is allowed. After two successful adds, position 3 misses. Removing position 1
// leaves only the batch-field link, and RemoveAll empties the collection.
TEST(Links, AddRemoveAndRefuseUnknownTypes) {
  CComPtr<ILinks> links = MakeLinks({});
  CComBSTR a(u"Vendor"), d(u"TPEC.PESID");
  CComPtr<ILink> added;
  ASSERT_EQ(links->Add(a, KFX_REL_INDEXFIELD, d, &added), S_OK);
  ASSERT_TRUE(added);
  EXPECT_EQ(links->Add(a, 7, d, nullptr), E_INVALIDARG);
  EXPECT_EQ(links->Add(a, KFX_REL_UNDEFINED_LINK, d, nullptr), E_INVALIDARG);
  ASSERT_EQ(links->Add(a, KFX_REL_BATCHFIELD, d, nullptr), S_OK);
  EXPECT_EQ(links->Remove(CComVariant(3)), DISP_E_BADINDEX);
  EXPECT_EQ(links->Remove(CComVariant(1)), S_OK);
  EXPECT_EQ(ReadLinks(links), (std::vector<LinkDef>{{u"Vendor", KFX_REL_BATCHFIELD, u"TPEC.PESID"}}));
  EXPECT_EQ(links->RemoveAll(), S_OK);
  EXPECT_TRUE(ReadLinks(links).empty());
}

// Index fields are found by one-based position or by name; position 3 is past the two fields.
TEST(IndexFields, ByPositionAndName) {
  CComPtr<IIndexFields> fields = MakeIndexFields({{u"Vendor", u""}, {u"ItemNumber", u"InvoiceLines"}});
  LONG count = 0;
  ASSERT_EQ(fields->get_Count(&count), S_OK);
  EXPECT_EQ(count, 2);
  CComPtr<IIndexField> f;
  ASSERT_EQ(fields->get_Item(CComVariant(2), &f), S_OK);
  CComBSTR name, table;
  f->get_Name(&name);
  f->get_TableName(&table);
  EXPECT_EQ(name, std::u16string_view(u"ItemNumber"));
  EXPECT_EQ(table, std::u16string_view(u"InvoiceLines"));
  ASSERT_EQ(fields->get_Item(CComVariant(u"Vendor"), &f), S_OK);
  EXPECT_EQ(fields->get_Item(CComVariant(3), &f), DISP_E_BADINDEX);
}

// Enumerates a batch-variable-names object through IBatchVariableNames2 when it answers that
// interface, and through IBatchVariableNames otherwise, collecting every BSTR item. The end must
// be signalled by S_FALSE with zero items fetched.
std::vector<std::string> WalkNames(IUnknown* collection) {
  std::vector<std::string> names;
  CComPtr<IUnknown> unknown;
  CComPtr<IBatchVariableNames2> v2;
  CComPtr<IBatchVariableNames> v1;
  if (v2.QueryFrom(collection) == S_OK) {
    EXPECT_EQ(v2->get__NewEnum(&unknown), S_OK);
  } else {
    EXPECT_EQ(v1.QueryFrom(collection), S_OK);
    EXPECT_EQ(v1->get__NewEnum(&unknown), S_OK);
  }
  CComPtr<IEnumVARIANT> e;
  EXPECT_EQ(e.QueryFrom(unknown), S_OK);
  for (;;) {
    CComVariant item;
    ULONG fetched = 0;
    HRESULT hr = e->Next(1, &item, &fetched);
    if (hr != S_OK) {
      EXPECT_EQ(hr, S_FALSE);
      EXPECT_EQ(fetched, 0u);
      break;
    }
    EXPECT_EQ(item.vt, VT_BSTR);
    names.push_back(U8(BstrView(item.bstrVal)));
  }
  return names;
}

// The names object answers both interfaces, and its enumerator yields the names in order. Item is
// one-based. Both interfaces resolve to the same IUnknown pointer, as COM identity requires.
TEST(BatchVariableNames, BothInterfacesAndAWorkingEnumerator) {
  CComPtr<IDispatch> names = MakeBatchVariableNames({u"Batch Name", u"First Page Original File Name", u"Site ID"});
  const std::vector<std::string> expected = {"Batch Name", "First Page Original File Name", "Site ID"};
  EXPECT_EQ(WalkNames(names), expected);
  CComPtr<IBatchVariableNames> v1;
  ASSERT_EQ(v1.QueryFrom(names), S_OK);
  LONG count = 0;
  ASSERT_EQ(v1->get_Count(&count), S_OK);
  EXPECT_EQ(count, 3);
  CComBSTR second;
  ASSERT_EQ(v1->get_Item(CComVariant(2), &second), S_OK);
  EXPECT_EQ(second, std::u16string_view(u"First Page Original File Name"));
  // The same object through either interface.
  CComPtr<IUnknown> a, b;
  ASSERT_EQ(a.QueryFrom(v1), S_OK);
  CComPtr<IBatchVariableNames2> v2;
  ASSERT_EQ(v2.QueryFrom(names), S_OK);
  ASSERT_EQ(b.QueryFrom(v2), S_OK);
  EXPECT_EQ(a.get(), b.get());
}

// Three items. Taking 2 and then cloning leaves one item for the original and one for the clone.
// When Next asks for more than remain, it returns S_FALSE with the number actually fetched. After
// Reset, Skip(2) succeeds, and Skip(5) runs past the single remaining item and returns S_FALSE, so
// the next Next fetches nothing.
TEST(Enumerator, NextSkipResetClone) {
  CComPtr<IEnumVARIANT> e = MakeEnumVariant({CComVariant(u"a"), CComVariant(u"b"), CComVariant(u"c")});
  VARIANT items[4];
  // Preset to 9 so the check shows that Next writes the count.
  ULONG fetched = 9;
  ASSERT_EQ(e->Next(2, items, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  // Each fetched VARIANT holds a BSTR the caller must free, so it is cleared here.
  for (ULONG i = 0; i < fetched; ++i) VariantClear(&items[i]);
  CComPtr<IEnumVARIANT> copy;
  ASSERT_EQ(e->Clone(&copy), S_OK);
  ASSERT_EQ(e->Next(4, items, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(U8(BstrView(items[0].bstrVal)), "c");
  VariantClear(&items[0]);
  EXPECT_EQ(copy->Next(4, items, &fetched), S_FALSE);  // the clone kept its place
  EXPECT_EQ(fetched, 1u);
  VariantClear(&items[0]);
  ASSERT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(2), S_OK);
  EXPECT_EQ(e->Skip(5), S_FALSE);
  EXPECT_EQ(e->Next(1, items, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
}

// A class with one plain and one table index field, two value names and an old library property.
// It is used to show what Apply replaces and what it keeps.
DocumentClass SampleClass() {
  DocumentClass c;
  c.name = u"Invoice";
  c.batchClassName = u"AP Invoices";
  c.instanceName = u"Old name";
  c.indexFields = {{u"Vendor", u""}, {u"ItemNumber", u"InvoiceLines"}};
  c.valueNames = {u"Batch Name", u"Site ID"};
  c.customProperties = {{u"serverAPILibrary", u"OLD"}};
  return c;
}

// Setup puts and the mapping model's SaveLinks change only the setup object. The store callback
// receives a DocumentClass once, on Apply, with the edits in it.
TEST(SetupData, EditsReachTheStoreOnlyThroughApply) {
  std::vector<DocumentClass> applied;
  CComPtr<IReleaseSetupData> setup = MakeReleaseSetupData(SampleClass(), [&](const DocumentClass& c) {
    applied.push_back(c);
    return true;
  });
  CComBSTR batchClass, docClass;
  setup->get_BatchClassName(&batchClass);
  setup->get_DocClassName(&docClass);
  EXPECT_EQ(batchClass, std::u16string_view(u"AP Invoices"));
  EXPECT_EQ(docClass, std::u16string_view(u"Invoice"));

  // What the setup does when OK is pressed.
  CComBSTR name(u"ECM export"), server(u"sqlite:/srv/ecm"), user(u"KOFAX"), password(u" secret ");
  EXPECT_EQ(setup->put_Name(name), S_OK);
  EXPECT_EQ(setup->put_ConnectString(server), S_OK);
  EXPECT_EQ(setup->put_UserName(user), S_OK);
  EXPECT_EQ(setup->put_Password(password), S_OK);
  EXPECT_TRUE(SetCustomProperty(static_cast<IReleaseSetupData*>(setup), kLibraryProperty, u"ECMLIB"));
  // The mapping model reads and writes links through the setup object. Here BuildCatalogue is
  // called before LoadLinks and FindByKey, and entries are found by destination key.
  auto model = std::make_unique<CMappingModel>(setup);
  model->BuildCatalogue();
  ASSERT_TRUE(model->LoadLinks());
  model->Entry(model->FindByKey(u"TPEC.PESID")).source = CComBSTR(u"Vendor");
  model->Entry(model->FindByKey(u"TPEC.PESID")).sourceType = KFX_REL_INDEXFIELD;
  model->Entry(model->FindByKey(u"TPEC.PEPGN")).source = CComBSTR(u"GRP1");
  model->Entry(model->FindByKey(u"TPEC.PEPGN")).sourceType = KFX_REL_TEXTCONSTANT;
  ASSERT_TRUE(model->SaveLinks());
  EXPECT_TRUE(applied.empty());  // nothing stored without Apply

  ASSERT_EQ(setup->Apply(), S_OK);
  ASSERT_EQ(applied.size(), 1u);
  const DocumentClass& c = applied[0];
  EXPECT_EQ(c.instanceName, u"ECM export");
  EXPECT_EQ(c.serverName, u"sqlite:/srv/ecm");
  EXPECT_EQ(c.userName, u"KOFAX");
  EXPECT_EQ(c.password, u" secret ");
  EXPECT_EQ(c.customProperties, (std::vector<PropertyDef>{{u"serverAPILibrary", u"ECMLIB"}}));
  // The saved links begin with the two entries set above. Three more follow that the model saved
  // without the test setting them.
  EXPECT_EQ(c.links, (std::vector<LinkDef>{{u"Vendor", KFX_REL_INDEXFIELD, u"TPEC.PESID"},
                                           {u"GRP1", KFX_REL_TEXTCONSTANT, u"TPEC.PEPGN"},
                                           {u"OriginalFolder", KFX_REL_BATCHFIELD, u"OriginalFolder"},
                                           {u"First Page Original File Name", KFX_REL_VARIABLE, u"OriginalFileName"},
                                           {u"OriginalFileNameExt", KFX_REL_BATCHFIELD, u"OriginalFileNameExt"}}));
  // Apply leaves the index fields and the class name as they were.
  EXPECT_EQ(c.indexFields, SampleClass().indexFields);
  EXPECT_EQ(c.name, u"Invoice");

  // A second setup run over the stored class sees exactly that mapping.
  CComPtr<IReleaseSetupData> again = MakeReleaseSetupData(c, nullptr);
  auto reloaded = std::make_unique<CMappingModel>(again);
  reloaded->BuildCatalogue();
  ASSERT_TRUE(reloaded->LoadLinks());
  // Entries are read by index here; these two indexes hold the sources that were set by key above.
  EXPECT_EQ(reloaded->Entry(2).source, std::u16string_view(u"Vendor"));
  EXPECT_EQ(reloaded->Entry(16).source, std::u16string_view(u"GRP1"));
  EXPECT_EQ(again->Apply(), E_FAIL);  // nowhere to store
}

// A store callback that returns false makes Apply return E_FAIL.
TEST(SetupData, ApplyReportsAFailedStore) {
  CComPtr<IReleaseSetupData> setup = MakeReleaseSetupData(SampleClass(), [](const DocumentClass&) { return false; });
  EXPECT_EQ(setup->Apply(), E_FAIL);
}

// The setup exposes the class's index fields, its value names as batch variable names, and its
// stored custom properties unchanged.
TEST(SetupData, CollectionsOfTheClass) {
  CComPtr<IReleaseSetupData> setup = MakeReleaseSetupData(SampleClass(), nullptr);
  CComPtr<IIndexFields> fields;
  ASSERT_EQ(setup->get_IndexFields(&fields), S_OK);
  LONG count = 0;
  fields->get_Count(&count);
  EXPECT_EQ(count, 2);
  CComPtr<IDispatch> names;
  ASSERT_EQ(setup->get_BatchVariableNames(&names), S_OK);
  EXPECT_EQ(WalkNames(names), (std::vector<std::string>{"Batch Name", "Site ID"}));
  std::u16string library;
  EXPECT_TRUE(GetCustomProperty(static_cast<IReleaseSetupData*>(setup), kLibraryProperty, u"", library));
  EXPECT_EQ(library, u"OLD");
}

}  // namespace
