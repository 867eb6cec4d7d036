// Release stations on one PostgreSQL library: four capture host processes releasing at the same time, and a
// release killed again and again in the middle of its batch. Every document is in the tables whole, once and
// under a key of its own, or not at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "tests/stations/pg_records.h"
#include "tests/support/pg_support.h"
#include "tests/support/station.h"

namespace {

namespace fs = std::filesystem;

using station::ReadRecords;

class StationsOnPostgreSQL : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = pgtest::Server();
    ASSERT_NE(server_, nullptr);
    library_ = pgtest::CreateUniqueLibrary(*server_, "STATIONS");
    ASSERT_FALSE(library_.empty());
    dir_ = fs::temp_directory_path() / ("qorvena-pg-stations-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    // The stations talk to the server through unixODBC and psqlODBC, which lose memory of their own (see
    // tests/support/pg_support.cpp); a leak check of the station processes leaves those out.
    fs::create_directories(dir_);
    std::ofstream(dir_ / "lsan.supp") << "leak:iconv_open\nleak:psqlodbcw.so\n";
    const char* options = std::getenv("LSAN_OPTIONS");
    std::string lsan =
        (options && *options ? std::string(options) + ":" : "") + "suppressions=" + (dir_ / "lsan.supp").string();
    setenv("LSAN_OPTIONS", lsan.c_str(), 1);
  }
  void TearDown() override {
    if (HasFailure() || !server_) return;
    pgtest::DropLibrary(*server_, library_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string ClassJson() const {
    return station::InvoiceClassJson(server_->DataSource(), library_, pgtest::kReleaseUser, pgtest::kReleasePassword);
  }

  const pgtest::PgServer* server_ = nullptr;
  std::string library_;
  fs::path dir_;
};

TEST_F(StationsOnPostgreSQL, FourStationsReleaseIntoOneLibraryAtTheSameTime) {
  constexpr std::size_t kDocuments = 250;  // per station
  station::Fleet fleet(dir_, 4, kDocuments, ClassJson());
  ASSERT_EQ(fleet.trouble, "");
  fleet.ReleaseAtOnce();
  for (std::size_t s = 0; s < fleet.homes.size(); ++s)
    EXPECT_EQ(fleet.statuses[s], 0) << station::Said(fleet.homes[s], "release");

  station::Verdict v = station::Check(ReadRecords(*server_, library_), fleet.invoices);
  EXPECT_THAT(v.problems, ::testing::IsEmpty());
  // At full speed each station stamps a document every few milliseconds, so they meet often; the unique index
  // refuses a taken key and the document is stamped anew.
  EXPECT_EQ(v.sharedKeys, 0u);
  std::cout << "[ stations ] PostgreSQL: " << fleet.invoices.size() << " documents from four stations; " << v.sharedKeys
            << " keys taken by two documents\n";
}

TEST_F(StationsOnPostgreSQL, AReleaseKilledInTheMiddleOfItsBatchLeavesNoDocumentHalfWritten) {
  fs::path home = dir_ / "station";
  ASSERT_EQ(station::PrepareStation(home, ClassJson()), "");
  std::vector<std::string> invoices;
  EXPECT_EQ(station::KillReleasesAtRandom(home, 20, 600, 19700101u, invoices), "");

  station::Wholeness w = station::CheckWhole(ReadRecords(*server_, library_));
  EXPECT_EQ(w.partial, 0u);
  EXPECT_THAT(w.problems, ::testing::IsEmpty());
  EXPECT_GT(w.whole, 0u);
  EXPECT_LT(w.whole, invoices.size());
  std::cout << "[ stations ] PostgreSQL: 20 releases killed; " << w.whole << " whole documents, " << w.partial
            << " partial\n";
}

TEST_F(StationsOnPostgreSQL, AReleaseKilledAgainAndAgainThenReleasedToItsEndHasEveryInvoiceOnce) {
  constexpr std::size_t kDocuments = 1500;
  fs::path home = dir_ / "station";
  ASSERT_EQ(station::PrepareStation(home, ClassJson()), "");
  const fs::path batch = home / "batch.json";
  ASSERT_TRUE(station::WriteBatch(batch, "KR", kDocuments));
  int killedInTheMiddle = 0;
  EXPECT_EQ(station::KillThenReleaseToTheEnd(home, batch, 8, 1234, killedInTheMiddle), 0)
      << station::Said(home, "last");
  EXPECT_GT(killedInTheMiddle, 0);
  const std::vector<std::string> invoices = station::InvoiceNumbers("KR", kDocuments);
  EXPECT_THAT(station::Check(ReadRecords(*server_, library_), invoices).problems, ::testing::IsEmpty());
}

// A wrong password costs one refused sign-on, not one per document: an IBM i disables the user profile after a
// few (QMAXSIGN), which stops every station that signs on with it.
TEST_F(StationsOnPostgreSQL, AWrongPasswordIsTriedOnceForAWholeBatch) {
  const std::string user = "REFUSED_" + std::to_string(::getpid());
  ASSERT_TRUE(pgtest::Db(*server_).Exec("CREATE ROLE \"" + user + "\" LOGIN PASSWORD 'right'"));
  fs::path home = dir_ / "station";
  ASSERT_EQ(station::PrepareStation(home, station::InvoiceClassJson(server_->DataSource(), library_, user, "wrong")),
            "");
  ASSERT_TRUE(station::WriteBatch(home / "batch.json", "PW", 50));
  // Every document is tried: the batch is not stopped for the refusals in a row.
  EXPECT_EQ(station::RunHost(home, {"release", (home / "batch.json").string(), "--stop-after", "0"}, "release"), 1);
  const std::string out = station::ReadText(home / "release-out.txt");
  EXPECT_NE(out.find("Released 0 of 50 documents"), std::string::npos) << out;

  // Every document failed with the server's words; all but the first say that no new sign-on was attempted.
  const std::string refused = "password authentication failed for user \"" + user + "\"";
  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(out, refused), 50u) << out;
  EXPECT_EQ(count(out, "No new sign-on was attempted"), 49u) << out;
  // The server saw one sign-on of the user.
  const std::string log = station::ReadText(fs::path(server_->cluster) / "server.log");
  EXPECT_EQ(count(log, refused), 1u);
  pgtest::Db(*server_).Exec("DROP ROLE \"" + user + "\"");
}

}  // namespace
