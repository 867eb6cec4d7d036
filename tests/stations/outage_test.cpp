// The PostgreSQL server goes away in the middle of a batch: the host stops the batch after a few documents failed
// for that same cause instead of failing the rest, says how to go on, and released again once the server is back
// it releases the rest and only the rest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/stations/pg_records.h"
#include "tests/support/pg_support.h"
#include "tests/support/station.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

TEST(Outage, TheBatchStopsWhenTheServerIsGoneAndGoesOnWhenItIsBack) {
  const pgtest::PgServer* server = pgtest::Server(pgtest::kRestartFixture);
  ASSERT_NE(server, nullptr);
  const std::string library = pgtest::CreateUniqueLibrary(*server, "OUTAGE");
  ASSERT_FALSE(library.empty());
  const fs::path dir = fs::temp_directory_path() / ("qorvena-outage-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::ofstream(dir / "lsan.supp") << "leak:iconv_open\nleak:psqlodbcw.so\n";
  setenv("LSAN_OPTIONS", ("suppressions=" + (dir / "lsan.supp").string()).c_str(), 1);
  const fs::path home = dir / "station";
  ASSERT_EQ(station::PrepareStation(home, station::InvoiceClassJson(server->DataSource(), library, pgtest::kReleaseUser,
                                                                    pgtest::kReleasePassword)),
            "");
  constexpr std::size_t kDocuments = 3000;
  const fs::path batch = home / "batch.json";
  ASSERT_TRUE(station::WriteBatch(batch, "OU", kDocuments));

  pid_t pid = station::StartHost(home, {"release", batch.string(), "--stop-after", "3"}, "outage");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(station::WaitForAReleasedDocument(home, "outage"));
  ASSERT_TRUE(server->Stop());
  int status = station::Wait(pid);
  const std::string said = station::Said(home, "outage");
  ASSERT_TRUE(server->Resume());
  EXPECT_EQ(status, 3) << said;  // not finished
  EXPECT_THAT(said, HasSubstr("Stopped after 3 documents in a row failed for the same cause (Error in ReleaseDoc: "
                              "CAxConnection::Open): the rest of the batch was not tried. When the cause is mended, "
                              "capture-host release " +
                              batch.string() + " releases the documents that are not released yet."));
  EXPECT_THAT(said, HasSubstr("Failures by cause:\n"));
  EXPECT_THAT(said, HasSubstr(" not released. Error log: "));

  EXPECT_EQ(station::RunHost(home, {"release", batch.string(), "--quiet"}, "rest"), 0) << station::Said(home, "rest");
  EXPECT_THAT(station::ReadText(home / "rest-out.txt"), HasSubstr(" released before."));
  station::Records r = station::ReadRecords(*server, library);
  const std::vector<std::string> invoices = station::InvoiceNumbers("OU", kDocuments);
  EXPECT_THAT(station::Check(r, invoices).problems, ::testing::IsEmpty());
  if (!::testing::Test::HasFailure()) {
    pgtest::DropLibrary(*server, library);
    fs::remove_all(dir);
  }
}

}  // namespace
