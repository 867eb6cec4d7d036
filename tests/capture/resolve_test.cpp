/*
 * Checks how a document class's links are turned into the values handed to a connector. There is
 * one value per link, in link order, each drawn from an index field, a table column, a batch
 * field, a platform variable or a text constant. SampleBatch has one document with a table and an
 * override of a batch value, and a second document with nothing, so tests can compare a filled and
 * an empty document. Further tests cover the reuse of spare value storage between calls, the
 * ordering of field names and the platform variables looked up by name.
 */
#include <gtest/gtest.h>

#include "capture/host_objects.h"
#include "capture/resolve.h"
#include "platform/com/utf.h"

using namespace capture;

namespace {

DocumentClass InvoiceClass() {
  DocumentClass c;
  c.name = u"Invoice";
  c.batchClassName = u"AP Invoices";
  c.instanceName = u"ECM export";
  c.serverName = u"sqlite:/srv/ecm";
  c.userName = u"KOFAX";
  c.password = u"pw";
  c.customProperties = {{u"serverAPILibrary", u"ECMLIB"}};
  // Unused is a class field that no document fills. ItemNumber and Quantity are columns of
  // InvoiceLines, and Charge belongs to a table the sample never fills.
  c.indexFields = {{u"Vendor", u""},
                   {u"Unused", u""},
                   {u"ItemNumber", u"InvoiceLines"},
                   {u"Quantity", u"InvoiceLines"},
                   {u"Charge", u"Charges"}};
  c.batchFields = {u"OriginalFolder", u"OriginalFileNameExt"};
  // The links cover each source type. Deleted field names no index field of the class, yet its
  // value must still come out empty rather than be dropped.
  c.links = {{u"Vendor", KFX_REL_INDEXFIELD, u"TPEC.PESID"},
             {u"GRP1", KFX_REL_TEXTCONSTANT, u"TPEC.PEPGN"},
             {u"ItemNumber", KFX_REL_INDEXFIELD, u"TBLB.BLCIT"},
             {u"Quantity", KFX_REL_INDEXFIELD, u"TBLB.BLINQ"},
             {u"Charge", KFX_REL_INDEXFIELD, u"TBLB.BLALA"},
             {u"Unused", KFX_REL_INDEXFIELD, u"TBHB.BHRMA"},
             {u"Deleted field", KFX_REL_INDEXFIELD, u"TBHB.BHTDS"},
             {u"Scan Operator's User ID", KFX_REL_VARIABLE, u"TPEC.PELDU"},
             {u"OriginalFolder", KFX_REL_BATCHFIELD, u"OriginalFolder"},
             {u"First Page Original File Name", KFX_REL_VARIABLE, u"OriginalFileName"},
             {u"OriginalFileNameExt", KFX_REL_BATCHFIELD, u"OriginalFileNameExt"}};
  return c;
}

Batch SampleBatch() {
  Batch b;
  b.name = u"Morning";
  b.documentClass = u"Invoice";
  b.batchFields = {{u"OriginalFolder", u"/scans"}, {u"OriginalFileNameExt", u"pdf"}};
  b.values = {{u"Scan Operator's User ID", u"JSMITH"}};
  BatchDocument lines;
  lines.originalFileName = u"inv-1.tif";
  lines.kofaxPdfFileName = u"/release/1.pdf";
  lines.indexFields = {{u"Vendor", u"V1"}};
  // The second row lacks Quantity, so that column resolves to an empty cell in its place.
  lines.tables[u"InvoiceLines"] = {{{u"ItemNumber", u"A"}, {u"Quantity", u"2"}},
                                   {{u"ItemNumber", u"B"}},
                                   {{u"ItemNumber", u"C"}, {u"Quantity", u"1.5"}}};
  // The document's own value overrides the batch's value of the same name.
  lines.values = {{u"Scan Operator's User ID", u"OVERRIDE"}};
  BatchDocument bare;
  bare.name = u"second";
  b.documents = {lines, bare};
  return b;
}

std::string U8(std::u16string_view s) { return Utf16ToUtf8(s); }

TEST(Resolve, OneValuePerLinkInLinkOrder) {
  auto values = ResolveLinks(InvoiceClass(), SampleBatch(), 0);
  ASSERT_EQ(values.size(), 11u);
  // A table column's value is its first row, and rows lists every row, with empty text for a
  // missing cell. A text constant yields its source text, and a variable takes the document's
  // value over the batch's.
  struct Expected {
    const char* destination;
    const char* value;
    const char* table;
    std::vector<std::string> rows;
  } expected[] = {
      {"TPEC.PESID", "V1", "", {}},
      {"TPEC.PEPGN", "GRP1", "", {}},
      {"TBLB.BLCIT", "A", "InvoiceLines", {"A", "B", "C"}},
      {"TBLB.BLINQ", "2", "InvoiceLines", {"2", "", "1.5"}},
      {"TBLB.BLALA", "", "Charges", {}},  // a table the document does not fill: no rows
      {"TBHB.BHRMA", "", "", {}},
      {"TBHB.BHTDS", "", "", {}},
      {"TPEC.PELDU", "OVERRIDE", "", {}},
      {"OriginalFolder", "/scans", "", {}},
      {"OriginalFileName", "inv-1.tif", "", {}},
      {"OriginalFileNameExt", "pdf", "", {}},
  };
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(expected[i].destination);
    EXPECT_EQ(U8(values[i].destination), expected[i].destination);
    EXPECT_EQ(U8(values[i].value), expected[i].value);
    EXPECT_EQ(U8(values[i].tableName), expected[i].table);
    std::vector<std::string> rows;
    for (auto& r : values[i].rows) rows.push_back(U8(r));
    EXPECT_EQ(rows, expected[i].rows);
    // Each value also carries back its link's source name and type.
    EXPECT_EQ(values[i].sourceName, InvoiceClass().links[i].source);
    EXPECT_EQ(values[i].sourceType, InvoiceClass().links[i].sourceType);
  }
}

