/*
 * Drives the capture-host command line end to end through RunCli, with standard output, standard
 * error and standard input as string streams, so each test checks exit statuses and message text.
 * A fake connector stands in for the export connector. Its journal records what it was handed and
 * holds settings such as maxLength and failOpen that tests change to make documents, or the
 * connector's start, fail. Each test has its own home folder, so classes, batches and logs stored
 * by one command are seen by the later commands of the same test and by no other test. The Batches
 * fixture builds on Cli with the example invoice class already imported.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "capture/cli.h"
#include "capture/connector.h"
#include "capture/ecm_database.h"
#include "capture/outcome_store.h"
#include "capture/release_run.h"
#include "fake_connector.h"

using namespace capture;
namespace fs = std::filesystem;

namespace {

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes::Journal().Clear();
    SetConnectorFallback(fakes::CreateFakeConnector);
    dir = fs::temp_directory_path() / ("qcapture-cli-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    // Most tests pass this home through Run. The class store and the outcome store (classes.db,
    // batches.db) are created in it by the host, which is why it is not made here.
    home = (dir / "home").string();
  }
  void TearDown() override {
    SetConnectorFallback(nullptr);
    fs::remove_all(dir);
  }

  // Run puts the program name and --home in front, so every command works in the test's home.
  // RunRaw passes the arguments exactly as given, for tests where --home sits elsewhere or points
  // to another folder.
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"capture-host", "--home", home});
    return RunRaw(args);
  }
  int RunRaw(const std::vector<std::string>& args) {
    out.str("");
    err.str("");
    // input is the standard input for commands given '-' or --password-stdin. Its stream state
    // carries over from one run to the next, so a test that refills it calls clear() first.
    CliEnvironment env{&out, &err, false, "", QORVENA_EXAMPLES_DIR, "", "9.9.9", &input};
    return RunCli(args, env);
  }
  std::string Write(const std::string& name, const std::string& text) {
    fs::path p = dir / name;
    std::ofstream(p) << text;
    return p.string();
  }
  // The examples folder is fixed when the tests are built, so the example class and batch files
  // are read where they were installed, never from the test's folder.
  std::string Example(const char* name) { return (fs::path(QORVENA_EXAMPLES_DIR) / name).string(); }

  fs::path dir;
  std::string home;
  std::ostringstream out, err;
  std::istringstream input;
};

// Every slip in the arguments exits with kExitBadInput and a message on standard error, before any
// command does its work. help exits ok and prints on standard output.
TEST_F(Cli, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"release"}, "release: BATCH is required"},
      {{"release", "a.json", "b.json"}, "unexpected argument 'b.json'"},
      {{"release", "a.json", "--bogus"}, "unknown option --bogus"},
      {{"ecm-init", "--server"}, "--server: 1 required SERVER missing"},
      {{"ecm-init", "--server", "x"}, "--library is required"},
      {{"ecm-show"}, "ecm-show needs --server SERVER and --library LIB"},
      {{"class-create", "X", "--table-field", "nosplit"}, "--table-field takes TABLE/NAME"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.args), kExitBadInput) << c.message;
    EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
  }
  EXPECT_EQ(Run({"help"}), kExitOk);
  EXPECT_NE(out.str().find("Usage: capture-host"), std::string::npos);
}

TEST_F(Cli, EcmInitCreatesOnceAndRefusesBadNames) {
  const std::string server = (dir / "ecm").string();
  // A plain folder path names a SQLite server, and the library becomes the file ECMLIB.db inside
  // it.
  EXPECT_EQ(Run({"ecm-init", "--server", server, "--library", "ECMLIB"}), kExitOk) << err.str();
  EXPECT_TRUE(fs::exists(dir / "ecm" / "ECMLIB.db"));
  // The same folder with the sqlite: prefix is the same server, so this second init finds the
  // library there and fails with kExitFailed rather than kExitBadInput.
  EXPECT_EQ(Run({"ecm-init", "--server", "sqlite:" + server, "--library", "ECMLIB"}), kExitFailed);
  EXPECT_NE(err.str().find("already exists"), std::string::npos) << err.str();
  // A name that cannot be a library is bad input, and nothing is created.
  EXPECT_EQ(Run({"ecm-init", "--server", server, "--library", "ECM;LIB"}), kExitBadInput);
  EXPECT_NE(err.str().find("not a valid library name"), std::string::npos) << err.str();

  EXPECT_EQ(Run({"ecm-show", "--server", server, "--library", "ECMLIB"}), kExitOk) << err.str();
  // A new library holds the four ECM tables, all empty, listed in this order.
  EXPECT_NE(out.str().find("TPEC: 0 rows\nTBHB: 0 rows\nTBSB: 0 rows\nTBLB: 0 rows\n"), std::string::npos) << out.str();
  // A library name in other letters names the same library.
  EXPECT_EQ(Run({"ecm-show", "--server", server, "--library", "ecmlib"}), kExitOk) << err.str();
  EXPECT_NE(out.str().find("TBLB: 0 rows\n"), std::string::npos) << out.str();
  // A library that is not there fails with kExitFailed; it is not bad input and it is not created.
  EXPECT_EQ(Run({"ecm-show", "--server", server, "--library", "NOLIB"}), kExitFailed);
  EXPECT_NE(err.str().find("there is no library NOLIB"), std::string::npos) << err.str();
}

TEST_F(Cli, ClassesImportExportShowDelete) {
  EXPECT_EQ(Run({"classes"}), kExitOk);
  EXPECT_NE(out.str().find("No document classes"), std::string::npos);
  EXPECT_EQ(Run({"class-import", Example("invoice-class.json")}), kExitOk) << err.str();
  // A second import of an existing class fails, and the message points to --replace.
  EXPECT_EQ(Run({"class-import", Example("invoice-class.json")}), kExitFailed);
  EXPECT_NE(err.str().find("already exists (use --replace"), std::string::npos) << err.str();
  EXPECT_EQ(Run({"class-import", Example("invoice-class.json"), "--replace"}), kExitOk) << err.str();

  EXPECT_EQ(Run({"classes"}), kExitOk);
  EXPECT_NE(out.str().find("Invoice  (batch class 'AP Invoices'"), std::string::npos) << out.str();
  // The class is found by a name in other letter case, and its links are shown as "column <- type
  // 'source'".
  EXPECT_EQ(Run({"class-show", "invoice"}), kExitOk);
  EXPECT_NE(out.str().find("TPEC.PESID <- indexField 'VendorId'"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("ItemNumber  (table InvoiceLines)"), std::string::npos) << out.str();

  const std::string exported = (dir / "exported.json").string();
  EXPECT_EQ(Run({"class-export", "Invoice", "--output", exported}), kExitOk) << err.str();
  // The password keeps its surrounding and inner blanks exactly as typed, as the export shows.
  EXPECT_EQ(Run({"class-set", "Invoice", "--server", "sqlite:/x", "--library", "OTHER", "--password", " p w "}),
            kExitOk)
      << err.str();
  EXPECT_EQ(Run({"class-export", "Invoice"}), kExitOk);
  EXPECT_NE(out.str().find("\"serverAPILibrary\": \"OTHER\""), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("\"password\": \" p w \""), std::string::npos) << out.str();
  // The file exported before class-set still holds the library ECMLIB, so importing it with
  // --replace undoes class-set.
  EXPECT_EQ(Run({"class-import", exported, "--replace"}), kExitOk) << err.str();
  EXPECT_EQ(Run({"class-export", "Invoice"}), kExitOk);
  EXPECT_NE(out.str().find("\"serverAPILibrary\": \"ECMLIB\""), std::string::npos);

  EXPECT_EQ(Run({"class-delete", "Invoice"}), kExitOk);
  // Deleting a class that is no longer there is bad input, and so is showing it.
  EXPECT_EQ(Run({"class-delete", "Invoice"}), kExitBadInput);
  EXPECT_EQ(Run({"class-show", "Invoice"}), kExitBadInput);
  EXPECT_NE(err.str().find("there is no document class 'Invoice'"), std::string::npos);
}

TEST_F(Cli, ClassCreateFromTheCommandLine) {
  EXPECT_EQ(Run({"class-create", "Receipt", "--batch-class", "AP", "--index-field", "Vendor", "--table-field",
                 "Lines/Item", "--batch-field", "OriginalFolder"}),
            kExitOk)
      << err.str();
  EXPECT_EQ(Run({"class-create", "Receipt"}), kExitFailed);
  // An index field named like the table of a table field is refused as bad input, and the class is
  // not created.
  EXPECT_EQ(Run({"class-create", "Bad", "--index-field", "Lines", "--table-field", "Lines/Item"}), kExitBadInput);
  EXPECT_EQ(Run({"class-export", "Receipt"}), kExitOk);
  // The exported class writes a table field as an object with its name and its table, indented by
  // two spaces a level.
  EXPECT_NE(out.str().find("{\n      \"name\": \"Item\",\n      \"table\": \"Lines\"\n    }"), std::string::npos)
      << out.str();
}

TEST_F(Cli, BadBatchFilesGiveThePlace) {
  ASSERT_EQ(Run({"class-import", Example("invoice-class.json")}), kExitOk);
  struct Case {
    std::string text;
    std::string message;
  } cases[] = {
      {"{\"documentClass\": \"Invoice\",\n \"documents\": [\n  {\"indexFields\": {\"VendorId\": \"1\",}}]}",
       "bad.json:3:36: not valid JSON"},
      {R"({"documentClass": "Invoice", "documents": [{"indexFields": {"VendorId": ["x"]}}]})",
       "bad.json: at /documents/0/indexFields/VendorId/0: expected a table row"},
      {R"({"documentClass": "Invoice", "documents": [{"indexFields": {"Vendor": "x"}}]})",
       "bad.json: at /documents/0/indexFields/Vendor: the document class 'Invoice' has no index field 'Vendor'"},
      {R"({"documentClass": "Nope", "documents": [{}]})", "there is no document class 'Nope'"},
  };
  for (const Case& c : cases) {
    // Each case rewrites the same file, so the path in the message is always bad.json.
    std::string path = Write("bad.json", c.text);
    EXPECT_EQ(Run({"release", path}), kExitBadInput) << c.text;
    EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    // Each bad batch is refused before the connector is called, so the fake's journal stays empty.
    EXPECT_TRUE(fakes::Journal().calls.empty());
  }
  // A batch file that cannot be read is bad input too, and its path is named.
  EXPECT_EQ(Run({"release", (dir / "missing.json").string()}), kExitBadInput);
  EXPECT_NE(err.str().find("missing.json: cannot be read"), std::string::npos);
}

TEST_F(Cli, ReleaseExitStatusTellsWhetherEveryDocumentWasReleased) {
  ASSERT_EQ(Run({"class-import", Example("invoice-class.json")}), kExitOk);
  // The sample batch has one vendor name the fake refuses, as the database does.
  EXPECT_EQ(Run({"release", Example("invoice-batch.json")}), kExitFailed);
  // Each document line gives its position out of the batch's five. The refused document's report
  // from the fake follows, one indented line per report line.
  EXPECT_NE(out.str().find("  [1/5] INV-24-1001: released\n"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("  [4/5] INV-24-1004: NOT released\n        Error Updating TBHB.BHSNM: value too long\n"
                           "        second line\n"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("Released 4 of 5 documents; 1 failed."), std::string::npos) << out.str();

  // Released again, only the document that failed is tried again.
  EXPECT_EQ(Run({"release", Example("invoice-batch.json"), "--quiet"}), kExitFailed);
  EXPECT_EQ(out.str().find("INV-24-1001"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("INV-24-1004: NOT released"), std::string::npos);
  EXPECT_NE(out.str().find("Released 0 of 5 documents; 4 released before; 1 failed."), std::string::npos) << out.str();

  // Raising the fake's length limit lets the long vendor name through, so the one document left is
  // released and the run exits ok.
  fakes::Journal().maxLength = 100;
  EXPECT_EQ(Run({"release", Example("invoice-batch.json")}), kExitOk) << out.str() << err.str();
  EXPECT_NE(out.str().find("Released 1 of 5 documents; 4 released before."), std::string::npos) << out.str();
  // --again hands all five documents anew, even though each has been released before.
  EXPECT_EQ(Run({"release", Example("invoice-batch.json"), "--again"}), kExitOk) << out.str() << err.str();
  EXPECT_NE(out.str().find("Released 5 of 5 documents."), std::string::npos) << out.str();

  // failOpen makes the connector fail to start, so the whole run fails and the reason goes to
  // standard error, not to a document line.
  fakes::Journal().failOpen = true;
  EXPECT_EQ(Run({"release", Example("invoice-batch.json"), "--again"}), kExitFailed);
  EXPECT_NE(err.str().find("the connector did not start: OpenScript returned -1"), std::string::npos) << err.str();

  // log lists what the connector logged during the runs: error entries with their place in the
  // fake, and messages below each entry. --clear empties the log.
  EXPECT_EQ(Run({"log"}), kExitOk);
  EXPECT_NE(out.str().find("error 1 0 0  at tests/capture/fake_connector.h:"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("    Document Released Successfully /srv/kofax/release/ap/000231/00000001.pdf\n"),
            std::string::npos);
  EXPECT_EQ(Run({"log", "--messages"}), kExitOk);
  EXPECT_NE(out.str().find("message 1 1\n    Error Updating TBHB.BHSNM"), std::string::npos) << out.str();
  EXPECT_EQ(Run({"log", "--clear"}), kExitOk);
  EXPECT_EQ(Run({"log"}), kExitOk);
  EXPECT_NE(out.str().find("is empty"), std::string::npos);
}

TEST_F(Cli, ReleaseWithTheClassNamedOnTheCommandLine) {
  ASSERT_EQ(Run({"class-import", Example("invoice-class.json")}), kExitOk);
  std::string batch =
      Write("other.json", R"({"documentClass": "Elsewhere", "documents": [{"indexFields": {"VendorId": "1"}}]})");
  // --class overrides the class the batch names. "Elsewhere" does not exist, yet the document is
  // released with Invoice and goes to that class's library, ECMLIB.
  EXPECT_EQ(Run({"release", batch, "--class", "Invoice"}), kExitOk) << err.str();
  ASSERT_EQ(fakes::Journal().documents.size(), 1u);
  EXPECT_EQ(fakes::Journal().documents[0].library, "ECMLIB");
}

TEST_F(Cli, NoConnectorIsAClearFailure) {
  // Without the fallback no connector can be created, so the class imports fine but the release
  // fails and says which connector it could not create.
  SetConnectorFallback(nullptr);
  ASSERT_EQ(Run({"class-import", Example("invoice-class.json")}), kExitOk);
  EXPECT_EQ(Run({"release", Example("invoice-batch.json")}), kExitFailed);
  EXPECT_NE(err.str().find("cannot create the export connector 'qorvena.QorvenExportConnector'"), std::string::npos)
      << err.str();
}

TEST_F(Cli, DemoRunsTheWholeFlow) {
  // The demo makes its own server under home/demo/ecm with the library DEMOLIB, imports its class
  // and releases the example batch. One vendor name there is too long for the fake, so 4 of 5 are
  // released.
  EXPECT_EQ(Run({"demo"}), kExitOk) << out.str() << err.str();
  EXPECT_TRUE(fs::exists(fs::path(home) / "demo" / "ecm" / "DEMOLIB.db"));
  EXPECT_NE(out.str().find("Released 4 of 5 documents"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("TBLB: 0 rows"), std::string::npos);  // the fake writes nothing
  ASSERT_EQ(fakes::Journal().documents.size(), 5u);
  // The connector is told where the demo's original files are, and they exist.
  std::string folder;
  // The fake records each value with its destination. The value for OriginalFolder is the folder
  // the demo put its original files in.
  for (const auto& v : fakes::Journal().documents[0].values)
    if (v.destination == "OriginalFolder") folder = v.value;
  EXPECT_TRUE(fs::exists(fs::path(folder) / "inv-24-1001.pdf")) << folder;
  // A second run starts afresh.
  EXPECT_EQ(Run({"demo"}), kExitOk) << err.str();
  fakes::Journal().maxLength = 0;  // nothing gets through
  EXPECT_EQ(Run({"demo"}), kExitFailed);
}

}  // namespace

namespace {

// Counts one character in a text. The tests use it for the number of lines in an output or the
// number of objects in a JSON listing.
std::ptrdiff_t CountOf(const std::string& text, char c) { return std::count(text.begin(), text.end(), c); }

// What the command line promises whatever the command: help everywhere, a version, options in any place, a
// suggestion for a slip, and the exit statuses.
TEST_F(Cli, ConventionsOfTheCommandLine) {
  EXPECT_EQ(Run({"-h"}), kExitOk);
  EXPECT_NE(out.str().find("Usage: capture-host"), std::string::npos) << out.str();
  // Every command, help included, answers -h and --help with exit status ok and a usage text that
  // names it.
  for (const char* command : {"register",     "unregister",   "classes",      "class-create", "class-set", "class-show",
                              "class-import", "class-export", "class-delete", "class-check",  "columns",   "map",
                              "unmap",        "mapping",      "setup",        "release",      "log",       "ecm-init",
                              "ecm-show",     "ecm-ddl",      "demo",         "help"}) {
    for (const char* flag : {"-h", "--help"}) {
      EXPECT_EQ(Run({command, flag}), kExitOk) << command << " " << flag << ": " << err.str();
      EXPECT_NE(out.str().find(std::string("capture-host ") + command), std::string::npos) << command << out.str();
    }
  }
  // help followed by a command gives that command's own usage, which for release lists --quiet.
  EXPECT_EQ(Run({"help", "release"}), kExitOk);
  EXPECT_NE(out.str().find("--quiet"), std::string::npos) << out.str();

  EXPECT_EQ(Run({"--version"}), kExitOk);
  EXPECT_NE(out.str().find("capture-host "), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("connector module"), std::string::npos) << out.str();

  // A slip is bad input. A near miss of a command or option name gets a suggestion, and an option
  // given a value outside its choices, or a wrong set of exclusive options, is named in the
  // message.
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } slips[] = {
      {{"clases"}, "unknown command 'clases' (did you mean 'classes'?)"},
      {{"relase", "x.json"}, "(did you mean 'release'?)"},
      {{"release", "x.json", "--quite"}, "unknown option --quite (did you mean --quiet?)"},
      {{"classes", "--hom", "x"}, "(did you mean --home?)"},
      {{"--hme", "x", "classes"}, "unknown option --hme (did you mean --home?)"},
      {{"columns", "--format", "xml"}, "--format"},
      {{"ecm-ddl", "LIB", "--dialect", "oracle"}, "--dialect"},
      {{"map", "Invoice", "TPEC.PESID"}, "Exactly 1 option from [--field,--value,--text] is required"},
      {{"map", "Invoice", "TPEC.PESID", "--field", "A", "--text", "B"}, "[--field,--value,--text]"},
      {{"setup", "Invoice", "--vnc", "0"}, "--vnc"},
  };
  for (const Case& c : slips) {
    EXPECT_EQ(Run(c.args), kExitBadInput) << c.args[0];
    EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
  }

  // The home option after the command, in its = form, and before it.
  const std::string other = (dir / "other").string();
  // --home placed after the command is honoured, and the listing names that home folder.
  EXPECT_EQ(RunRaw({"capture-host", "classes", "--home", other}), kExitOk) << err.str();
  EXPECT_NE(out.str().find(other), std::string::npos) << out.str();
  // The = form after the command's argument works too. The class it imports into the other home is
  // then listed by a run that puts --home before the command.
  EXPECT_EQ(RunRaw({"capture-host", "class-import", Example("invoice-class.json"), "--home=" + other}), kExitOk)
      << err.str();
  EXPECT_EQ(RunRaw({"capture-host", "--home", other, "classes"}), kExitOk);
  EXPECT_NE(out.str().find("Invoice"), std::string::npos) << out.str();
}

TEST_F(Cli, DashReadsStandardInput) {
  std::ifstream classFile(Example("invoice-class.json"));
  std::stringstream classText;
  classText << classFile.rdbuf();
  input.str(classText.str());
  // '-' makes class-import read the class from input in place of a file.
  EXPECT_EQ(Run({"class-import", "-"}), kExitOk) << err.str();
  std::ifstream batchFile(Example("invoice-batch.json"));
  std::stringstream batchText;
  batchText << batchFile.rdbuf();
  // clear() resets the end-of-file state left by the class's reading. Without it the batch text
  // just put in would not be read.
  input.clear();
  input.str(batchText.str());
  // The fake's limit is raised so that the sample's long vendor name passes and all five documents
  // are released.
  fakes::Journal().maxLength = 100;
  EXPECT_EQ(Run({"release", "-"}), kExitOk) << err.str();
  EXPECT_NE(out.str().find("Released 5 of 5 documents"), std::string::npos) << out.str();
  input.clear();
  input.str("{\"documentClass\": \"Invoice\",\n \"documents\": [}");
  EXPECT_EQ(Run({"release", "-"}), kExitBadInput);
  EXPECT_NE(err.str().find("(standard input):2:"), std::string::npos) << err.str();
}

TEST_F(Cli, ColumnsListTheCatalogue) {
  EXPECT_EQ(Run({"columns"}), kExitOk);
  // The plain listing gives key, type, whether the column is required, and its label, in aligned
  // columns.
  EXPECT_NE(out.str().find("TPEC.PESID  CHAR(15)        required  Sender ID\n"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("TBLB.BLSPC"), std::string::npos);

  EXPECT_EQ(Run({"columns", "--required", "--format", "csv"}), kExitOk);
  std::string csv = out.str();
  // --required leaves only the eight required columns, so the CSV has nine lines with the heading.
  EXPECT_EQ(CountOf(csv, '\n'), 9) << csv;  // the heading and the eight required columns
  // CSV lines end in CR LF, and rfind from position 0 checks that the text starts with the
  // heading.
  EXPECT_EQ(csv.rfind("key,table,column,label,type,required,help\r\n", 0), 0u) << csv;
  // A type with a comma in it is quoted as one CSV field.
  EXPECT_NE(csv.find("TBHB.BHIND,TBHB,BHIND,Invoice Date,\"DECIMAL(8, 0)\",yes,Date of invoice document as scanned "
                     "(YYYYMMDD)\r\n"),
            std::string::npos)
      << csv;

  // The table is matched in any letter case. JSON output is an array of column objects, and it
  // holds no column of any other table.
  EXPECT_EQ(Run({"columns", "--table", "tbsb", "--format", "json"}), kExitOk);
  EXPECT_EQ(out.str().rfind("[\n  {\n    \"key\": \"TBSB.BSPRF\"", 0), 0u) << out.str();
  EXPECT_EQ(out.str().find("TBHB."), std::string::npos);
  EXPECT_EQ(Run({"columns", "--table", "TBXX"}), kExitBadInput);
  EXPECT_NE(err.str().find("there is no ECM table 'TBXX'"), std::string::npos) << err.str();
}

TEST_F(Cli, MappingWithoutADisplay) {
  ASSERT_EQ(Run({"class-create", "Receipt", "--index-field", "Vendor", "--table-field", "Lines/Item"}), kExitOk);
  struct Step {
    std::vector<std::string> args;
    int status;
    const char* message;  // on standard output for 0, on standard error otherwise
  } steps[] = {
      {{"map", "Receipt", "TPEC.PESID", "--field", "Vendor"}, kExitOk, "TPEC.PESID <- index field 'Vendor'"},
      {{"map", "Receipt", "TPEC.PEPGN", "--text", "GRP1"}, kExitOk, "TPEC.PEPGN <- text constant 'GRP1'"},
      {{"map", "Receipt", "TPEC.PERCD", "--value", "Site ID"}, kExitOk, "TPEC.PERCD <- platform value 'Site ID'"},
      {{"map", "Receipt", "TBLB.BLCIT", "--field", "Item"}, kExitOk, "TBLB.BLCIT <- index field 'Item'"},
      {{"map", "Receipt", "TPEC.PEDWN", "--text", ""}, kExitOk, "an empty text constant is no mapping"},
      {{"map", "Receipt", "TPEC.PEDWN", "--text", "DOCK-NUMBER-1"},
       kExitBadInput,
       "the database would refuse this text constant for every document: Value 'DOCK-NUMBER-1' for column TPEC.PEDWN "
       "is too long: CHAR(10) holds at most 10 characters."},
      {{"map", "Receipt", "tpec.pesid", "--field", "Vendor"}, kExitBadInput, "(did you mean TPEC.PESID?)"},
      {{"map", "Receipt", "OriginalFolder", "--field", "Vendor"}, kExitBadInput, "is no column of the catalogue"},
      {{"map", "Receipt", "TPEC.PESID", "--field", "Vendr"},
       kExitBadInput,
       "no index field 'Vendr' (did you mean 'Vendor'?)"},
      {{"map", "Receipt", "TPEC.PESID", "--value", "Nope"}, kExitBadInput, "offers no platform value 'Nope'"},
      {{"map", "Nobody", "TPEC.PESID", "--field", "Vendor"}, kExitBadInput, "there is no document class 'Nobody'"},
      {{"unmap", "Receipt", "TPEC.PERCD"}, kExitOk, "TPEC.PERCD is not mapped (a required column: 'Receiver ID')"},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(Run(step.args), step.status) << step.args[2] << err.str();
    // A step that succeeds reports on standard output, and one that is refused reports on standard
    // error, so the message is looked for in the stream the status implies.
    const std::string text = step.status == kExitOk ? out.str() : err.str();
    EXPECT_NE(text.find(step.message), std::string::npos) << text;
  }
  // Stored as the setup stores them: column links in catalogue order, then the three fixed links.
  EXPECT_EQ(Run({"class-export", "Receipt"}), kExitOk);
  const std::string exported = out.str();
  // find gives npos (the largest size_t) for a link that is missing, so a missing folder link
  // would fail this order check too.
  const std::size_t pesid = exported.find("TPEC.PESID"), pepgn = exported.find("TPEC.PEPGN"),
                    blcit = exported.find("TBLB.BLCIT"), folder = exported.find("\"destination\": \"OriginalFolder\"");
  EXPECT_TRUE(pesid < pepgn && pepgn < blcit && blcit < folder) << exported;
  // The empty constant for TPEC.PEDWN was stored as no mapping, and the too-long one was refused,
  // so the column does not appear. TPEC.PERCD is gone because it was unmapped.
  EXPECT_EQ(exported.find("TPEC.PEDWN"), std::string::npos) << exported;
  EXPECT_EQ(exported.find("TPEC.PERCD"), std::string::npos) << exported;

  EXPECT_EQ(Run({"mapping", "Receipt"}), kExitOk);
  EXPECT_NE(out.str().find("TPEC.PEPGN  <- textConstant 'GRP1'   Processing Group, required\n"), std::string::npos)
      << out.str();
  // A class with required columns left unmapped can still be shown. The listing ends with those
  // columns, by label and key, in catalogue order.
  EXPECT_NE(out.str().find("Required columns not mapped: 'Receiver ID' (TPEC.PERCD) 'DataDock' (TPEC.PEDWN)"),
            std::string::npos)
      << out.str();
  EXPECT_EQ(Run({"mapping", "Receipt", "--all", "--format", "json"}), kExitOk);
  // --all lists every catalogue column whether mapped or not, so the count of JSON objects is
  // fixed by the catalogue and the class, not by the links alone.
  EXPECT_EQ(CountOf(out.str(), '{'), 157);
  EXPECT_EQ(Run({"mapping", "Receipt", "--format", "csv"}), kExitOk);
  // The CSV row gives key, label, required flag, source type and source.
  EXPECT_NE(out.str().find("TPEC.PESID,Sender ID,yes,indexField,Vendor\r\n"), std::string::npos) << out.str();
}

TEST_F(Cli, MappingDropsWhatTheSetupWouldDrop) {
  const std::string file = Write("odd.json", R"({"documentClass": "Odd", "indexFields": ["A", "B"], "links": [
    {"source": "A", "type": "indexField", "destination": "TPEC.PESID"},
    {"source": "B", "type": "indexField", "destination": "TPEC.PESID"},
    {"source": "A", "type": "indexField", "destination": "TPEC.NOPE"}]})");
  // --force stores a class that has a link to a column not in the catalogue and two links to one
  // column.
  ASSERT_EQ(Run({"class-import", file, "--force"}), kExitOk) << err.str();
  // map rewrites every stored link, so the links the setup would drop are dropped now and each is
  // reported on standard error.
  EXPECT_EQ(Run({"map", "Odd", "TBHB.BHINV", "--field", "A"}), kExitOk) << err.str();
  EXPECT_NE(err.str().find("dropped the link to 'TPEC.NOPE', which is no catalogue column"), std::string::npos)
      << err.str();
  EXPECT_NE(err.str().find("dropped a second link to TPEC.PESID (indexField 'A')"), std::string::npos) << err.str();
  EXPECT_EQ(Run({"mapping", "Odd"}), kExitOk);
  // Of the two links to TPEC.PESID the one from 'B' is kept, and the message names the one from
  // 'A' as the dropped second link.
  EXPECT_NE(out.str().find("TPEC.PESID  <- indexField 'B'"), std::string::npos) << out.str();
}

TEST_F(Cli, EcmLibraryCommands) {
  // A name that is neither a folder nor a data source does not become a folder.
  const fs::path cwd = fs::current_path();
  // The command runs from the test folder so that the relative name AS400A would be made there if
  // it were made at all. The old working folder is restored at once, before any check can end the
  // test.
  fs::current_path(dir);
  EXPECT_EQ(Run({"ecm-init", "--server", "AS400A", "--library", "L"}), kExitBadInput);
  fs::current_path(cwd);
  EXPECT_NE(err.str().find("'AS400A' is neither a folder nor a data source"), std::string::npos) << err.str();
  // The refusal points to ecm-ddl with the db2i dialect and the same library, as a way to make the
  // library on such a server.
  EXPECT_NE(err.str().find("ecm-ddl --dialect db2i L"), std::string::npos) << err.str();
  EXPECT_FALSE(fs::exists(dir / "AS400A"));
  const std::string server = "sqlite:" + (dir / "ecm").string();
  // --grant is refused as bad input on this server, and no library is made, so the init below
  // still succeeds.
  EXPECT_EQ(Run({"ecm-init", "--server", server, "--library", "ECMLIB", "--grant", "X"}), kExitBadInput);
  ASSERT_EQ(Run({"ecm-init", "--server", server, "--library", "ECMLIB"}), kExitOk) << err.str();

  // The db2i script creates a schema named after the library and qualifies each table and index
  // with it.
  EXPECT_EQ(Run({"ecm-ddl", "ECMLIB", "--dialect", "db2i"}), kExitOk);
  EXPECT_EQ(out.str().rfind("CREATE SCHEMA ECMLIB;\nCREATE TABLE ECMLIB.TPEC (\n  PERID CHAR(2),\n", 0), 0u)
      << out.str();
  EXPECT_NE(out.str().find("  PECMD DECIMAL(8,0),\n"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("\nCREATE UNIQUE INDEX ECMLIB.TPEC_KEY ON ECMLIB.TPEC (PEGUI);\n"), std::string::npos)
      << out.str();
  // The library name is upper-cased in any letter case. PostgreSQL writes the decimal columns as
  // NUMERIC.
  EXPECT_EQ(Run({"ecm-ddl", "--dialect", "postgresql", "ecmlib"}), kExitOk);
  EXPECT_NE(out.str().find("  PECMD NUMERIC(8,0),\n"), std::string::npos) << out.str();
  // The SQLite script names tables without the library, since there the library is a file of its
  // own.
  EXPECT_EQ(Run({"ecm-ddl", "ECMLIB", "--dialect", "sqlite"}), kExitOk);
  EXPECT_NE(out.str().find("CREATE TABLE TPEC (\n"), std::string::npos) << out.str();
  // '#' makes LIB#1 no library name, so no script is written.
  EXPECT_EQ(Run({"ecm-ddl", "LIB#1", "--dialect", "postgresql"}), kExitBadInput);

  // Two documents' records, written through the library's own SQL.
  {
    capture::EcmDatabase db;
    std::string error;
    ASSERT_TRUE(db.Open(server, "", "", &error)) << error;
    for (const char* sql : {"INSERT INTO ECMLIB.TPEC (PEGUI, PESID) VALUES ('K1', 'V1')",
                            "INSERT INTO ECMLIB.TPEC (PEGUI, PESID) VALUES ('K2', 'V2')",
                            "INSERT INTO ECMLIB.TBHB (BHGUI, BHINV, BHSNM) VALUES ('K1', 'INV-1', 'Comma, \"quoted\"')",
                            "INSERT INTO ECMLIB.TBHB (BHGUI, BHINV) VALUES ('K2', 'INV-2')",
                            "INSERT INTO ECMLIB.TBLB (BLGUI, BLINL, BLCIT) VALUES ('K2', 2, 'B')",
                            "INSERT INTO ECMLIB.TBLB (BLGUI, BLINL, BLCIT) VALUES ('K2', 1, 'A')",
                            "INSERT INTO ECMLIB.TBLB (BLGUI, BLINL, BLCIT) VALUES ('K1', 1, 'Z')"})
      ASSERT_TRUE(db.Execute(sql, &error)) << sql << error;
  }
  EXPECT_EQ(Run({"ecm-show", "--server", server, "--library", "ECMLIB"}), kExitOk) << err.str();
  // Rows are numbered from 1 in the listing, and only the columns that hold a value are shown.
  EXPECT_NE(out.str().find("TPEC: 2 rows\n  1: PEGUI=K1 PESID=V1\n  2: PEGUI=K2 PESID=V2\n"), std::string::npos)
      << out.str();
  // The filter is on a TBHB column, yet it narrows every table to the document key K2 of the
  // matching header, so TPEC and TBLB show only K2's rows.
  EXPECT_EQ(Run({"ecm-show", "--server", server, "--library", "ECMLIB", "--where", "BHINV=INV-2"}), kExitOk);
  EXPECT_NE(out.str().find("TPEC: 1 row\n  1: PEGUI=K2 PESID=V2\n"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("TBLB: 2 rows\n  1: BLGUI=K2 BLINL=1 BLCIT=A\n  2: BLGUI=K2 BLINL=2 BLCIT=B\n"),
            std::string::npos)
      << out.str();
  EXPECT_EQ(Run({"ecm-show", "--server", server, "--library", "ECMLIB", "--table", "TBLB", "--limit", "1", "--format",
                 "csv"}),
            kExitOk);
  // CSV gives every column of the table, starting with BLRID, which no insert set.
  EXPECT_EQ(out.str().substr(0, 6), "BLRID,");
  // --limit 1 leaves the heading and one row, so there are two line ends.
  EXPECT_EQ(CountOf(out.str(), '\n'), 2) << out.str();
  EXPECT_EQ(Run({"ecm-show", "--server", server, "--library", "ECMLIB", "--table", "tbhb", "--format", "csv", "--where",
                 "TBHB.BHINV=INV-1"}),
            kExitOk);
  // CSV doubles the quotes inside a field and quotes a field that has a comma or a quote.
  EXPECT_NE(out.str().find(",\"Comma, \"\"quoted\"\"\","), std::string::npos) << out.str();
  // A value with an apostrophe matches no document and the query still runs, so each table is an
  // empty JSON array.
  EXPECT_EQ(Run({"ecm-show", "--server", server, "--library", "ECMLIB", "--format", "json", "--where", "BHINV=it's"}),
            kExitOk);
  EXPECT_NE(out.str().find("\"TPEC\": []"), std::string::npos) << out.str();

  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  } refusals[] = {
      {{"--format", "csv"}, kExitBadInput, "CSV holds one table: add --table"},
      {{"--table", "TXXX"}, kExitBadInput, "there is no ECM table 'TXXX'"},
      {{"--where", "BHINV"}, kExitBadInput, "--where takes COLUMN=VALUE"},
      {{"--where", "NOPE=1"}, kExitBadInput, "'NOPE' is no column of the ECM tables"},
      {{"--limit", "0"}, kExitBadInput, "--limit"},
  };
  // Each refusal adds its options to a valid ecm-show and must end as bad input, with the message
  // on standard error.
  for (const Case& c : refusals) {
    std::vector<std::string> args = {"ecm-show", "--server", server, "--library", "ECMLIB"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Run(args), c.status) << c.args[0];
    EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
  }
}

#ifdef QORVENA_NO_UI
// A host built without a window framework has no sheet to show anywhere, and says how to map without one.
TEST_F(Cli, SetupWithoutAWindowFrameworkSaysHowToMapInstead) {
  ASSERT_EQ(Run({"class-import", Example("invoice-class.json")}), kExitOk);
  // Built without a window framework, setup is bad input and the message points to map as the way
  // to map without a sheet.
  EXPECT_EQ(Run({"setup", "Invoice"}), kExitBadInput);
  EXPECT_NE(err.str().find("built without a window framework"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("capture-host map"), std::string::npos) << err.str();
}
#else
// setup must refuse at once wherever no person could use the sheet. The test sets the platform and
// display variables for each case and then restores them.
TEST_F(Cli, SetupRefusesWhatNobodyCouldUse) {
  ASSERT_EQ(Run({"class-import", Example("invoice-class.json")}), kExitOk);
  struct Case {
    const char* platform;  // QT_QPA_PLATFORM, null for none
    const char* display;   // DISPLAY
    const char* message;
  } cases[] = {
      {"offscreen", nullptr, "QT_QPA_PLATFORM=offscreen draws the setup sheet where nobody can see or use it"},
      {"minimal", ":0", "QT_QPA_PLATFORM=minimal draws the setup sheet where nobody can see or use it"},
      {"vnc:port=5999", nullptr, "listens on 127.0.0.1 only"},
      {nullptr, nullptr, "the setup sheet needs a display"},
  };
  // The values are copied into strings because later calls to setenv and unsetenv may change the
  // memory that getenv points into.
  const char* savedPlatform = std::getenv("QT_QPA_PLATFORM");
  const std::string platform = savedPlatform ? savedPlatform : "";
  const char* savedDisplay = std::getenv("DISPLAY");
  const std::string display = savedDisplay ? savedDisplay : "";
  const char* savedWayland = std::getenv("WAYLAND_DISPLAY");
  const std::string wayland = savedWayland ? savedWayland : "";
  ::unsetenv("WAYLAND_DISPLAY");
  for (const Case& c : cases) {
    // A null in the case table means the variable is removed, not set to an empty value.
    c.platform ? ::setenv("QT_QPA_PLATFORM", c.platform, 1) : ::unsetenv("QT_QPA_PLATFORM");
    c.display ? ::setenv("DISPLAY", c.display, 1) : ::unsetenv("DISPLAY");
    EXPECT_EQ(Run({"setup", "Invoice"}), kExitBadInput) << c.message;
    EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    // Every refusal also names --vnc, the option for showing the sheet without a local display.
    EXPECT_NE(err.str().find("--vnc"), std::string::npos) << err.str();
  }
  savedPlatform ? ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1) : ::unsetenv("QT_QPA_PLATFORM");
  savedDisplay ? ::setenv("DISPLAY", display.c_str(), 1) : ::unsetenv("DISPLAY");
  // WAYLAND_DISPLAY was removed before the cases, so it is set again only if it was set before.
  if (savedWayland) ::setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
}
#endif

}  // namespace

namespace {

// Each command's refusals, with the exit status capture/README.md gives them.
TEST_F(Cli, EveryCommandFailsWithItsDocumentedStatus) {
  ASSERT_EQ(Run({"class-import", Example("invoice-class.json")}), kExitOk);
  const std::string missing = (dir / "missing").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{"register", missing + "/qorvena.so"}, kExitFailed, "registering " + missing + "/qorvena.so failed"},
      {{"register"}, kExitBadInput, "no connector module was installed with this host"},
      {{"unregister", missing + "/qorvena.so"}, kExitFailed, "unregistering"},
      {{"class-create", ""}, kExitBadInput, "a document class needs a name"},
      {{"class-set", "Nobody", "--user", "x"}, kExitBadInput, "there is no document class 'Nobody'"},
      {{"class-set", "Invoice", "--library", "ECM;LIB"}, kExitBadInput, "'ECM;LIB' is not a valid library name"},
      {{"class-set", "Invoice", "--property", "commitMode=batch"},
       kExitBadInput,
       "the commit mode is 'document' (the default) or 'record', not 'batch'"},
      {{"class-set", "Invoice", "--property", "=x"}, kExitBadInput, "--property takes NAME=VALUE"},
      {{"class-show", "Invoce"}, kExitBadInput, "there is no document class 'Invoce' in"},
      {{"class-show", "Invoce"}, kExitBadInput, "(did you mean 'Invoice'?)"},
      {{"class-import", missing + ".json"}, kExitBadInput, "missing.json: cannot be read"},
      {{"class-export", "Invoice", "--output", missing + "/x.json"}, kExitFailed, "cannot write"},
      {{"class-check", "Nobody"}, kExitBadInput, "there is no document class 'Nobody'"},
      {{"unmap", "Invoice", "TPEC.NOPE"}, kExitBadInput, "'TPEC.NOPE' is no column of the catalogue"},
      {{"mapping", "Nobody"}, kExitBadInput, "there is no document class 'Nobody'"},
      {{"mapping", "Invoice", "--format", "yaml"}, kExitBadInput, "--format"},
      {{"setup", "Nobody"}, kExitBadInput, "there is no document class 'Nobody'"},
      {{"log", "--bogus"}, kExitBadInput, "unknown option --bogus"},
      {{"ecm-show", "--class", "Invoice", "--server", missing}, kExitFailed, "there is no library ECMLIB at"},
      {{"ecm-ddl", "LIB"}, kExitBadInput, "--dialect is required"},
      {{"demo", "--examples", missing}, kExitBadInput, "invoice-class.json: cannot be read"},
      {{"help", "nosuch"}, kExitBadInput, "unknown command 'nosuch'"},
  };
  for (const Case& c : cases) {
    // The status and the message are checked for every command, so one wrong status cannot hide
    // behind a right message.
    EXPECT_EQ(Run(c.args), c.status) << c.args[0] << " " << err.str();
    EXPECT_NE(err.str().find(c.message), std::string::npos) << c.args[0] << ": " << err.str();
  }
  // The commit mode is read as the export reads it: in any letter case.
  EXPECT_EQ(Run({"class-set", "Invoice", "--property", "commitMode=Record"}), kExitOk) << err.str();
  // With commitMode set to 'Record', the check finds no error, since the mode is read in any
  // letter case.
  EXPECT_EQ(Run({"class-check", "Invoice"}), kExitOk) << out.str();
}

}  // namespace

namespace {

// Releasing batches as an operator does, with the fake connector: what the host remembers of each document, and
// what it releases when a batch comes back.
class Batches : public Cli {
 protected:
  // Every Batches test starts with the example Invoice class in its home, so Batch files can name
  // it.
  void SetUp() override {
    Cli::SetUp();
    ASSERT_EQ(Run({"class-import", Example("invoice-class.json")}), kExitOk) << err.str();
  }

  // A batch of invoices; `vendors` gives each document's vendor name (a name longer than the fake's limit fails
  // the document). `name` empty: a batch without a name.
  std::string Batch(const std::string& file, const std::string& name, const std::vector<std::string>& vendors) {
    // Builds the batch JSON by hand. Document i+1 is named Di and has the invoice number Ni, so
    // positions, labels and identities in reports are D1, D2, and so on.
    std::string text = "{\"documentClass\": \"Invoice\"";
    if (!name.empty()) text += ", \"name\": \"" + name + "\"";
    text += ", \"documents\": [";
    for (std::size_t i = 0; i < vendors.size(); ++i)
      text += std::string(i ? ", " : "") + "{\"name\": \"D" + std::to_string(i + 1) +
              "\", \"indexFields\": {\"VendorName\": \"" + vendors[i] + "\", \"InvoiceNumber\": \"N" +
              std::to_string(i + 1) + "\"}}";
    return Write(file, text + "]}");
  }
  // The documents the fake was handed since the last look, by vendor name.
  std::vector<std::string> Handed() {
    // Reads the vendor names from the TBHB.BHSNM values of the documents the fake recorded, then
    // clears the list so the next call sees only later runs.
    std::vector<std::string> names;
    for (const auto& d : fakes::Journal().documents)
      for (const auto& v : d.values)
        if (v.destination == "TBHB.BHSNM") names.push_back(v.value);
    fakes::Journal().documents.clear();
    return names;
  }
  // Forty letters, longer than the fake takes by default, so a document with this vendor name
  // fails.
  const std::string kTooLong = std::string(40, 'L');
};

// A batch is known by its name wherever its file is; one without a name by its content, or, edited only to mend
// what failed, by its file. What the store knows decides which documents are handed to the connector again.
TEST_F(Batches, ABatchIsKnownByItsNameOrByItsContent) {
  struct Step {
    const char* what;
    std::string file, name;
    std::vector<std::string> vendors;
    std::vector<std::string> handed;  // the vendors of the documents released this time
  };
  const std::string A = "A", B = "B", C = "C", L = kTooLong;
  // Traced: the first run hands A, L and C, and L fails. The renamed file with the same batch name
  // hands only L. Mending L to B hands only B. After that nothing is left. An unnamed batch is
  // known first by its content, then, once edited, by its file. New content in the same file is a
  // new batch.
  const Step steps[] = {
      {"a named batch, B refused", "named.json", "Morning", {A, L, C}, {A, L, C}},
      {"renamed, nothing changed: only what failed is tried", "renamed.json", "Morning", {A, L, C}, {L}},
      {"the refused value mended", "renamed.json", "Morning", {A, B, C}, {B}},
      {"and then nothing is left", "named.json", "Morning", {A, B, C}, {}},
      {"an unnamed batch, B refused", "unnamed.json", "", {A, L, C}, {A, L, C}},
      {"its file renamed", "moved.json", "", {A, L, C}, {L}},
      {"mended where it lies", "moved.json", "", {A, B, C}, {B}},
      {"another unnamed batch in the same file", "moved.json", "", {C, A, B}, {C, A, B}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    fakes::Journal().documents.clear();
    // The exit status is not checked: each step is judged only by which vendors were handed to the
    // fake.
    Run({"release", Batch(s.file, s.name, s.vendors), "--quiet"});
    EXPECT_EQ(Handed(), s.handed) << out.str() << err.str();
  }
  // Released anew on purpose: every document.
  EXPECT_EQ(Run({"release", Batch("named.json", "Morning", {A, B, C}), "--again", "--quiet"}), kExitOk);
  EXPECT_EQ(Handed(), (std::vector<std::string>{A, B, C}));
  // A released document edited since is left as it was released, and the operator is told.
  EXPECT_EQ(Run({"release", Batch("named.json", "Morning", {A, "B2", C})}), kExitOk);
  EXPECT_EQ(Handed(), std::vector<std::string>{});
  EXPECT_NE(out.str().find("1 document was released before with other values than the batch has now, and not "
                           "released again: D2 (--again releases every document of the batch anew)"),
            std::string::npos)
      << out.str();
}

TEST_F(Batches, WhatEachDocumentBecameCanBeLookedUpAndWrittenOut) {
  std::string batch = Batch("b.json", "Evening", {"A", kTooLong, "C"});
  const std::string csv = (dir / "report.csv").string(), json = (dir / "report.json").string();
  // The first run releases D1 and D3, and D2 fails. The second run skips D1 and D3 as released
  // before, and D2 fails again. Each run writes its own report.
  EXPECT_EQ(Run({"release", batch, "--report", csv}), kExitFailed);
  EXPECT_EQ(Run({"release", batch, "--report", json}), kExitFailed);

  std::stringstream csvText;
  csvText << std::ifstream(csv).rdbuf();
  const std::string text = csvText.str();
  // The CSV is from the first run, so D1 is "released" there, while the JSON from the second run
  // has "released before".
  EXPECT_EQ(text.rfind("position,document,identity,outcome,time,report\r\n1,D1,D1,released,", 0), 0u) << text;
  EXPECT_NE(text.find("\r\n2,D2,D2,failed,"), std::string::npos) << text;
  // A report of several lines is one quoted field.
  EXPECT_NE(text.find(",\"Error Updating TBHB.BHSNM: value too long\nsecond line\"\r\n3,D3,D3,released,"),
            std::string::npos)
      << text;

  std::ifstream jsonFile(json);
  auto report = nlohmann::json::parse(jsonFile);
  EXPECT_EQ(report["name"], "Evening");
  ASSERT_EQ(report["documents"].size(), 3u);
  EXPECT_EQ(report["documents"][0]["outcome"], "released before");
  EXPECT_EQ(report["documents"][1]["outcome"], "failed");
  EXPECT_EQ(report["documents"][1]["reports"][0].get<std::string>().rfind("Error Updating TBHB.BHSNM", 0), 0u);

  EXPECT_EQ(Run({"batches"}), kExitOk);
  // The list counts each document's latest state over both runs: D1 and D3 released, D2 failed.
  EXPECT_NE(out.str().find("1  'Evening'  class 'Invoice'  3 documents: 2 released, 1 failed, 0 interrupted, 0 not "
                           "released\n"),
            std::string::npos)
      << out.str();
  EXPECT_EQ(Run({"batches", "--format", "json"}), kExitOk);
  auto list = nlohmann::json::parse(out.str());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["failed"], 1);
  EXPECT_EQ(Run({"batch-show", "Evening"}), kExitOk);
  EXPECT_NE(out.str().find("  [2] D2: failed "), std::string::npos) << out.str();
  // D2 was tried in both runs, so it shows two attempts.
  EXPECT_NE(out.str().find("(2 attempts)"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("        Error Updating TBHB.BHSNM: value too long"), std::string::npos) << out.str();
  // A batch can be named by its number. With --state released, the CSV holds the heading and D1
  // and D3, three lines in all.
  EXPECT_EQ(Run({"batch-show", "1", "--state", "released", "--format", "csv"}), kExitOk);
  const std::string released = out.str();
  EXPECT_EQ(std::count(released.begin(), released.end(), '\n'), 3) << released;
  // The batch file names its batch too, however the path is written.
  EXPECT_EQ(Run({"batch-show", (fs::path(batch).parent_path() / "." / fs::path(batch).filename()).string()}), kExitOk)
      << err.str();
  EXPECT_NE(out.str().find("Batch 1 'Evening'"), std::string::npos) << out.str();
  EXPECT_EQ(Run({"batch-show", "nosuch"}), kExitBadInput);
  EXPECT_NE(err.str().find("there is no batch 'nosuch'"), std::string::npos);
  // A file that exists but was never released from names no batch, so the lookup is bad input.
  EXPECT_EQ(Run({"batch-show", csv}), kExitBadInput);  // a file no batch was released from
}

// Documents failing one after the other for the same cause stop the batch; the rest are left unreleased, not
// failed, and the batch goes on when released again.
TEST_F(Batches, AnOutageStopsTheBatchInsteadOfFailingIt) {
  std::string batch = Batch("b.json", "Outage", std::vector<std::string>(10, "V"));
  fakes::Journal().maxLength = 0;  // everything is refused, with the same words
  // The first five documents fail with the same cause, so the run stops, leaves the other five not
  // released, and exits with kExitNotFinished rather than kExitFailed.
  EXPECT_EQ(Run({"release", batch, "--quiet"}), kExitNotFinished);
  EXPECT_EQ(Handed().size(), 5u);
  EXPECT_NE(out.str().find("Released 0 of 10 documents; 5 failed; 5 not released."), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("Failures by cause:\n  5 x Error Updating TPEC.PEPTY: value too long\n      D1, D2, D3, "
                           "D4, D5\n"),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("Stopped after 5 documents in a row failed for the same cause (Error Updating TPEC.PEPTY: "
                           "value too long): the rest of the batch was not tried."),
            std::string::npos)
      << out.str();
  // --stop-after 0 turns the stop off, so all ten are handed: the five that failed and the five
  // never tried, and all fail again.
  EXPECT_EQ(Run({"release", batch, "--quiet", "--stop-after", "0"}), kExitFailed);
  EXPECT_EQ(Handed().size(), 10u);
  fakes::Journal().maxLength = 100;
  // With the limit raised, all ten are handed and released, since none was released before.
  EXPECT_EQ(Run({"release", batch, "--quiet"}), kExitOk);
  EXPECT_EQ(Handed().size(), 10u);
  // A negative count for --stop-after is refused as bad input.
  EXPECT_EQ(Run({"release", batch, "--quiet", "--stop-after", "-1"}), kExitBadInput);
}

// A document the connector had when its host died may be in the library: it is not released again unless it is
// looked up there and missing, or the operator asks for it.
TEST_F(Batches, AnInterruptedDocumentIsNotReleasedAgainBlindly) {
  std::string batch = Batch("b.json", "Crash", {"A", "B", "C"});
  EXPECT_EQ(Run({"release", batch, "--quiet"}), kExitOk);
  {
    std::string error;
    // The store is opened directly in the home's batches.db to write a state that only a host
    // stopped in the middle of a document leaves behind.
    auto store = OutcomeStore::Open((fs::path(home) / "batches.db").string(), &error);
    ASSERT_TRUE(store) << error;
    DocumentRecord d;
    d.identity = "D2";
    d.position = 2;
    d.label = "D2";
    // Releasing means the connector had D2 when the host stopped. Batch 1 is the batch of the run
    // above, the first in this home.
    d.state = DocumentState::Releasing;
    d.time = "2024-06-12 08:00:00.000 +0000";
    d.attempts = 1;
    ASSERT_TRUE(store->Record(1, d, &error)) << error;
  }
  // Throws away the documents handed in the first run, so the next check sees only the rerun.
  Handed();
  // The example class's library cannot be reached here, so the host cannot tell.
  EXPECT_EQ(Run({"release", batch, "--quiet"}), kExitFailed);
  EXPECT_EQ(Handed(), std::vector<std::string>{});
  EXPECT_NE(out.str().find("  [2/3] D2: interrupted, not released again\n        A capture host stopped on "
                           "2024-06-12 08:00:00.000 +0000 while the connector had this document; the library could "
                           "not be asked: "),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("Released 0 of 3 documents; 2 released before; 1 interrupted, not released again."),
            std::string::npos)
      << out.str();
  EXPECT_EQ(Run({"batch-show", "Crash", "--state", "interrupted"}), kExitOk);
  EXPECT_NE(out.str().find("  [2] D2: interrupted"), std::string::npos) << out.str();
  // --retry-interrupted hands D2, with vendor B, to the connector again, and the run exits ok.
  EXPECT_EQ(Run({"release", batch, "--quiet", "--retry-interrupted"}), kExitOk);
  EXPECT_EQ(Handed(), std::vector<std::string>{"B"});
}

TEST_F(Batches, PasswordsStayOffTheCommandLineAndTheStoreIsPrivate) {
  auto password = [&] {
    Run({"class-export", "Invoice"});
    return nlohmann::json::parse(out.str())["password"].get<std::string>();
  };
  // Only the first line of standard input becomes the password, and the line end is not kept.
  input.str("from standard input\nsecond line\n");
  EXPECT_EQ(Run({"class-set", "Invoice", "--password-stdin"}), kExitOk) << err.str();
  EXPECT_EQ(password(), "from standard input");
  setenv("QORVENA_TEST_PASSWORD", "from the environment", 1);
  EXPECT_EQ(Run({"class-set", "Invoice", "--password-env", "QORVENA_TEST_PASSWORD"}), kExitOk) << err.str();
  EXPECT_EQ(password(), "from the environment");
  EXPECT_EQ(Run({"class-set", "Invoice", "--password", "typed"}), kExitOk);
  EXPECT_NE(err.str().find("warning: a password on the command line shows in the process list"), std::string::npos);
  EXPECT_EQ(password(), "typed");
  // Two password sources at once are bad input, and so is an environment variable that is not set.
  EXPECT_EQ(Run({"class-set", "Invoice", "--password", "x", "--password-stdin"}), kExitBadInput);
  EXPECT_EQ(Run({"class-set", "Invoice", "--password-env", "QORVENA_NO_SUCH_VARIABLE"}), kExitBadInput);
  EXPECT_NE(err.str().find("the environment variable QORVENA_NO_SUCH_VARIABLE is not set"), std::string::npos);
  unsetenv("QORVENA_TEST_PASSWORD");

  struct stat info {};
  ASSERT_EQ(::stat((fs::path(home) / "classes.db").c_str(), &info), 0);
  // The class store, which holds the password, may be read and written by its owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(home.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);  // made by the host
  // A home folder that exists keeps its mode, and a readable one is pointed out.
  const fs::path shared = dir / "shared";
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 01777);
  EXPECT_EQ(RunRaw({"capture-host", "--home", shared.string(), "classes"}), kExitOk);
  ASSERT_EQ(::stat(shared.c_str(), &info), 0);
  // The host used the folder as it was and did not change its mode.
  EXPECT_EQ(info.st_mode & 07777, 01777u);
  EXPECT_NE(err.str().find("warning: other users can reach the home folder " + shared.string() + " (mode 1777)"),
            std::string::npos)
      << err.str();
}

}  // namespace
