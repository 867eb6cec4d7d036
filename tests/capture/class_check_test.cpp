// class-import and class-check over class files that would make documents fail or land wrong.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "capture/cli.h"
#include "capture/connector.h"
#include "fake_connector.h"

using namespace capture;
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// A class that passes: a server, a library, the eight required columns and the three links of the original file.
Json GoodClass() {
  return Json::parse(R"({
    "documentClass": "Checked", "serverName": "sqlite:/nowhere", "customProperties": {"serverAPILibrary": "ECMLIB"},
    "indexFields": ["Vendor", "Entity", "Date", {"name": "Item", "table": "Lines"}, {"name": "Qty", "table": "Lines"}],
    "batchFields": ["OriginalFolder", "OriginalFileNameExt"],
    "links": [
      {"source": "Vendor", "type": "indexField", "destination": "TPEC.PESID"},
      {"source": "LX", "type": "textConstant", "destination": "TPEC.PERCD"},
      {"source": "DOCK1", "type": "textConstant", "destination": "TPEC.PEDWN"},
      {"source": "GRP1", "type": "textConstant", "destination": "TPEC.PEPGN"},
      {"source": "Date", "type": "indexField", "destination": "TBHB.BHIND"},
      {"source": "Entity", "type": "indexField", "destination": "TBHB.BHSEN"},
      {"source": "Item", "type": "indexField", "destination": "TBLB.BLCIT"},
      {"source": "Qty", "type": "indexField", "destination": "TBLB.BLINQ"},
      {"source": "OriginalFolder", "type": "batchField", "destination": "OriginalFolder"},
      {"source": "First Page Original File Name", "type": "platformValue", "destination": "OriginalFileName"},
      {"source": "OriginalFileNameExt", "type": "batchField", "destination": "OriginalFileNameExt"}]})");
}

// Returns a reference into the class, so a case can edit the link in place. It takes the first
// link with that destination and throws when there is none, so a case that names a link GoodClass
// lacks fails loudly instead of editing nothing.
Json& LinkTo(Json& c, const std::string& destination) {
  for (Json& link : c["links"])
    if (link["destination"] == destination) return link;
  throw std::runtime_error("no link to " + destination);
}

// Rebuilds the links array without any link to the destination. The links after a dropped one move
// up a place, so JSON positions such as /links/8 in the expected messages count from the shortened
// array.
void Unlink(Json& c, const std::string& destination) {
  Json kept = Json::array();
  for (const Json& link : c["links"])
    if (link["destination"] != destination) kept.push_back(link);
  c["links"] = kept;
}

// Each test gets its own folder under the temp directory, named by process id and test name, so
// runs in parallel and tests in a row never share a class store. The fake connector is the
// fallback during the test, with its journal cleared first, and the fallback is removed again
// afterwards.
class ClassCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes::Journal().Clear();
    SetConnectorFallback(fakes::CreateFakeConnector);
    dir = fs::temp_directory_path() / ("qcapture-check-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    SetConnectorFallback(nullptr);
    fs::remove_all(dir);
  }
  int Run(std::vector<std::string> args) {
    out.str("");
    err.str("");
    // The home option goes first so that every command reads and writes the class store in this
    // test's folder.
    args.insert(args.begin(), {"capture-host", "--home", (dir / "home").string()});
    CliEnvironment env{&out, &err, false, "", "", "", "1.0"};
    return RunCli(args, env);
  }
  std::string Write(const Json& c) {
    const fs::path path = dir / "class.json";
    // The unnamed stream is flushed and closed at the end of this statement, so the file is
    // complete before Run hands its path to a command.
    std::ofstream(path) << c.dump(2);
    return path.string();
  }

  fs::path dir;
  std::ostringstream out, err;
};

TEST_F(ClassCheck, AGoodClassPasses) {
  ASSERT_EQ(Run({"class-import", Write(GoodClass())}), kExitOk) << err.str();
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(Run({"class-check", "Checked"}), kExitOk) << out.str();
  // Without --connect the check runs on the class alone and says so in its summary line, with zero
  // errors and zero warnings.
  EXPECT_NE(out.str().find("The class 'Checked': 0 errors, 0 warnings (the database was not asked: add --connect)"),
            std::string::npos)
      << out.str();
}