TEST(Resolve, DocumentWithoutValues) {
  auto values = ResolveLinks(InvoiceClass(), SampleBatch(), 1);
  // The second document has no values of its own. Its index fields come out empty, the table
  // column keeps its table name but has no rows, and variables fall back to the batch.
  EXPECT_EQ(U8(values[0].value), "");
  EXPECT_EQ(U8(values[2].tableName), "InvoiceLines");
  EXPECT_TRUE(values[2].rows.empty());
  EXPECT_EQ(U8(values[7].value), "JSMITH");  // the batch's value
  // Without an original file name, the first-page variable is empty.
  EXPECT_EQ(U8(values[9].value), "");
}

// The values of a document are written over those of a document released before on the same thread, in either
// order and with another class between: nothing of the earlier one shows (rows, a table, a value, a link more).
TEST(Resolve, ValuesWrittenOverAnEarlierDocumentsShowNothingOfIt) {
  const DocumentClass c = InvoiceClass();
  DocumentClass shorter = c;
  // shorter keeps four links and its third is now a plain field. A reused vector from the full
  // class must therefore lose its table name, its rows and its seven extra values.
  shorter.links.resize(4);
  shorter.links[2] = {u"Vendor", KFX_REL_INDEXFIELD, u"TBLB.BLCIT"};  // where the table field was
  const Batch b = SampleBatch();
  TakeSpareValues();  // none left by an earlier test
  const std::vector<DocumentValue> fresh[] = {ResolveLinks(c, b, 0), ResolveLinks(c, b, 1),
                                              ResolveLinks(shorter, b, 0)};
  // The three fresh results left nothing spare, so values return to the pool only through
  // MakeValues below.
  ASSERT_TRUE(TakeSpareValues().empty());
  // The steps mix classes and documents, so each result is built on storage that last held a
  // different result, longer or shorter.
  struct Step {
    const DocumentClass* documentClass;
    std::size_t document;
    const std::vector<DocumentValue>* expected;
  } steps[] = {{&c, 0, &fresh[0]}, {&c, 1, &fresh[1]},       {&c, 0, &fresh[0]}, {&shorter, 0, &fresh[2]},
               {&c, 1, &fresh[1]}, {&shorter, 0, &fresh[2]}, {&c, 0, &fresh[0]}};
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    std::vector<DocumentValue> values = ResolveLinks(*steps[i].documentClass, b, steps[i].document);
    EXPECT_EQ(values, *steps[i].expected) << "step " << i;
    MakeValues(std::move(values));  // let go at once: its values become the spare ones
  }
}

