// The capture host against PostgreSQL, as an administrator meets it: a library made with ecm-init, a class
// checked with --connect, a release, and ecm-show; and what class-check --connect says when the database is not
// ready for the release user.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "process.h"
#include "tests/support/pg_support.h"

namespace {

using namespace clitest;
using Json = nlohmann::json;

// Each test runs the host binary in a fresh temporary home that is registered and has the Invoice
// sample class imported before any test step runs.
class HostOnPostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    // Looked up for each test here, not once per suite; a null server stops SetUp.
    server_ = pgtest::Server();
    ASSERT_NE(server_, nullptr);
    // Host runs one command in the given home and returns its exit status and output; 0 is
    // success.
    ASSERT_EQ(Host(home_.Path(), {"register"}).status, 0);
    ASSERT_EQ(Host(home_.Path(), {"class-import", QORVENA_EXAMPLES_DIR "/invoice-class.json"}).status, 0);
  }
  // The sample class set up for a library, released with the fixture's release user.
  void UseLibrary(const std::string& library, const std::string& password = pgtest::kReleasePassword) {
    // Points the Invoice class at this server and library with the release user; a wrong password
    // is stored as given and only shows up under class-check --connect.
    Result set = Host(home_.Path(), {"class-set", "Invoice", "--server", server_->DataSource(), "--library", library,
                                     "--user", pgtest::kReleaseUser, "--password", password});
    ASSERT_EQ(set.status, 0) << set.err;
  }

  TempHome home_{"pg"};
  const pgtest::PgServer* server_ = nullptr;
};

