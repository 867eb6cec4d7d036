// Whole releases into an ECM library, on the embedded database and on PostgreSQL through ODBC, from one set of
// cases: what reaches each table, column by column, and what the platform is told.
#include <fstream>

#include "export/release_steps.h"
#include "platform/ado/recording/recorder.h"
#include "tests/support/release_fixture.h"

namespace release_test {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Returns marker strings instead of throwing for an absent column or a NULL, so a failing
// expectation shows which case it was, for example "<null>".
std::string Col(const Row& row, const std::string& column) {
  auto it = row.find(column);
  if (it == row.end()) return "<no such column " + column + ">";
  return it->second ? *it->second : "<null>";
}

// A fixed clock: 14:05:09.007 UTC on 3 June 2014, moving on by one millisecond per reading.
std::int64_t FixedClock() {
  // The counter is static and shared by every test in the process. Each reading advances it, so
  // readings go 1401804309007, then ...008, and later tests start where earlier ones stopped.
  static std::int64_t now = 1401804309007;
  return now++;
}

using Releasing = BackendRelease;
// Every TEST_P below runs once for each backend from Backends(), and BackendName names each
// instance.
INSTANTIATE_TEST_SUITE_P(Backends, Releasing, ::testing::ValuesIn(Backends()), BackendName);

// A successful release reports only to the log, with zero error codes and a source position inside
// the release code, and tells the operator nothing.
TEST_P(Releasing, SuccessWritesOneRecordPerHeaderTableAndReportsOnlyToTheLog) {
  EXPECT_EQ(Release(RequiredValues()), KFX_REL_SUCCESS);
  ASSERT_EQ(events_->log.size(), 1u);
  const LogEntry& entry = events_->log[0];
  EXPECT_EQ(entry.message, "Document Released Successfully C:\\release\\0001.pdf");
  EXPECT_EQ(entry.err1, 0);
  EXPECT_EQ(entry.err2, 0);
  EXPECT_EQ(entry.err3, 0);
  EXPECT_EQ(entry.module, "export/releaseScript.cpp");
  EXPECT_GT(entry.line, 0);
  EXPECT_TRUE(events_->messages.empty());
  EXPECT_EQ(Rows("TPEC").size(), 1u);
  EXPECT_EQ(Rows("TBHB").size(), 1u);
  EXPECT_EQ(Rows("TBSB").size(), 1u);
  EXPECT_EQ(Rows("TBLB").size(), 1u);
}

// A value is copied into its sister columns in the other tables. The supplier goes from PESID to
// BHSID, BSSID and BLSID; the user goes from PELDU to the creating and last-modifying user columns
// of all four tables; the invoice goes from TBHB to TBSB and TBLB; and BSSHN and BSORD go to BLSDN
// and BLORD.
TEST_P(Releasing, RepeatedValuesAreCopiedIntoTheirSisterColumns) {
  auto values = RequiredValues();
  values.push_back(Value("TPEC.PELDU", "SCANUSER"));
  values.push_back(Value("TBHB.BHINV", "INV-4711"));
  values.push_back(Value("TBSB.BSSHN", "DN-9"));
  values.push_back(Value("TBSB.BSORD", "123456"));
  ASSERT_EQ(Release(values), KFX_REL_SUCCESS) << ::testing::PrintToString(Logged());
  Row tpec = Rows("TPEC").at(0), tbhb = Rows("TBHB").at(0), tbsb = Rows("TBSB").at(0), tblb = Rows("TBLB").at(0);
  // Case holds references to the Row variables above, which outlive the cases array.
  struct Case {
    const Row& row;
    const char* column;
    const char* text;
  };
  const Case cases[] = {
      {tpec, "PESID", "SUPPLIER01"}, {tbhb, "BHSID", "SUPPLIER01"}, {tbsb, "BSSID", "SUPPLIER01"},
      {tblb, "BLSID", "SUPPLIER01"}, {tbhb, "BHRCD", "QORVENA01"},  {tbsb, "BSRCD", "QORVENA01"},
      {tblb, "BLRCD", "QORVENA01"},  {tbhb, "BHDTD", "APINVOICE"},  {tbsb, "BSDTD", "APINVOICE"},
      {tblb, "BLDTD", "APINVOICE"},  {tpec, "PELDU", "SCANUSER"},   {tbhb, "BHCRU", "SCANUSER"},
      {tbsb, "BSCRU", "SCANUSER"},   {tblb, "BLCRU", "SCANUSER"},   {tpec, "PELMU", "SCANUSER"},
      {tbhb, "BHLMU", "SCANUSER"},   {tbsb, "BSLMU", "SCANUSER"},   {tblb, "BLLMU", "SCANUSER"},
      {tbsb, "BSINV", "INV-4711"},   {tblb, "BLINV", "INV-4711"},   {tblb, "BLSDN", "DN-9"},
      {tblb, "BLORD", "123456"},
  };
  for (const Case& c : cases) EXPECT_EQ(Col(c.row, c.column), c.text) << c.column;
}

// A line column keeps the first value it receives (LineValues::Add refuses later ones), while a
// header column keeps the last. Here BLITD stays "first" and BHCUR ends as "EUR".
TEST_P(Releasing, FirstLineValueWinsAndLastHeaderValueWins) {
  auto values = RequiredValues();
  // A single TBLB value before the copy of the order number keeps its place.
  values.insert(values.begin(), Value("TBLB.BLORD", "111111"));
  values.push_back(Value("TBSB.BSORD", "222222"));
  values.push_back(Value("TBLB.BLITD", "first"));
  values.push_back(Value("TBLB.BLITD", "second"));
  values.push_back(Value("TBHB.BHCUR", "USD"));
  values.push_back(Value("TBHB.BHCUR", "EUR"));
  ASSERT_EQ(Release(values), KFX_REL_SUCCESS) << ::testing::PrintToString(Logged());
  Row tblb = Rows("TBLB").at(0);
  EXPECT_EQ(Col(tblb, "BLORD"), "111111");
  EXPECT_EQ(Col(tblb, "BLITD"), "first");
  EXPECT_EQ(Col(Rows("TBSB").at(0), "BSORD"), "222222");
  EXPECT_EQ(Col(Rows("TBHB").at(0), "BHCUR"), "EUR");
}

// A table name in lower case, an unknown column, a plain name and an unknown table are all skipped
// without failing the release. PETPI stays NULL because "tpec" does not match TPEC.
TEST_P(Releasing, DestinationsOutsideTheEcmTablesAreIgnored) {
  auto values = RequiredValues();
  values.push_back(Value("tpec.PETPI", "lower-case table"));
  values.push_back(Value("TPEC.PEXYZ", "no such column"));
  values.push_back(Value("OriginalFolder", "/nowhere"));
  values.push_back(Value("NOTABLE.COL", "x"));
  ASSERT_EQ(Release(values), KFX_REL_SUCCESS) << ::testing::PrintToString(Logged());
  EXPECT_EQ(Col(Rows("TPEC").at(0), "PETPI"), "<null>");
}

// Table values give one line per row, up to the longest column, and a shorter column leaves NULL
// in its missing rows. BLOLN and BLINL count from 1, while BLCSQ goes 4, 6, 8, 10, 12, that is 2 ×
// line + 2. An empty table value adds no row, so the single value makes the only line.
TEST_P(Releasing, TableRowsBecomeNumberedInvoiceLines) {
  struct Case {
    const char* name;
    std::vector<capture::DocumentValue> tables;
    std::vector<std::vector<std::string>> expected;  // BLOLN, BLINL, BLCSQ, BLCIT, BLINQ, BLORD per line
  };
  const Case cases[] = {
      {"three rows",
       {TableValue("TBLB.BLCIT", {"A", "B", "C"}), TableValue("TBLB.BLINQ", {"1", "2", "3"})},
       {{"1", "1", "4", "A", "1", "<null>"}, {"2", "2", "6", "B", "2", "<null>"}, {"3", "3", "8", "C", "3", "<null>"}}},
      {"three and five rows",
       {TableValue("TBLB.BLCIT", {"A", "B", "C"}), TableValue("TBLB.BLINQ", {"1", "2", "3", "4", "5"})},
       {{"1", "1", "4", "A", "1", "<null>"},
        {"2", "2", "6", "B", "2", "<null>"},
        {"3", "3", "8", "C", "3", "<null>"},
        {"4", "4", "10", "<null>", "4", "<null>"},
        {"5", "5", "12", "<null>", "5", "<null>"}}},
      {"a table value without rows and no other rows",
       {TableValue("TBLB.BLITD", {}), Value("TBLB.BLCIT", "SINGLE")},
       {{"1", "1", "4", "SINGLE", "1", "<null>"}}},
      // Only a single line is counted automatically; numbered lines keep what the rows say.
      {"rows without a mapped quantity",
       {TableValue("TBLB.BLCIT", {"A", "B"})},
       {{"1", "1", "4", "A", "<null>", "<null>"}, {"2", "2", "6", "B", "<null>", "<null>"}}},
      // A row's own value beats the common one (the order number's copy), and the numbering beats a mapped
      // single line number.
      {"row values over common values",
       {Value("TBSB.BSORD", "123456"), Value("TBLB.BLINL", "9"), TableValue("TBLB.BLCIT", {"A", "B"}),
        TableValue("TBLB.BLORD", {"654321"}), TableValue("TBLB.BLINQ", {"1", "2"})},
       {{"1", "1", "4", "A", "1", "654321"}, {"2", "2", "6", "B", "2", "123456"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // TearDown then SetUp gives each case an empty library, so Rows("TBLB") holds only this case's
    // lines.
    TearDown();
    SetUp();
    auto values = RequiredValues();
    values.erase(values.end() - 2, values.end());  // the lines' item and quantity come from the table
    for (auto& v : c.tables) values.push_back(v);
    ASSERT_EQ(Release(values), KFX_REL_SUCCESS) << ::testing::PrintToString(Logged());
    auto lines = Rows("TBLB");
    ASSERT_EQ(lines.size(), c.expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::vector<std::string> got = {Col(lines[i], "BLOLN"), Col(lines[i], "BLINL"), Col(lines[i], "BLCSQ"),
                                      Col(lines[i], "BLCIT"), Col(lines[i], "BLINQ"), Col(lines[i], "BLORD")};
      EXPECT_EQ(got, c.expected[i]) << "line " << i + 1;
      // Common values such as the supplier's copy reach every line, not only the first.
      EXPECT_EQ(Col(lines[i], "BLSID"), "SUPPLIER01") << "common values on every line";
    }
  }
}

TEST_P(Releasing, ASingleLineIsCountedOnceUnlessTheQuantityIsMapped) {
  auto values = RequiredValues();
  values.pop_back();  // BLINQ unmapped
  ASSERT_EQ(Release(values), KFX_REL_SUCCESS) << ::testing::PrintToString(Logged());
  Row line = Rows("TBLB").at(0);
  EXPECT_EQ(Col(line, "BLOLN"), "1");
  EXPECT_EQ(Col(line, "BLINL"), "1");
  EXPECT_EQ(Col(line, "BLCSQ"), "4");
  EXPECT_EQ(Col(line, "BLINQ"), "1");

  auto mapped = RequiredValues();
  mapped.back() = Value("TBLB.BLINQ", "7.5");
  ASSERT_EQ(Release(mapped), KFX_REL_SUCCESS) << ::testing::PrintToString(Logged());
  // The second document goes into the same library, so its line is row 1, after the first
  // document's.
  EXPECT_EQ(Col(Rows("TBLB").at(1), "BLINQ"), "7.5");
}

TEST_P(Releasing, OneStampKeysAllRecordsOfADocument) {
  // The fixed clock makes the stamp predictable. Resetting it right after the release keeps the
  // real clock for the other tests, although FixedClock's counter keeps its advance.
  SetReleaseClock(&FixedClock);
  ASSERT_EQ(Release(RequiredValues()), KFX_REL_SUCCESS) << ::testing::PrintToString(Logged());
  SetReleaseClock(nullptr);
  Row tpec = Rows("TPEC").at(0), tbhb = Rows("TBHB").at(0), tbsb = Rows("TBSB").at(0), tblb = Rows("TBLB").at(0);
  const std::string key = Col(tpec, "PEGUI");
  // Only the first 12 digits are compared: 14 06 03 14 05 09 is yyMMddHHmmss of the fixed time in
  // UTC. The last three digits are milliseconds and depend on how often FixedClock was read
  // before.
  EXPECT_EQ(key.substr(0, 12), "140603140509");
  for (auto [row, columns] : std::vector<std::pair<Row*, std::vector<const char*>>>{{&tpec, {"PEGUI", "PEICN"}},
                                                                                    {&tbhb, {"BHGUI", "BHICN"}},
                                                                                    {&tbsb, {"BSGUI", "BSICN"}},
                                                                                    {&tblb, {"BLGUI", "BLICN"}}}) {
    // One key fills both key columns of all four records of the document.
    for (const char* column : columns) EXPECT_EQ(Col(*row, column), key) << column;
  }
  struct Case {
    const Row& row;
    const char* column;
    const char* text;
  };
  // Dates are written yyyyMMdd and times HHmmss. Each record id equals its table prefix. BHCSQ,
  // BSCSQ and a single line's BLCSQ come out as 1, 3 and 4.
  const Case cases[] = {
      {tpec, "PELDD", "20140603"}, {tpec, "PELDT", "140509"},   {tpec, "PELMD", "20140603"}, {tpec, "PELMT", "140509"},
      {tpec, "PERID", "PE"},       {tpec, "PEMSN", "1"},        {tpec, "PEECA", "ECM617"},   {tpec, "PESTS", "0"},
      {tbhb, "BHCRD", "20140603"}, {tbhb, "BHCRT", "140509"},   {tbhb, "BHLMD", "20140603"}, {tbhb, "BHLMT", "140509"},
      {tbhb, "BHRID", "BH"},       {tbhb, "BHMSN", "1"},        {tbhb, "BHPCF", "0"},        {tbhb, "BHDIR", "I"},
      {tbhb, "BHCSQ", "1"},        {tbsb, "BSCRD", "20140603"}, {tbsb, "BSRID", "BS"},       {tbsb, "BSPCF", "0"},
      {tbsb, "BSCSQ", "3"},        {tblb, "BLCRD", "20140603"}, {tblb, "BLLMT", "140509"},   {tblb, "BLRID", "BL"},
      {tblb, "BLMSN", "1"},        {tblb, "BLPCF", "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(Col(c.row, c.column), c.text) << c.column;
}

TEST(ReleaseStampTest, TheKeyIsTheUtcTimeToTheMillisecondAndNeverRepeats) {
  // 00:30 on 4 June in a zone east of UTC is still 3 June in UTC.
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  SetReleaseClock(&FixedClock);
  ReleaseStamp first = MakeReleaseStamp();
  ReleaseStamp second = MakeReleaseStamp();
  SetReleaseClock(nullptr);
  // Removing TZ and calling tzset again puts the process back in its default zone for later tests.
  unsetenv("TZ");
  tzset();
  EXPECT_EQ(first.date, u"20140603");
  EXPECT_EQ(first.key.size(), 15u);
  // Two stamps from two successive readings must never share a key.
  EXPECT_NE(first.key, second.key);

  // A clock that stands still, or is set back an hour: the keys go on increasing, and nothing waits for the
  // clock to catch up.
  static std::int64_t now = 1401804309007;
  SetReleaseClock([]() -> std::int64_t { return now; });
  ReleaseStamp a = MakeReleaseStamp();
  ReleaseStamp b = MakeReleaseStamp();
  now -= 3600 * 1000;
  ReleaseStamp c = MakeReleaseStamp();
  SetReleaseClock(nullptr);
  // Keys are yyMMddHHmmssSSS. a takes reading ...007. b reads the same ...007 and is given ...008,
  // one past the last key. After the clock goes back an hour, c gets ...009 rather than a key an
  // hour earlier, and MakeReleaseStamp returns at once.
  EXPECT_EQ(a.key, u"140603140509007");
  EXPECT_EQ(b.key, u"140603140509008");
  EXPECT_EQ(c.key, u"140603140509009");
}

// Another station released a document under the key this one takes first (stations read the same clock). The
// library's unique index refuses it, and the document is stamped anew and released under a later key of its own.
TEST_P(Releasing, AKeyAnotherStationTookIsReplacedByALaterOne) {
  SetReleaseClock(&FixedClock);
  // This FixedClock() call uses up one reading itself: it returns X and leaves X + 1, which is
  // what the document reads first.
  std::int64_t next = FixedClock() + 1;  // the millisecond the document will read first
  std::time_t seconds = static_cast<std::time_t>(next / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char taken[32];
  // Formats that millisecond the way the keys are built, into 15 digits: two-digit year, month,
  // day, hour, minute, second, then three-digit milliseconds.
  std::snprintf(taken, sizeof taken, "%02d%02d%02d%02d%02d%02d%03d", utc.tm_year % 100, utc.tm_mon + 1, utc.tm_mday,
                utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(next % 1000));
  // TakeKey stores a record under that key as another station would, so the unique index refuses
  // the document's first key.
  TakeKey(taken);
  EXPECT_EQ(Release(RequiredValues()), KFX_REL_SUCCESS) << ::testing::PrintToString(Logged());
  SetReleaseClock(nullptr);
  auto tpec = Rows("TPEC");
  // Row 0 is the taken key's record; row 1 is the document's record under its new key.
  ASSERT_EQ(tpec.size(), 2u);
  const std::string key = Col(tpec[1], "PEGUI");
  // Plain string comparison orders the keys correctly because they are all fixed-width digits.
  EXPECT_GT(key, std::string(taken));
  EXPECT_EQ(Col(tpec[1], "PEICN"), key);
  EXPECT_EQ(Col(Rows("TBHB").at(0), "BHGUI"), key);
  EXPECT_EQ(Col(Rows("TBSB").at(0), "BSICN"), key);
  EXPECT_EQ(Col(Rows("TBLB").at(0), "BLGUI"), key);
  EXPECT_EQ(Col(Rows("TBLB").at(0), "BLICN"), key);
}

// A library made before its key had a unique index keeps working: documents are released whole, their keys
// unique within the host, though two stations could then meet in one millisecond.
TEST_P(Releasing, ALibraryWithoutTheKeyIndexStillReleasesWholeDocuments) {
  // Without the unique index, duplicate keys are not refused, so the three distinct keys below
  // come from the host's own stamp sequence alone.
  DropKeyIndex();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Release(RequiredValues()), KFX_REL_SUCCESS) << ::testing::PrintToString(Logged());
  auto tpec = Rows("TPEC");
  ASSERT_EQ(tpec.size(), 3u);
  EXPECT_NE(Col(tpec[0], "PEGUI"), Col(tpec[1], "PEGUI"));
  EXPECT_NE(Col(tpec[1], "PEGUI"), Col(tpec[2], "PEGUI"));
  EXPECT_EQ(Rows("TBLB").size(), 3u);
}

TEST_P(Releasing, AMappedAutomaticColumnEndsWithTheAutomaticText) {
  auto values = RequiredValues();
  values.push_back(Value("TPEC.PEECA", "OTHER"));
  values.push_back(Value("TBLB.BLRID", "XX"));  // a line value arrives first and keeps its place
  ASSERT_EQ(Release(values), KFX_REL_SUCCESS) << ::testing::PrintToString(Logged());
  // The mapped "OTHER" does not stay: the automatic text ends up in PEECA.
  EXPECT_EQ(Col(Rows("TPEC").at(0), "PEECA"), "ECM617");
  EXPECT_EQ(Col(Rows("TBLB").at(0), "BLRID"), "XX");
}

TEST_P(Releasing, TheOriginalFileNamesTheDocumentWhenItExists) {
  // Only scan.pdf exists on disk, so a case resolves to the original file only when folder, name
  // and extension lead exactly to it. Otherwise the report falls back to the document's own file
  // name.
  std::filesystem::create_directories(dir_ / "in.box");
  std::ofstream(dir_ / "in.box" / "scan.pdf") << "%PDF";
  struct Case {
    std::string folder, file, extension, expected;
  };
  const std::string folder = (dir_ / "in.box").string();
  const Case cases[] = {
      {folder, "scan.tif", "pdf", folder + "/scan.pdf"},
      {folder + "/", "scan", ".pdf", folder + "/scan.pdf"},
      // The full stop of the folder name is not the file's extension.
      {folder, "scan", "pdf", folder + "/scan.pdf"},
      {folder, "missing.tif", "pdf", "C:\\release\\0001.pdf"},
      {"", "scan.tif", "pdf", "C:\\release\\0001.pdf"},
      // A name with a NUL names no file, even when the part before it does.
      {folder, std::string("scan.pdf\0.tif", 13), "", "C:\\release\\0001.pdf"},
      {folder + std::string("\0/x", 3), "scan", "pdf", "C:\\release\\0001.pdf"},
  };
  for (const Case& c : cases) {
    auto values = RequiredValues();
    values.push_back(Value("OriginalFolder", c.folder));
    values.push_back(Value("OriginalFileName", c.file));
    values.push_back(Value("OriginalFileNameExt", c.extension));
    ASSERT_EQ(Release(values), KFX_REL_SUCCESS) << ::testing::PrintToString(Logged());
    // Each release logs exactly one success line, which names the file that was found or the
    // fallback.
    EXPECT_THAT(Logged(), ElementsAre("Document Released Successfully " + c.expected));
  }
}

TEST_P(Releasing, ADocumentWithoutAnyNameIsReportedWithNothingAfterTheBlank) {
  // With no file name and no usable original file, the success report ends right after its blank.
  document_.kofaxPdfFileName.clear();
  ASSERT_EQ(Release(RequiredValues()), KFX_REL_SUCCESS);
  EXPECT_THAT(Logged(), ElementsAre("Document Released Successfully "));
}

// ---------------------------------------------------------------------------------------------------------------
// Failures the database itself gives
// ---------------------------------------------------------------------------------------------------------------

TEST_P(Releasing, AHeaderValueWithTooManyDigitsFailsBeforeAnythingIsWritten) {
  auto values = RequiredValues();
  // values[4] is replaced by a BHIND value with one digit too many. It is refused while the values
  // are read, so no table is touched.
  values[4] = Value("TBHB.BHIND", "202403150");  // nine digits for DECIMAL(8, 0)
  EXPECT_EQ(Release(values), KFX_REL_ERROR);
  EXPECT_THAT(Logged(), ElementsAre("Error in readVariables: Invalid number of digits in decimal Field 'BHIND' "
                                    "(9 > 8) (Error Code: 0x00000000)"));
  ASSERT_EQ(events_->messages.size(), 1u);
  EXPECT_EQ(events_->messages[0].text, Logged()[0]);
  // A refused document reaches the operator as one message, with error number 1 and the document
  // marked as failed.
  EXPECT_EQ(events_->messages[0].errorNumber, 1);
  EXPECT_EQ(events_->messages[0].infoRet, KFX_REL_DOC_ERROR);
  for (const char* table : {"TPEC", "TBHB", "TBSB", "TBLB"}) EXPECT_TRUE(Rows(table).empty()) << table;
}

TEST_P(Releasing, AFailingLineIsReportedAndTheOtherLinesAreStillTried) {
  auto values = RequiredValues();
  values.erase(values.end() - 2, values.end());
  values.push_back(TableValue("TBLB.BLCIT", {"A", "B", "C"}));
  values.push_back(TableValue("TBLB.BLINQ", {"1", "two", "3"}));
  for (const CommitModeCase& mode : kCommitModes) {
    SCOPED_TRACE(mode.name);
    TearDown();
    // Each commit mode gets an empty library, so the row counts below belong to that mode alone.
    SetUp();
    UseCommitMode(mode.property);
    EXPECT_EQ(Release(values), KFX_REL_ERROR);
    auto logged = Logged();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_THAT(logged[0], ::testing::StartsWith("Error Updating TBLB record 2 of 3: CAxRecordset::Update\n"));
    EXPECT_THAT(logged[0], HasSubstrIgnoringCase("Value 'two' for column TBLB.BLINQ is not a valid number"));
    if (!mode.keepsCommittedRecords) {
      for (const char* table : {"TPEC", "TBHB", "TBSB", "TBLB"}) EXPECT_TRUE(Rows(table).empty()) << table;
      continue;
    }
    EXPECT_EQ(Rows("TPEC").size(), 1u);
    EXPECT_EQ(Rows("TBHB").size(), 1u);
    EXPECT_EQ(Rows("TBSB").size(), 1u);
    auto lines = Rows("TBLB");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(Col(lines[0], "BLOLN"), "1");
    EXPECT_EQ(Col(lines[1], "BLOLN"), "3");
    EXPECT_EQ(Col(lines[1], "BLCSQ"), "8");
    EXPECT_EQ(Col(lines[1], "BLCIT"), "C");
  }
}

// Lines the database itself refuses (a rule of the library, not a value that does not fit its column): each is
// reported in the database's own words, also after an earlier refusal in the same transaction, which PostgreSQL
// would otherwise answer for every later statement with "current transaction is aborted".
TEST_P(Releasing, EveryLineTheDatabaseRefusesIsReportedInItsOwnWords) {
  RefuseNegativeQuantities();
  auto values = RequiredValues();
  values.erase(values.end() - 2, values.end());
  values.push_back(TableValue("TBLB.BLCIT", {"A", "B", "C", "D"}));
  values.push_back(TableValue("TBLB.BLINQ", {"1", "-2", "3", "-4"}));
  EXPECT_EQ(Release(values), KFX_REL_ERROR);
  const char* words = Words("negative quantity", "violates check constraint \"quantity_not_negative\"");
  EXPECT_THAT(
      Logged(),
      ElementsAre(AllOf(StartsWith("Error Updating TBLB record 2 of 4: CAxRecordset::Update\n"), HasSubstr(words)),
                  AllOf(StartsWith("Error Updating TBLB record 4 of 4: CAxRecordset::Update\n"), HasSubstr(words))));
  // In the fixture's default commit mode, the refused lines leave nothing in any table.
  for (const char* table : {"TPEC", "TBHB", "TBSB", "TBLB"}) EXPECT_TRUE(Rows(table).empty()) << table;
  // The connection goes on serving whole documents.
  values.back() = TableValue("TBLB.BLINQ", {"1", "2", "3", "4"});
  // The same Release path then writes all four corrected lines, so the earlier refusals left the
  // connection usable.
  EXPECT_EQ(Release(values), KFX_REL_SUCCESS) << ::testing::PrintToString(Logged());
  EXPECT_EQ(Rows("TBLB").size(), 4u);
}

// "lots" is not a number for BLINQ. A document without table rows reports its single line as
// record 0 of 0, unlike numbered rows, which count from 1.
TEST_P(Releasing, TheSingleLineOfADocumentWithoutRowsIsRecordZeroOfZero) {
  auto values = RequiredValues();
  values.back() = Value("TBLB.BLINQ", "lots");
  EXPECT_EQ(Release(values), KFX_REL_ERROR);
  auto logged = Logged();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_THAT(logged[0], ::testing::StartsWith("Error Updating TBLB record 0 of 0: "));
  for (const char* table : {"TPEC", "TBHB", "TBSB", "TBLB"}) EXPECT_TRUE(Rows(table).empty()) << table;
}

TEST_P(Releasing, AMissingHeaderTableIsReportedAndTheDocumentFailsBeforeAnyCommit) {
  DropTable("TBSB");
  EXPECT_EQ(Release(RequiredValues()), KFX_REL_ERROR);
  // The sender's copy into TBSB is the first write to reach the unopened table; cancelling that table's
  // record fails the same way, and that failure is reported at the document's level.
  std::string missing = OnPostgres() ? "relation \"" + Lower(library_) + ".tbsb\" does not exist"
                                     : "no such table: " + library_ + ".TBSB";
  EXPECT_THAT(Logged(), ElementsAre(AllOf(StartsWith("Error Initializing TBSB: CAxRecordset::Open\n"),
                                          HasSubstr(missing), EndsWith("\nCOM Error: IDispatch error #3127")),
                                    "Error in readVariables: The dbAx object is not open\n"
                                    "Source: CAxRecordset::SetFieldValue",
                                    "Error in ReleaseDoc: The dbAx object is not open\n"
                                    "Source: CAxRecordset::CancelUpdate"));
  // Besides the dropped TBSB, none of the other tables keeps anything, since the document fails
  // before any commit.
  for (const char* table : {"TPEC", "TBHB", "TBLB"}) EXPECT_TRUE(Rows(table).empty()) << table;
}

TEST_P(Releasing, ALostInvoiceLineTableFailsTheDocument) {
  DropTable("TBLB");
  // No TearDown runs between the commit modes, so the library and its missing TBLB carry over.
  // Header rows would add up across modes, and the counts of one below show that only one mode
  // left any.
  for (const CommitModeCase& mode : kCommitModes) {
    SCOPED_TRACE(mode.name);
    UseCommitMode(mode.property);
    EXPECT_EQ(Release(RequiredValues()), KFX_REL_ERROR);
    auto logged = Logged();
    ASSERT_EQ(logged.size(), 1u) << ::testing::PrintToString(logged);
    // The report is the only one per mode and comes from creating the TBLB record, after the
    // headers.
    EXPECT_THAT(logged[0], ::testing::StartsWith("Error Creating TBLB Record: CAxRecordset::Open\n"));
  }
  // Only the document committed record by record left its headers.
  EXPECT_EQ(Rows("TPEC").size(), 1u);
  EXPECT_EQ(Rows("TBHB").size(), 1u);
  EXPECT_EQ(Rows("TBSB").size(), 1u);
}

// A library name with a semicolon, a comment marker, a blank, or no name at all is refused before
// any SQL is built. The recorder captures every ADO call, so an empty list of Recordset.Open calls
// shows that nothing reached the database.
TEST_P(Releasing, LibraryNamesThatAreNotIdentifiersNeverReachTheDatabase) {
  struct Case {
    std::u16string library;
    bool refusedBeforeSql;
  };
  const Case cases[] = {
      {u"ECMLIB; DROP TABLE TPEC", true},
      {u"ECMLIB.TPEC--", true},
      {u"ECM LIB", true},
      {u"", true},  // would read ".TPEC"
      {Utf8ToUtf16(Lower(library_)), false},
  };
  ado::AdoRecorder recorder;
  recorder.Install();
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.library));
    recorder.ClearCalls();
    document_.customProperties = {{u"serverAPILibrary", c.library}};
    EXPECT_EQ(Release(RequiredValues()), c.refusedBeforeSql ? KFX_REL_ERROR : KFX_REL_SUCCESS);
    std::vector<std::string> statements;
    for (const std::string& call : recorder.Calls())
      if (call.rfind("Recordset.Open(", 0) == 0) statements.push_back(call);
    if (!c.refusedBeforeSql) {
      // As typed, lower case and all: only the database decides whether case matters.
      const std::string library = Utf16ToUtf8(c.library);
      std::vector<std::string> expected;
      for (const char* table : {"TPEC", "TBHB", "TBSB", "TBLB"}) {
        // A valid name opens each of the four tables once, with a query that selects no rows.
        expected.push_back("Recordset.Open(\"SELECT * FROM " + library + "." + table +
                           " WHERE 1=0\", <Connection>, 0, 3, -1)");
      }
      EXPECT_EQ(statements, expected);
      continue;
    }
    EXPECT_THAT(statements, ::testing::IsEmpty());
    auto logged = Logged();
    ASSERT_GE(logged.size(), 3u);
    const char* tables[] = {"TPEC", "TBHB", "TBSB"};
    for (int i = 0; i < 3; ++i) {
      // A refused name is reported once for each header table, in the order TPEC, TBHB, TBSB.
      EXPECT_EQ(logged[i], std::string("Error Initializing ") + tables[i] + ": The library name '" +
                               Utf16ToUtf8(c.library) +
                               "' is not valid: a library name consists of letters, digits and _ $ # @, and does "
                               "not start with a digit");
    }
  }
  // Each case releases into the same fixture library's tables only if its name is accepted.
  EXPECT_EQ(Rows("TPEC").size(), 1u) << "only the lower-case library released";
}

TEST_P(Releasing, TheNextDocumentIsUnaffectedByAFailure) {
  auto bad = RequiredValues();
  // 40 characters do not fit PESID's 15, so the first document fails with one message to the
  // operator.
  bad[0] = Value("TPEC.PESID", std::string(40, 'X'));  // CHAR(15)
  EXPECT_EQ(Release(bad), KFX_REL_ERROR);
  EXPECT_EQ(events_->messages.size(), 1u);
  EXPECT_EQ(Release(RequiredValues()), KFX_REL_SUCCESS) << ::testing::PrintToString(Logged());
  // One TPEC row means the failed document left nothing, and the next one was written whole.
  EXPECT_EQ(Rows("TPEC").size(), 1u);
}

TEST_P(Releasing, AnUnreachableServerFailsBeforeAnyRecord) {
  // Words picks the expected text per backend: a missing server folder for the embedded database,
  // a refused connection for PostgreSQL. Either way the password must not appear.
  document_.connectString = backend_->UnreachableServer();
  EXPECT_EQ(Release(RequiredValues()), KFX_REL_ERROR);
  EXPECT_THAT(Logged(), ElementsAre(AllOf(StartsWith("Error in ReleaseDoc: CAxConnection::Open\n"),
                                          HasSubstr(Words("The server folder '/nonexistent/qorvena/server' does not "
                                                          "exist.",
                                                          "Connection refused")),
                                          Not(HasSubstr(pgtest::kReleasePassword)))));
  ASSERT_EQ(events_->messages.size(), 1u);
  for (const char* table : {"TPEC", "TBHB", "TBSB", "TBLB"}) EXPECT_TRUE(Rows(table).empty()) << table;
}

TEST_P(Releasing, WrongCredentialsFailBeforeAnyRecordWithTheServersWords) {
  if (!OnPostgres()) GTEST_SKIP() << "the embedded database has no login";
  struct Case {
    const char16_t* user;
    const char16_t* password;
  };
  // A wrong password, an unknown user, and a user name that differs only in case are all refused
  // by the server. The report quotes the user as given and never the password.
  const Case cases[] = {{u"KOFAXREL", u"Wr0ng-Secret!"}, {u"NOBODY", u"Wr0ng-Secret!"}, {u"kofaxrel", u"secret"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Utf16ToUtf8(c.user));
    document_.userName = c.user;
    document_.password = c.password;
    EXPECT_EQ(Release(RequiredValues()), KFX_REL_ERROR);
    EXPECT_THAT(Logged(), ElementsAre(AllOf(
                              StartsWith("Error in ReleaseDoc: CAxConnection::Open\n"),
                              HasSubstr("password authentication failed for user \"" + Utf16ToUtf8(c.user) + "\""),
                              EndsWith("\nCOM Error: Unspecified error"), Not(HasSubstr(Utf16ToUtf8(c.password))))));
  }
  for (const char* table : {"TPEC", "TBHB", "TBSB", "TBLB"}) EXPECT_TRUE(Rows(table).empty()) << table;
}

TEST_P(Releasing, AMissingLibraryFailsToOpenEveryHeaderTableAndTheDocumentAtItsFirstWrite) {
  // A library that does not exist makes each header table fail to open. The first write then fails
  // on the unopened TPEC, and so does the cancel.
  document_.customProperties = {{u"serverAPILibrary", u"NOSUCHLIB"}};
  EXPECT_EQ(Release(RequiredValues()), KFX_REL_ERROR);
  std::vector<::testing::Matcher<std::string>> expected;
  for (std::string table : {"TPEC", "TBHB", "TBSB"}) {
    std::string missing = OnPostgres() ? "relation \"nosuchlib." + Lower(table) + "\" does not exist"
                                       : "no such table: NOSUCHLIB." + table;
    expected.push_back(AllOf(StartsWith("Error Initializing " + table + ": CAxRecordset::Open\n"), HasSubstr(missing),
                             EndsWith("\nCOM Error: IDispatch error #3127")));
  }
  // The first write goes to TPEC, which is not open; cancelling its record fails the same way.
  expected.push_back(
      ::testing::Eq("Error in readVariables: The dbAx object is not open\n"
                    "Source: CAxRecordset::SetFieldValue"));
  expected.push_back(
      ::testing::Eq("Error in ReleaseDoc: The dbAx object is not open\n"
                    "Source: CAxRecordset::CancelUpdate"));
  EXPECT_THAT(Logged(), ElementsAreArray(expected));
  // Every logged report is also shown to the operator as a message, one for one.
  EXPECT_EQ(events_->messages.size(), expected.size());
  for (const char* table : {"TPEC", "TBHB", "TBSB", "TBLB"}) EXPECT_TRUE(Rows(table).empty()) << table;
}

// A value that does not fit its column ends the document where it is refused, and the report names column and
// type on every database. Committed record by record, the records committed before stay and the pending ones are
// cancelled; committed whole, nothing stays.
TEST_P(Releasing, ARefusedValueIsReportedWithItsColumnAndLeavesOnlyWhatRecordModeCommitted) {
  struct Case {
    const char* what;
    capture::DocumentValue value;
    const char* report;  // the start of the one report
    const char* words;
    std::size_t committed;  // record by record: TPEC, TBHB, TBSB committed in this order; 3 = also no line
  };
  // committed counts the tables written before the refused one in record-by-record mode: TPEC's
  // value gives 0, TBHB's 1, TBSB's 2, and the line's 3, where TPEC, TBHB and TBSB all stay but no
  // line does.
  const Case cases[] = {
      {"text too long", Value("TPEC.PESID", std::string(40, 'X')), "Error Updating TPEC: CAxRecordset::Update\n",
       "is too long: CHAR(15) holds at most 15 characters.", 0},
      {"not a number", Value("TBHB.BHITT", "abc"), "Error Updating TBHB: CAxRecordset::Update\n",
       "Value 'abc' for column TBHB.BHITT is not a valid number for DECIMAL(15,2).", 1},
      {"too many integer digits", Value("TBSB.BSSWT", "1234567890123"), "Error Updating TBSB: CAxRecordset::Update\n",
       "is out of range: DECIMAL(13,3) holds at most 10 integer and 3 fraction digits.", 2},
      {"too many fraction digits", Value("TBSB.BSORD", "12.7"), "Error Updating TBSB: CAxRecordset::Update\n",
       "Value '12.7' for column TBSB.BSORD is out of range: DECIMAL(6,0) holds at most 6 integer and 0 fraction "
       "digits.",
       2},
      {"line text too long", Value("TBLB.BLITD", std::string(40, 'Y')),
       "Error Updating TBLB record 0 of 0: CAxRecordset::Update\n", "is too long: CHAR(35) holds at most 35", 3},
  };
  for (const CommitModeCase& mode : kCommitModes) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode.name) + ", " + c.what);
      TearDown();
      SetUp();
      UseCommitMode(mode.property);
      auto values = RequiredValues();
      values.push_back(c.value);
      EXPECT_EQ(Release(values), KFX_REL_ERROR);
      EXPECT_THAT(Logged(), ElementsAre(AllOf(StartsWith(c.report), HasSubstrIgnoringCase(c.words),
                                              HasSubstr("\nCOM Error: IDispatch error #"))));
      ASSERT_EQ(events_->messages.size(), 1u);
      EXPECT_EQ(events_->messages[0].text, Logged()[0]);
      // For example, "not a number" on BHITT committed record by record leaves one TPEC row and
      // empty TBHB, TBSB and TBLB. Committed whole, it leaves nothing.
      const std::size_t committed = mode.keepsCommittedRecords ? c.committed : 0;
      const char* tables[] = {"TPEC", "TBHB", "TBSB", "TBLB"};
      for (std::size_t t = 0; t < 4; ++t) {
        auto rows = Rows(tables[t]);
        ASSERT_EQ(rows.size(), t < committed ? 1u : 0u) << tables[t];
      }
      // What was committed is the document, column by column.
      if (committed > 0) {
        Row tpec = Rows("TPEC").at(0);
        EXPECT_EQ(Col(tpec, "PESID"), "SUPPLIER01");
        EXPECT_EQ(Col(tpec, "PERCD"), "QORVENA01");
        EXPECT_EQ(Col(tpec, "PEDWN"), "APINVOICE");
        EXPECT_EQ(Col(tpec, "PEPGN"), "GRP1");
        EXPECT_EQ(Col(tpec, "PERID"), "PE");
      }
      if (committed > 1) {
        Row tbhb = Rows("TBHB").at(0);
        EXPECT_EQ(Col(tbhb, "BHIND"), "20240315");
        EXPECT_EQ(Col(tbhb, "BHSEN"), "V1001");
        EXPECT_EQ(Col(tbhb, "BHSID"), "SUPPLIER01");
        // A committed TBHB record carries the same key as the TPEC record before it.
        EXPECT_EQ(Col(tbhb, "BHGUI"), Col(Rows("TPEC").at(0), "PEGUI"));
      }
      if (committed > 2) {
        Row tbsb = Rows("TBSB").at(0);
        EXPECT_EQ(Col(tbsb, "BSRCD"), "QORVENA01");
        EXPECT_EQ(Col(tbsb, "BSCSQ"), "3");
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------------------------
// The connector object
// ---------------------------------------------------------------------------------------------------------------

TEST(ConnectorObject, OpenAndCloseAlwaysSucceedAndCloseSilencesReports) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  auto first = MakeComObject<Connector>();
  auto second = MakeComObject<Connector>();
  // ret starts as an error so that each check shows OpenScript and CloseScript really wrote
  // success.
  KfxReturnValue ret = KFX_REL_ERROR;
  EXPECT_EQ(first->OpenScript(&ret), S_OK);
  EXPECT_EQ(ret, KFX_REL_SUCCESS);
  ret = KFX_REL_ERROR;
  EXPECT_EQ(first->CloseScript(&ret), S_OK);
  EXPECT_EQ(ret, KFX_REL_SUCCESS);

  auto events = std::make_shared<RecordingEvents>();
  CComPtr<IReleaseData> data = capture::MakeReleaseData({}, events);
  // Reports go through the global CurrentReleaseData. While it is empty, a report is dropped and
  // not kept for later, as the single log entry below confirms.
  ASSERT_EQ(CurrentReleaseData.get(), nullptr);
  ReportToHost(REPORT_HERE, 1, u"dropped, not kept for later");
  // Handing the data to the second connector makes it the current target for every report.
  second->putref_DocumentData(data);
  CComPtr<IReleaseData> back;
  EXPECT_EQ(second->get_DocumentData(&back), S_OK);
  EXPECT_EQ(back.get(), data.get());
  // The argument ends at its NUL; the rest of the message is kept.
  const LONG line = __LINE__ + 1;
  // The %s argument is cut at its embedded NUL, so only "the" is inserted.
  ReportToHost(REPORT_HERE, 1, u"reaches %s host", std::u16string(u"the\0 hidden", 11));
  // From here on reports go nowhere, although only the first connector was closed and the data was
  // set through the second.
  first->CloseScript(&ret);  // any connector's CloseScript silences reporting for all
  ReportToHost(REPORT_HERE, 1, u"goes nowhere");
  ASSERT_EQ(events->log.size(), 1u);
  const LogEntry& entry = events->log[0];
  EXPECT_EQ(entry.message, "reaches the host");
  EXPECT_EQ(entry.err1, 1);
  EXPECT_EQ(entry.err2, 0);
  EXPECT_EQ(entry.err3, 0);
  EXPECT_EQ(entry.module, "tests/export/release_test.cpp");
  // REPORT_HERE records this file and the line of the ReportToHost call, captured just above it.
  EXPECT_EQ(entry.line, line);
  ASSERT_EQ(events->messages.size(), 1u);
  EXPECT_EQ(events->messages[0].text, "reaches the host");
  EXPECT_EQ(events->messages[0].errorNumber, 1);
  EXPECT_EQ(events->messages[0].infoRet, KFX_REL_DOC_ERROR);
  second->CloseScript(&ret);
}

}  // namespace
}  // namespace release_test