// Field names are looked up in the maps of a document's values; the maps keep their order (batch files are
// written in it), so the faster comparison must order every pair as std::less does.
TEST(Resolve, FieldNamesAreOrderedAsStdLessOrdersThem) {
  const std::vector<std::u16string> names = {
      u"",
      u"A",
      u"a",
      u"AB",
      u"ABCD",
      u"ABCDE",
      u"ABCDEFGH",
      u"ABCDEFGHI",
      u"ABCDEFGX",
      u"ABCXEFGH",
      u"XBCDEFGH",
      u"ABCDEFGH\0",
      u"\u00e9",
      u"\u0100",
      u"\uffff",
      u"\U0001F600",
      u"InvoiceLineItemNumber",
      u"InvoiceLineItemQuantity",
      u"InvoiceLine",
      u"Invoice Line",
      u"\u0100A",
      u"\u00ffA",
  };
  // TextLess has to agree with std::less on every pair, including empty text, case, prefixes, code
  // units above 0xFF and surrogate pairs.
  TextLess less;
  for (const auto& a : names)
    for (const auto& b : names)
      EXPECT_EQ(less(a, b), std::less<std::u16string>()(a, b)) << Utf16ToUtf8(a) << " < " << Utf16ToUtf8(b);
  // Texts that differ only far in, in every position of a block of four.
  for (std::size_t at = 0; at < 12; ++at) {
    // Take 0x0101 against 0x00FE. The low bytes, 0x01 and 0xFE, would rank a first, while the high
    // bytes, 0x01 and 0x00, rank b first; only the high-byte order matches std::less.
    std::u16string a(12, u'k'), b(12, u'k');
    a[at] = u'\u0101';  // above 0xFF: the high byte decides
    b[at] = u'\u00fe';
    EXPECT_FALSE(less(a, b)) << at;
    EXPECT_TRUE(less(b, a)) << at;
  }
}

TEST(Resolve, PlatformValues) {
  DocumentClass c = InvoiceClass();
  Batch b = SampleBatch();
  // Document ID is the one-based position, so document 1 gives 2. A name the platform does not
  // know returns empty text with found false.
  struct Case {
    std::size_t doc;
    const char16_t* name;
    const char* value;
    bool found;
  } cases[] = {
      {0, u"Batch Class Name", "AP Invoices", true},
      {0, u"Batch Name", "Morning", true},
      {0, u"Document Class Name", "Invoice", true},
      {1, u"Document ID", "2", true},
      {0, u"First Page Original File Name", "inv-1.tif", true},
      {0, u"Scan Operator's User ID", "OVERRIDE", true},
      {1, u"Scan Operator's User ID", "JSMITH", true},
      {0, u"Site Name", "", false},
  };
  for (const Case& k : cases) {
    // found starts at the opposite of the expected answer, so the check proves that PlatformValue
    // sets it.
    bool found = !k.found;
    EXPECT_EQ(U8(PlatformValue(c, b, k.doc, k.name, &found)), k.value) << U8(k.name);
    EXPECT_EQ(found, k.found) << U8(k.name);
  }
}

TEST(Resolve, ReleaseDocumentCarriesTheSettings) {
  // The instance name becomes the document name, and the server name becomes its connect string.
  ReleaseDocument d = MakeReleaseDocument(InvoiceClass(), SampleBatch(), 0);
  EXPECT_EQ(d.name, u"ECM export");
  EXPECT_EQ(d.kofaxPdfFileName, u"/release/1.pdf");
  EXPECT_EQ(d.connectString, u"sqlite:/srv/ecm");
  EXPECT_EQ(d.userName, u"KOFAX");
  EXPECT_EQ(d.password, u"pw");
  EXPECT_EQ(d.customProperties, InvoiceClass().customProperties);
  EXPECT_EQ(d.values.size(), 11u);
}

}  // namespace