// Each case breaks one thing in a fresh copy of GoodClass and expects the same error at the same
// JSON place from both commands. class-import refuses the file outright, --force stores it anyway,
// and class-check must then find the same fault in the stored class.
TEST_F(ClassCheck, BrokenClassFilesAreRefusedAndFound) {
  struct Case {
    const char* what;
    std::function<void(Json&)> breakIt;
    const char* place;
    const char* message;
  } cases[] = {
      {"an index field the class lacks", [](Json& c) { LinkTo(c, "TPEC.PESID")["source"] = "Vendr"; }, "/links/0",
       "the class has no index field 'Vendr' (did you mean 'Vendor'?)"},
      {"a batch field the class lacks", [](Json& c) { LinkTo(c, "OriginalFolder")["source"] = "Folder"; }, "/links/8",
       "the class has no batch field 'Folder'"},
      {"a platform value the class does not offer",
       [](Json& c) {
         // GoodClass has eleven links, at /links/0 to /links/10, so a link pushed here lands at
         // /links/11. The type is given as a number, which the expected message treats as a
         // platform value.
         c["links"].push_back({{"source", "Batch Nam"}, {"type", 2}, {"destination", "TBHB.BHRMA"}});
       },
       "/links/11", "the class offers no platform value 'Batch Nam' (did you mean 'Batch Name'?)"},
      {"no catalogue column", [](Json& c) { LinkTo(c, "TPEC.PESID")["destination"] = "TPEC.PESD"; }, "/links/0",
       "'TPEC.PESD' is no column of the catalogue (did you mean TPEC.PESID?)"},
      {"a column in the wrong case", [](Json& c) { LinkTo(c, "TBHB.BHIND")["destination"] = "tbhb.bhind"; }, "/links/4",
       "'tbhb.bhind' is no column of the catalogue (did you mean TBHB.BHIND?)"},
      {"two links to one column",
       [](Json& c) {
         // A second link to TPEC.PESID lands at /links/11. The error is placed at the first link
         // to the column, /links/0, and names both places.
         c["links"].push_back({{"source", "Entity"}, {"type", 0}, {"destination", "TPEC.PESID"}});
       },
       "/links/0", "2 links to TPEC.PESID (/links/0, /links/11): a column takes one value"},
      {"a required column unmapped", [](Json& c) { Unlink(c, "TBLB.BLINQ"); }, "/links",
       "the required column 'Quantity Invoiced' (TBLB.BLINQ) is not mapped"},
      {"a required column with an empty constant", [](Json& c) { LinkTo(c, "TPEC.PEPGN")["source"] = ""; }, "/links",
       "the required column 'Processing Group' (TPEC.PEPGN) is not mapped"},
      {"no links at all", [](Json& c) { c["links"] = Json::array(); }, "/links",
       "the required column 'Sender ID' (TPEC.PESID) is not mapped"},
      {"a constant too long for its column", [](Json& c) { LinkTo(c, "TPEC.PEPGN")["source"] = "GROUP-NUMBER-1"; },
       "/links/3",
       "the database would refuse the text constant for every document: Value 'GROUP-NUMBER-1' for column "
       "TPEC.PEPGN is too long"},
      {"a constant that is no number",
       [](Json& c) {
         // With the number 1 as its type this link is read as a text constant, and the check tries
         // the text against the column's DECIMAL(8,0) type.
         c["links"].push_back({{"source", "today"}, {"type", 1}, {"destination", "TBHB.BHIDD"}});
       },
       "/links/11",
       "the database would refuse the text constant for every document: Value 'today' for column "
       "TBHB.BHIDD is not a valid number for DECIMAL(8,0)"},
      {"an invalid library name", [](Json& c) { c["customProperties"]["serverAPILibrary"] = "ECM;LIB"; },
       "/customProperties/serverAPILibrary", "'ECM;LIB' is not a valid library name"},
      {"no library", [](Json& c) { c["customProperties"] = Json::object(); }, "/customProperties",
       "no library: set the custom property serverAPILibrary"},
      {"no server", [](Json& c) { c.erase("serverName"); }, "/serverName", "no server name"},
      {"a commit mode that does not exist", [](Json& c) { c["customProperties"]["commitMode"] = "batch"; },
       "/customProperties/commitMode", "the commit mode 'batch' is neither 'document' (the default) nor 'record'"},
      {"a link without a source", [](Json& c) { LinkTo(c, "TPEC.PESID")["source"] = ""; }, "/links/0",
       "the link to TPEC.PESID has no source"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json broken = GoodClass();
    // The break applies to this case's copy only, so every case starts from a class that passes.
    c.breakIt(broken);
    const std::string file = Write(broken);
    const std::string expected = std::string(c.place) + ": " + c.message;
    // An import with errors exits with kExitBadInput and stores nothing, as the message says.
    EXPECT_EQ(Run({"class-import", file}), kExitBadInput);
    EXPECT_NE(err.str().find("error: " + expected), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("the class 'Checked' was not imported"), std::string::npos) << err.str();
    // --force stores the class in spite of its errors, so class-check has a broken class to look
    // at.
    EXPECT_EQ(Run({"class-import", file, "--force"}), kExitOk) << err.str();
    // A check that finds errors exits with kExitFailed, unlike the import's kExitBadInput, and
    // writes its findings to standard output, not to standard error.
    EXPECT_EQ(Run({"class-check", "Checked"}), kExitFailed);
    EXPECT_NE(out.str().find("error: " + expected), std::string::npos) << out.str();
    // Deleting the class keeps the next case's plain class-import from being refused because the
    // class already exists.
    ASSERT_EQ(Run({"class-delete", "Checked"}), kExitOk);
  }
}

// Each change adds exactly one fault that warns but is no error. The class is imported without
// --force and checked with exit status ok, and both commands report the one warning.
TEST_F(ClassCheck, WhatIsOnlySuspiciousIsImportedWithAWarning) {
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    const char* message;
  } cases[] = {
      {"a table field into a header column",
       [](Json& c) {
         c["links"].push_back({{"source", "Item"}, {"type", 0}, {"destination", "TBHB.BHRMA"}});
       },
       "/links/11: the table field 'Item' of the table 'Lines' goes to the header column TBHB.BHRMA: only the first "
       "row's value reaches it"},
      {"no link for the original folder", [](Json& c) { Unlink(c, "OriginalFolder"); },
       "/links: no link to OriginalFolder: the export cannot tell the folder of the original file"},
      {"an empty constant on an optional column",
       [](Json& c) {
         // An empty constant on the optional column TBHB.BHCUR only warns, while an empty constant
         // on the required TPEC.PEPGN, among the broken files, is an error because the column is
         // left unmapped.
         c["links"].push_back({{"source", ""}, {"type", 1}, {"destination", "TBHB.BHCUR"}});
       },
       "/links/11: an empty text constant is no mapping"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json changed = GoodClass();
    c.change(changed);
    // --replace is needed because the class from the case before is still in the store.
    EXPECT_EQ(Run({"class-import", Write(changed), "--replace"}), kExitOk) << err.str();
    EXPECT_NE(err.str().find(std::string("warning: ") + c.message), std::string::npos) << err.str();
    EXPECT_EQ(Run({"class-check", "Checked"}), kExitOk);
    EXPECT_NE(out.str().find(std::string("warning: ") + c.message), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("0 errors, 1 warning"), std::string::npos) << out.str();
  }
}

// A file whose fields have the wrong JSON types, or a type that is no source type, is refused as
// bad input even with --force. The message gives the JSON place after "at".
TEST_F(ClassCheck, FaultsOfTheFileItselfAreNeverImported) {
  struct Case {
    std::string text;
    const char* message;
  } cases[] = {
      {R"({"documentClass": "Checked", "serverName": 5})", "at /serverName: expected a text, found a number"},
      {R"({"documentClass": "Checked", "customProperties": {"serverAPILibrary": null}})",
       "at /customProperties/serverAPILibrary: expected a text, found null"},
      {R"({"documentClass": "Checked", "links": [{"source": 7, "type": 1, "destination": "TPEC.PEPGN"}]})",
       "at /links/0/source: expected a text, found a number"},
      {R"({"documentClass": "Checked", "links": [{"source": "A", "type": 4, "destination": "TPEC.PEPGN"}]})",
       "at /links/0/type: expected a source type"},
  };
  for (const Case& c : cases) {
    const fs::path path = dir / "bad.json";
    std::ofstream(path) << c.text;
    EXPECT_EQ(Run({"class-import", path.string(), "--force"}), kExitBadInput) << c.text;
    EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
  }
}

// With no fallback the host must create the real connector, which fails here. The check reports
// that at /connector and tells the operator to run register, naming the default module path set
// just before.
TEST_F(ClassCheck, AConnectorThatCannotBeCreatedSaysHowToRegisterIt) {
  SetConnectorFallback(nullptr);
  SetDefaultModule("/opt/qorvena/lib/qorvena/qorvena.so");
  ASSERT_EQ(Run({"class-import", Write(GoodClass())}), kExitOk) << err.str();
  EXPECT_EQ(Run({"class-check", "Checked"}), kExitFailed);
  EXPECT_NE(out.str().find("error: /connector: cannot create the export connector 'qorvena.QorvenExportConnector': "),
            std::string::npos)
      << out.str();
  EXPECT_NE(out.str().find("register the connector's module first: capture-host register (it registers "
                           "/opt/qorvena/lib/qorvena/qorvena.so)"),
            std::string::npos)
      << out.str();
  // The default module is cleared again so later tests do not see the path set by this test.
  SetDefaultModule("");
}

}  // namespace