TEST_F(HostOnPostgres, InitCheckReleaseShow) {
  // The process id keeps concurrent runs apart, and a schema left from an earlier run with the
  // same id is dropped first.
  const std::string library = "CLI_" + std::to_string(::getpid());
  pgtest::Db(*server_).Exec("DROP SCHEMA IF EXISTS " + library + " CASCADE");
  // Run as the owner ecm, creating the tables and granting the release user access to them.
  const std::vector<std::string> init = {
      "ecm-init", "--server", server_->DataSource(), "--library", library, "--user", "ecm", "--password",
      "ecm",      "--grant",  pgtest::kReleaseUser};
  Result made = Host(home_.Path(), init);
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_NE(made.out.find("Created the library " + library + " with the tables TPEC, TBHB, TBSB and TBLB in odbc:"),
            std::string::npos)
      << made.out;
  // The data source printed on success must not include a password.
  EXPECT_EQ(made.out.find("Pwd="), std::string::npos) << made.out;
  // Running the same init again exits 1 and names TPEC, the first table it found already there.
  Result again = Host(home_.Path(), init);
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("not created: the library " + library + " already has the table " + library + ".TPEC"),
            std::string::npos)
      << again.err;

  UseLibrary(library);
  // --connect signs on as the stored release user and checks each table the export writes.
  Result check = Host(home_.Path(), {"class-check", "Invoice", "--connect"});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("ok: signed on to " + server_->DataSource() + " as KOFAXREL"), std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("ok: " + library + ".TBLB: "), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("may read and insert"), std::string::npos) << check.out;

  Result release = Host(home_.Path(), {"release", QORVENA_EXAMPLES_DIR "/invoice-batch.json", "--quiet"});
  // With 4 of 5 documents released, the command still exits 1.
  EXPECT_EQ(release.status, 1) << release.err;
  EXPECT_NE(release.out.find("Released 4 of 5 documents"), std::string::npos) << release.out;

  Result shown =
      Host(home_.Path(), {"ecm-show", "--class", "Invoice", "--where", "BHINV=RE-2024-08841", "--format", "json"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  // The JSON holds the tables by name, each an array of row objects whose values are compared as
  // strings.
  Json rows = Json::parse(shown.out);
  EXPECT_EQ(rows["tables"]["TPEC"].size(), 1u) << shown.out;
  EXPECT_EQ(rows["tables"]["TBHB"][0]["BHINV"], "RE-2024-08841") << shown.out;
  // The one invoice has one TPEC row and three TBLB lines, numbered 1 to 3 in order.
  ASSERT_EQ(rows["tables"]["TBLB"].size(), 3u) << shown.out;
  EXPECT_EQ(rows["tables"]["TBLB"][0]["BLINL"], "1");
  EXPECT_EQ(rows["tables"]["TBLB"][2]["BLINL"], "3");

  Result csv = Host(home_.Path(), {"ecm-show", "--class", "Invoice", "--table", "TBHB", "--format", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  // Five lines for four released documents, which fits one header line plus one line per TBHB row.
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 5) << csv.out;
  Result limited = Host(home_.Path(), {"ecm-show", "--class", "Invoice", "--limit", "2"});
  ASSERT_EQ(limited.status, 0) << limited.err;
  // --limit 2 caps each table at two rows, so both tables report exactly two.
  EXPECT_NE(limited.out.find("TBHB: 2 rows"), std::string::npos) << limited.out;
  EXPECT_NE(limited.out.find("TBLB: 2 rows"), std::string::npos) << limited.out;
  pgtest::DropLibrary(*server_, library);
}

TEST_F(HostOnPostgres, InitRefusesWhatItCannotDo) {
  Result notPg = Host(home_.Path(), {"ecm-init", "--server", server_->DataSource(), "--library", "LIB#1", "--user",
                                     "ecm", "--password", "ecm"});
  // Status 2 marks the invalid name, apart from the status 1 that the database refusals below
  // return.
  EXPECT_EQ(notPg.status, 2);
  EXPECT_NE(notPg.err.find("'LIB#1' is not a valid library name"), std::string::npos) << notPg.err;
  Result login = Host(home_.Path(), {"ecm-init", "--server", server_->DataSource(), "--library", "NEVER", "--user",
                                     "ecm", "--password", "wrong"});
  EXPECT_EQ(login.status, 1);
  // A wrong owner password is reported with the data source and then the driver's own message.
  EXPECT_NE(login.err.find("cannot sign on to " + server_->DataSource() + ": "), std::string::npos) << login.err;
  EXPECT_NE(login.err.find("password authentication failed for user \"ecm\""), std::string::npos) << login.err;
  // The release user may not create schemas: nothing is left half made.
  Result rights = Host(home_.Path(), {"ecm-init", "--server", server_->DataSource(), "--library", "NEVER", "--user",
                                      pgtest::kReleaseUser, "--password", pgtest::kReleasePassword});
  EXPECT_EQ(rights.status, 1);
  EXPECT_NE(rights.err.find("permission denied for database"), std::string::npos) << rights.err;
  // PostgreSQL folds unquoted names to lower case, so a schema NEVER would be stored as never;
  // finding no row means nothing was created.
  EXPECT_TRUE(pgtest::Db(*server_).Query("SELECT 1 FROM pg_namespace WHERE nspname = 'never'").empty());
}

// Each case makes its own library, breaks it as the owner, points the class at it, and checks the
// exit status and the exact line that class-check prints.
TEST_F(HostOnPostgres, CheckConnectSaysWhatIsMissing) {
  struct Case {
    const char* what;
    std::function<std::string(const std::string& library)> breakIt;  // SQL run as the owner, or empty
    std::string password;
    std::function<std::string(const std::string& library)> expected;
  } cases[] = {
      {"a wrong password", nullptr, "wrong",
       [&](const std::string&) {
         // The wrong-password line carries the driver's full text, including the host and port it
         // tried.
         return "error: cannot sign on to " + server_->DataSource() +
                " as KOFAXREL: connection to server at \"127.0.0.1\", port " + std::to_string(server_->port) +
                " failed: FATAL:  password authentication failed for user \"KOFAXREL\"";
       }},
      {"a missing table", [](const std::string& l) { return "DROP TABLE " + l + ".TBSB"; }, pgtest::kReleasePassword,
       [](const std::string& l) {
         // The server folds unquoted names to lower case, so its error names the relation in lower
         // case while the prefix keeps the library as given.
         std::string lower = l;
         for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
         return "error: " + l + ".TBSB: ERROR: relation \"" + lower + ".tbsb\" does not exist";
       }},
      {"no right to insert", [](const std::string& l) { return "REVOKE INSERT ON " + l + ".TBHB FROM \"KOFAXREL\""; },
       pgtest::kReleasePassword,
       [](const std::string& l) {
         // A table that can be read but not inserted into gets a prefix saying so, ahead of the
         // server's error.
         return "error: " + l + ".TBHB: the user may read but not insert: ERROR: permission denied for table tbhb";
       }},
      {"no right to read", [](const std::string& l) { return "REVOKE SELECT ON " + l + ".TBLB FROM \"KOFAXREL\""; },
       pgtest::kReleasePassword,
       [](const std::string& l) { return "error: " + l + ".TBLB: ERROR: permission denied for table tblb"; }},
      {"a missing column", [](const std::string& l) { return "ALTER TABLE " + l + ".TPEC DROP COLUMN PEPGN"; },
       pgtest::kReleasePassword,
       [](const std::string& l) { return "error: " + l + ".TPEC lacks the column PEPGN that the export writes"; }},
      {"a narrower column",
       [](const std::string& l) { return "ALTER TABLE " + l + ".TBHB ALTER COLUMN BHSNM TYPE CHAR(20)"; },
       pgtest::kReleasePassword,
       [](const std::string& l) {
         // A column narrower than the export writes is only a warning, so the check still passes.
         return "warning: " + l + ".TBHB.BHSNM holds 20 characters; the export writes up to CHAR(35)";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string library = pgtest::CreateUniqueLibrary(*server_, "CHK");
    if (c.breakIt) {
      std::string error;
      ASSERT_TRUE(pgtest::Db(*server_).Exec(c.breakIt(library), &error)) << error;
    }
    UseLibrary(library, c.password);
    Result check = Host(home_.Path(), {"class-check", "Invoice", "--connect"});
    // The warning case is recognized by its description text, so renaming that case would change
    // the status it expects.
    const bool warningOnly = std::string(c.what) == "a narrower column";
    EXPECT_EQ(check.status, warningOnly ? 0 : 1) << check.out;
    EXPECT_NE(check.out.find(c.expected(library)), std::string::npos) << check.out;
    // Each case drops its own library, so the next case starts from an unbroken one.
    pgtest::DropLibrary(*server_, library);
  }
}

}  // namespace
