/*
 * Tests the parsing, checking and reading of batch and document-class JSON files. ParseBatch and
 * ParseClass fill a structure, or return false with an error that starts with the file name. That
 * error then gives either line:column for malformed JSON or an "at /path" pointer to the member at
 * fault, with list indexes counted from 0. CheckBatchAgainstClass matches a batch's fields, tables
 * and batch class against a class. After opening, BatchReader keeps only the batch header and
 * hands documents over one at a time on each pass, comparing the file with what it checked and
 * stopping at the first difference.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "capture/json_io.h"
#include "platform/com/utf.h"

using namespace capture;

namespace {

// A batch using every member: a "_comment" member that parses without error, a number and a null
// index field, a table given as a list of row objects, and a second document with no name.
const char* kBatch = R"({
  "name": "Morning",
  "batchClass": "AP Invoices",
  "documentClass": "Invoice",
  "_comment": "ignored",
  "batchFields": {"OriginalFolder": "/scans"},
  "values": {"Batch Description": "mail"},
  "documents": [
    {"name": "INV-1", "kofaxPdfFileName": "/r/1.pdf", "originalFileName": "1.tif",
     "values": {"Site ID": "7"},
     "indexFields": {"Vendor": "V1", "Amount": 12.5, "Empty": null,
                     "InvoiceLines": [{"ItemNumber": "A", "Quantity": 2}, {"ItemNumber": "B"}]}},
    {"indexFields": {}}
  ]
})";

// Numbers become their text (12.5, 2), and null becomes an empty string. A list-valued index field
// is moved into tables, and a row without Quantity simply has no entry for it. DocumentLabel uses
// the document's name or, when it has none, "document" followed by the one-based number passed in.
TEST(BatchFile, Parses) {
  Batch b;
  std::string error;
  ASSERT_TRUE(ParseBatch(kBatch, "batch.json", b, &error)) << error;
  EXPECT_EQ(b.file, "batch.json");
  EXPECT_EQ(b.name, u"Morning");
  EXPECT_EQ(b.batchClass, u"AP Invoices");
  EXPECT_EQ(b.documentClass, u"Invoice");
  EXPECT_EQ(b.batchFields.at(u"OriginalFolder"), u"/scans");
  EXPECT_EQ(b.values.at(u"Batch Description"), u"mail");
  ASSERT_EQ(b.documents.size(), 2u);
  const BatchDocument& d = b.documents[0];
  EXPECT_EQ(d.name, u"INV-1");
  EXPECT_EQ(d.kofaxPdfFileName, u"/r/1.pdf");
  EXPECT_EQ(d.originalFileName, u"1.tif");
  EXPECT_EQ(d.values.at(u"Site ID"), u"7");
  EXPECT_EQ(d.indexFields.at(u"Vendor"), u"V1");
  EXPECT_EQ(d.indexFields.at(u"Amount"), u"12.5");
  EXPECT_EQ(d.indexFields.at(u"Empty"), u"");
  ASSERT_EQ(d.tables.at(u"InvoiceLines").size(), 2u);
  EXPECT_EQ(d.tables.at(u"InvoiceLines")[0].at(u"Quantity"), u"2");
  EXPECT_EQ(d.tables.at(u"InvoiceLines")[1].count(u"Quantity"), 0u);
  EXPECT_EQ(DocumentLabel(b.documents[1], 2), u"document 2");
  EXPECT_EQ(DocumentLabel(d, 1), u"INV-1");
}

// Each expected message is only a prefix: JSON syntax faults end in the parser's own wording after
// "not valid JSON: ", so only the start is compared. Structural faults give a path such as
// /documents/1/indexFields/Vendor.
TEST(BatchFile, FaultsNameTheirPlace) {
  // text is the whole file, and message is the expected start of the error.
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "b.json:1:1: not valid JSON: "},
      {"{\n  \"documentClass\": \"X\",\n  \"documents\": [}\n", "b.json:3:17: not valid JSON: "},
      {"[]", "b.json: at /: expected an object, found a list"},
      {R"({"documents": [{}]})", "b.json: at /: the member 'documentClass' is missing"},
      {R"({"documentClass": "", "documents": [{}]})", "b.json: at /documentClass: must not be empty"},
      {R"({"documentClass": "X"})", "b.json: at /: the member 'documents' is missing"},
      {R"({"documentClass": "X", "documents": []})", "b.json: at /documents: the batch has no documents"},
      {R"({"documentClass": "X", "documents": {}})",
       "b.json: at /documents: expected a list of documents, found an object"},
      {R"({"documentClass": "X", "document": []})", "b.json: at /document: unknown member 'document'"},
      {R"({"documentClass": "X", "documents": [{"indexField": {}}]})",
       "b.json: at /documents/0/indexField: unknown member"},
      {R"({"documentClass": "X", "documents": [{}, {"indexFields": {"Vendor": {"a": 1}}}]})",
       "b.json: at /documents/1/indexFields/Vendor: expected a text, found an object"},
      {R"({"documentClass": "X", "documents": [{"indexFields": {"T": [{"A": "1"}, "x"]}}]})",
       "b.json: at /documents/0/indexFields/T/1: expected a table row"},
      {R"({"documentClass": "X", "documents": [{"indexFields": {"T": [{"A": true}]}}]})",
       "b.json: at /documents/0/indexFields/T/0/A: expected a text, found true or false"},
      {R"({"documentClass": "X", "batchFields": [], "documents": [{}]})",
       "b.json: at /batchFields: expected an object"},
      {R"({"documentClass": "X", "documents": [{"indexFields": {"a/b": 1, "": 2}}]})",
       "b.json: at /documents/0/indexFields: a field name must not be empty"},
      {"{\"documentClass\": \"\xff\", \"documents\": [{}]}", "b.json:1:20: not valid JSON: "},
      {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[",
       "b.json:1:65: nested deeper than 64 levels"},
      {R"({"documentClass": "X", "documents": [{"indexFields": {"A": 1e400}}]})",
       "b.json: not valid JSON: number overflow parsing '1e400'"},
  };
  // In the deep-nesting case the fault is placed at column 65, the first bracket past 64 levels.
  // An empty field name is reported even though another name in the same object contains a slash.
  for (const Case& c : cases) {
    Batch b;
    std::string error;
    EXPECT_FALSE(ParseBatch(c.text, "b.json", b, &error)) << c.text;
    // rfind at position 0 returns 0 only when error starts with the message.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << "got: " << error << "\nfor: " << c.text;
  }
}

// A missing path and a folder both fail. For a folder the message is compared whole and ends in
// "it is a folder", for ReadBatchFile and ReadClassFile alike. For a missing file only the start
// is compared, since the reason comes from the system.
TEST(BatchFile, MissingFile) {
  Batch b;
  std::string error;
  EXPECT_FALSE(ReadBatchFile("/nonexistent/batch.json", b, &error));
  EXPECT_EQ(error.rfind("/nonexistent/batch.json: cannot be read: ", 0), 0u) << error;
  const std::string folder = std::filesystem::temp_directory_path().string();
  EXPECT_FALSE(ReadBatchFile(folder, b, &error));
  EXPECT_EQ(error, folder + ": cannot be read: it is a folder");
  DocumentClass c;
  EXPECT_FALSE(ReadClassFile(folder, c, &error));
  EXPECT_EQ(error, folder + ": cannot be read: it is a folder");
}

// A class with one plain index field, two tables with one field each, and one batch field.
DocumentClass ClassForCheck() {
  DocumentClass c;
  c.name = u"Invoice";
  c.batchClassName = u"AP Invoices";
  c.indexFields = {{u"Vendor", u""}, {u"ItemNumber", u"InvoiceLines"}, {u"Charge", u"Charges"}};
  c.batchFields = {u"OriginalFolder"};
  return c;
}

// Each case is wrapped into the same batch, and an empty message means the batch fits. An empty
// table list is accepted. Unknown fields, table fields used outside their table, a table name not
// in the class, a field of another table, an unknown batch field and a different batch class are
// each refused with their path.
TEST(BatchFile, CheckedAgainstTheClass) {
  struct Case {
    const char* documents;
    const char* extra;
    const char* message;  // empty: fine
  } cases[] = {
      {R"([{"indexFields": {"Vendor": "V", "InvoiceLines": [{"ItemNumber": "A"}], "Charges": []}}])", "", ""},
      {R"([{"indexFields": {"Vendr": "V"}}])", "",
       "at /documents/0/indexFields/Vendr: the document class 'Invoice' has no index field 'Vendr'"},
      {R"([{}, {"indexFields": {"ItemNumber": "A"}}])", "",
       "at /documents/1/indexFields/ItemNumber: the index field 'ItemNumber' belongs to the table 'InvoiceLines'"},
      {R"([{"indexFields": {"Lines": []}}])", "",
       "at /documents/0/indexFields/Lines: the document class 'Invoice' has no table 'Lines'"},
      {R"([{"indexFields": {"InvoiceLines": [{"ItemNumber": "A"}, {"Charge": "1"}]}}])", "",
       "at /documents/0/indexFields/InvoiceLines/1/Charge: the table 'InvoiceLines' has no field 'Charge'"},
      {R"([{}])", R"("batchFields": {"Station": "1"},)",
       "at /batchFields/Station: the document class 'Invoice' has no batch field 'Station'"},
      {R"([{}])", R"("batchClass": "Other",)",
       "at /batchClass: the batch class 'Other' is not the batch class 'AP Invoices'"},
  };
  for (const Case& c : cases) {
    // extra is spliced in before documentClass, so when it is not empty it must end in a comma.
    std::string text = std::string("{") + c.extra + R"("documentClass": "Invoice", "documents": )" + c.documents + "}";
    Batch b;
    std::string error;
    ASSERT_TRUE(ParseBatch(text, "b.json", b, &error)) << error;
    bool ok = CheckBatchAgainstClass(b, ClassForCheck(), &error);
    // *c.message is the first character, which is '\0' only for the empty message.
    if (!*c.message) {
      EXPECT_TRUE(ok) << error;
    } else {
      EXPECT_FALSE(ok) << text;
      EXPECT_EQ(error.rfind(std::string("b.json: ") + c.message, 0), 0u) << error;
    }
  }
}

// A full class file showing the three accepted forms of link type: a short name, a number, and the
// constant's name. The number 1 is read as KFX_REL_TEXTCONSTANT.
const char* kClass = R"({
  "documentClass": "Invoice",
  "batchClass": "AP Invoices",
  "connector": "qorvena.QorvenExportConnector",
  "instanceName": "ECM export",
  "serverName": "sqlite:/srv/ecm",
  "userName": "KOFAX",
  "password": "  pw  ",
  "customProperties": {"serverAPILibrary": "ECMLIB", "Other": "1"},
  "indexFields": ["Vendor", {"name": "ItemNumber", "table": "InvoiceLines"}],
  "batchFields": ["OriginalFolder"],
  "valueNames": ["Batch Name"],
  "links": [
    {"source": "Vendor", "type": "indexField", "destination": "TPEC.PESID"},
    {"source": "GRP1", "type": 1, "destination": "TPEC.PEPGN"},
    {"source": "Batch Name", "type": "KFX_REL_VARIABLE", "destination": "TPEC.PELDU"},
    {"source": "OriginalFolder", "type": "batchField", "destination": "OriginalFolder"}
  ]
})";

// An index field may be a plain name or an object with a name and a table. Serializing with
// ClassToJson and parsing again gives an equal class.
TEST(ClassFile, ParsesAndRoundTrips) {
  DocumentClass c;
  std::string error;
  ASSERT_TRUE(ParseClass(kClass, "c.json", c, &error)) << error;
  EXPECT_EQ(c.name, u"Invoice");
  EXPECT_EQ(c.password, u"  pw  ");
  EXPECT_EQ(c.customProperties, (std::vector<PropertyDef>{{u"serverAPILibrary", u"ECMLIB"}, {u"Other", u"1"}}));
  EXPECT_EQ(c.indexFields, (std::vector<IndexFieldDef>{{u"Vendor", u""}, {u"ItemNumber", u"InvoiceLines"}}));
  EXPECT_EQ(c.links, (std::vector<LinkDef>{{u"Vendor", KFX_REL_INDEXFIELD, u"TPEC.PESID"},
                                           {u"GRP1", KFX_REL_TEXTCONSTANT, u"TPEC.PEPGN"},
                                           {u"Batch Name", KFX_REL_VARIABLE, u"TPEC.PELDU"},
                                           {u"OriginalFolder", KFX_REL_BATCHFIELD, u"OriginalFolder"}}));
  DocumentClass again;
  ASSERT_TRUE(ParseClass(ClassToJson(c), "c2.json", again, &error)) << error;
  EXPECT_EQ(again, c);
}

// Only documentClass is required. The connector id and the value names get defaults, and links
// start empty.
TEST(ClassFile, Defaults) {
  DocumentClass c;
  std::string error;
  ASSERT_TRUE(ParseClass(R"({"documentClass": "Bare"})", "c.json", c, &error)) << error;
  EXPECT_EQ(c.connectorProgId, u"qorvena.QorvenExportConnector");
  EXPECT_EQ(c.valueNames, DefaultValueNames());
  EXPECT_TRUE(c.links.empty());
}

// Duplicate index or batch fields are reported at the second one. A plain index field that shares
// a table's name is reported at its own index. A link type that is neither a known name nor an
// accepted number, such as "index" or 4, is reported at /links/N/type.
TEST(ClassFile, FaultsNameTheirPlace) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {R"({"batchClass": "X"})", "c.json: at /: the member 'documentClass' is missing"},
      {R"({"documentClass": "X", "connector": ""})", "c.json: at /connector: must not be empty"},
      {R"({"documentClass": "X", "indexFields": ["A", "A"]})",
       "c.json: at /indexFields/1: the index field 'A' is defined twice"},
      {R"({"documentClass": "X", "indexFields": ["T", {"name": "B", "table": "T"}]})",
       "c.json: at /indexFields/0: the index field 'T' has the name of a table"},
      {R"({"documentClass": "X", "indexFields": [{"table": "T"}]})",
       "c.json: at /indexFields/0: the member 'name' is missing"},
      {R"({"documentClass": "X", "links": [{"source": "A", "type": "index", "destination": "D"}]})",
       "c.json: at /links/0/type: expected a source type"},
      {R"({"documentClass": "X", "links": [{"source": "A", "type": 4, "destination": "D"}]})",
       "c.json: at /links/0/type: expected a source type"},
      {R"({"documentClass": "X", "links": [{"source": "A", "type": 0}]})",
       "c.json: at /links/0: the member 'destination' is missing"},
      {R"({"documentClass": "X", "batchFields": ["B", "B"]})",
       "c.json: at /batchFields/1: the batch field 'B' is defined twice"},
      {R"({"documentClass": "X", "customProperties": []})",
       "c.json: at /customProperties: expected an object, found a list"},
      {R"({"documentClass": "X", "passwd": "x"})", "c.json: at /passwd: unknown member 'passwd'"},
  };
  for (const Case& c : cases) {
    DocumentClass dc;
    std::string error;
    EXPECT_FALSE(ParseClass(c.text, "c.json", dc, &error)) << c.text;
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << "got: " << error;
  }
}

// The example class and batch must parse and fit each other, with at least four documents. Each
// listed destination key must be named by some link, and ItemNumber must belong to InvoiceLines.
TEST(ClassFile, TheExampleClassAndBatchFitTogether) {
  const std::filesystem::path examples = QORVENA_EXAMPLES_DIR;
  DocumentClass c;
  Batch b;
  std::string error;
  ASSERT_TRUE(ReadClassFile((examples / "invoice-class.json").string(), c, &error)) << error;
  ASSERT_TRUE(ReadBatchFile((examples / "invoice-batch.json").string(), b, &error)) << error;
  EXPECT_TRUE(CheckBatchAgainstClass(b, c, &error)) << error;
  EXPECT_GE(b.documents.size(), 4u);
  // The eight required columns are mapped, the invoice lines come from a table field.
  for (const char16_t* key : {u"TPEC.PESID", u"TPEC.PERCD", u"TPEC.PEDWN", u"TPEC.PEPGN", u"TBHB.BHIND", u"TBHB.BHSEN",
                              u"TBLB.BLCIT", u"TBLB.BLINQ"}) {
    bool mapped = false;
    // A destination counts as mapped if any link names it, whatever its source.
    for (const LinkDef& l : c.links) mapped = mapped || l.destination == key;
    EXPECT_TRUE(mapped) << Utf16ToUtf8(key);
  }
  const IndexFieldDef* item = c.FindIndexField(u"ItemNumber");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->table, u"InvoiceLines");
}

// A batch is read document by document: the documents come one at a time, in order, whatever the order of the
// batch's members, and a batch that changed between the passes is noticed.
TEST(BatchReaderTest, HandsOverTheDocumentsOneAtATime) {
  // documents comes before documentClass and values in this text, yet the header is complete once
  // OpenText returns.
  const std::string text = R"({"documents": [{"name": "A"}, {"name": "B"}, {"name": "C"}], "documentClass": "Invoice",
                               "values": {"Site ID": "7"}})";
  BatchReader reader;
  std::string error;
  ASSERT_TRUE(reader.OpenText(text, "b.json", &error)) << error;
  EXPECT_EQ(reader.DocumentCount(), 3u);
  EXPECT_EQ(reader.Header().documentClass, u"Invoice");
  EXPECT_EQ(reader.Header().values.at(u"Site ID"), u"7");
  // The header holds no documents; they come only through ForEachDocument.
  EXPECT_TRUE(reader.Header().documents.empty());
  std::vector<std::string> seen;
  // Two passes yield the same documents with zero-based indexes, so a reader can be walked more
  // than once.
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(reader.ForEachDocument(
        [&](std::size_t index, const BatchDocument& d) { seen.push_back(std::to_string(index) + Utf16ToUtf8(d.name)); },
        &error))
        << error;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"0A", "1B", "2C", "0A", "1B", "2C"}));
}

// OpenText reports the same first fault as a whole-file parse, the batch's own members before its
// documents. It also refuses a documents member given twice.
TEST(BatchReaderTest, TheBatchsOwnFaultsComeBeforeThoseOfItsDocuments) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      // As in a batch read whole: the batch's members are checked before its documents.
      {R"({"documents": [{"indexField": {}}]})", "b.json: at /: the member 'documentClass' is missing"},
      {R"({"documents": [{"indexField": {}}], "documentClass": "X"})",
       "b.json: at /documents/0/indexField: unknown member"},
      {R"({"documents": [{"name": 1}, {"indexField": 2}], "documentClass": "X", "bad": [)",
       "b.json:1:79: not valid JSON"},
      // A second list of documents would silently replace the first.
      {R"({"documentClass": "X", "documents": [{}], "documents": [{}]})",
       "b.json: at /documents: the member 'documents' is given twice"},
  };
  for (const Case& c : cases) {
    BatchReader reader;
    std::string error;
    EXPECT_FALSE(reader.OpenText(c.text, "b.json", &error)) << c.text;
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << "got: " << error << "\nfor: " << c.text;
  }
}

// A batch file rewritten after it was read and checked: every document is handed over exactly as it was checked,
// and nothing from the first change on.
TEST(BatchReaderTest, ABatchFileThatChangesAfterItWasReadIsNoticed) {
  // The file name includes the process id so that concurrent test processes do not share the file.
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("qcapture-batch-" + std::to_string(::getpid()) + ".json");
  const std::string original =
      R"({"documentClass": "X", "documents": [{"name": "A", "values": {"V": "1"}}, {"name": "B", "values": {"V": "2"}}, {"name": "C"}]})";
  struct Case {
    const char* what;
    std::string text;
    std::size_t handedOver;  // documents handed over before the change was noticed
    std::string message;     // the error's text after the file name
  };
  const std::string changed = ": the batch changed after it was read: ";
  // handedOver counts the documents passed to the callback before the change stops the pass. A
  // change in blanks alone is not a change, so all three come through. A removed last document is
  // noticed only after the first two were handed over.
  const Case cases[] = {
      {"only blanks", R"({ "documentClass": "X",
        "documents": [ {"name": "A", "values": {"V": "1"}}, {"name": "B", "values": {"V": "2"}}, {"name": "C"} ] })",
       3, ""},
      {"a value edited",
       R"({"documentClass": "X", "documents": [{"name": "A", "values": {"V": "1"}}, {"name": "B", "values": {"V": "9"}}, {"name": "C"}]})",
       1, changed + "document 2 is not what it was; it and the documents after it were not handed over"},
      {"a document appended",
       R"({"documentClass": "X", "documents": [{"name": "A", "values": {"V": "1"}}, {"name": "B", "values": {"V": "2"}}, {"name": "C"}, {"name": "D"}]})",
       3, changed + "it has more than the 3 documents it had; the documents from 4 on were not handed over"},
      {"a document taken out",
       R"({"documentClass": "X", "documents": [{"name": "A", "values": {"V": "1"}}, {"name": "C"}]})", 1,
       changed + "document 2 is not what it was; it and the documents after it were not handed over"},
      {"the last one taken out",
       R"({"documentClass": "X", "documents": [{"name": "A", "values": {"V": "1"}}, {"name": "B", "values": {"V": "2"}}]})",
       2, changed + "it had 3 documents, now 2"},
      {"the batch's own members",
       R"({"documentClass": "X", "name": "other", "documents": [{"name": "A", "values": {"V": "1"}}, {"name": "B", "values": {"V": "2"}}, {"name": "C"}]})",
       3, changed + "its own members (name, class, batch fields, values) are not what they were"},
      {"not valid any more",
       R"({"documentClass": "X", "documents": [{"name": "A", "values": {"V": "1"}}, {"nam": "B"}]})", 1,
       changed + "document 2 is not what it was; it and the documents after it were not handed over"},
  };
  // Each case writes the original and opens it, which reads and checks it, then rewrites the file
  // before the pass so that ForEachDocument reads the new text.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The temporary ofstream is flushed and closed at the end of the statement, so the file is
    // complete before Open reads it.
    std::ofstream(file, std::ios::trunc) << original;
    BatchReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(file.string(), &error)) << error;
    std::ofstream(file, std::ios::trunc) << c.text;
    std::vector<std::string> seen;
    bool read = reader.ForEachDocument(
        [&](std::size_t, const BatchDocument& d) { seen.push_back(Utf16ToUtf8(d.name)); }, &error);
    // A pass succeeds exactly when the case expects no message.
    EXPECT_EQ(read, c.message.empty()) << error;
    EXPECT_EQ(seen.size(), c.handedOver);
    if (!c.message.empty()) {
      EXPECT_EQ(error, file.string() + c.message);
    }
  }
  // Asked to stop, a pass ends early without a fault.
  std::ofstream(file, std::ios::trunc) << original;
  BatchReader reader;
  std::string error;
  ASSERT_TRUE(reader.Open(file.string(), &error)) << error;
  std::size_t seen = 0;
  EXPECT_TRUE(
      reader.ForEachDocument([&](std::size_t, const BatchDocument&) { ++seen; }, &error, [&] { return seen == 2; }));
  EXPECT_EQ(seen, 2u);
  // With the file removed, a new pass fails with a read error, which shows that each pass reads
  // the file again.
  std::filesystem::remove(file);
  EXPECT_FALSE(reader.ForEachDocument([&](std::size_t, const BatchDocument&) {}, &error));
  EXPECT_EQ(error.rfind(file.string() + ": cannot be read: ", 0), 0u) << error;
}

// CheckAgainstClass checks every document, not only the first, and reports the second document's
// unknown field Vendr with its path.
TEST(BatchReaderTest, ChecksEveryDocumentAgainstTheClass) {
  const std::string text =
      R"({"documentClass": "Invoice", "documents": [{"indexFields": {"Vendor": "V"}}, {"indexFields": {"Vendr": "V"}}]})";
  BatchReader reader;
  std::string error;
  ASSERT_TRUE(reader.OpenText(text, "b.json", &error)) << error;
  DocumentClass c;
  c.name = u"Invoice";
  c.indexFields = {{u"Vendor", u""}};
  EXPECT_FALSE(reader.CheckAgainstClass(c, &error));
  EXPECT_EQ(error,
            "b.json: at /documents/1/indexFields/Vendr: the document class 'Invoice' has no index field 'Vendr'");
}

}  // namespace
