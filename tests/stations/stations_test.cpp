// Release stations on one embedded ECM library: four capture host processes releasing at the same time, and a
// release killed again and again in the middle of its batch. Every document is in the tables whole, once and
// under a key of its own, or not at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>

#include "tests/stations/embedded_library_fixture.h"

namespace {

namespace fs = std::filesystem;

class Stations : public station::EmbeddedLibraryTest {
 protected:
  Stations() : EmbeddedLibraryTest("qorvena-stations") {}
};

TEST_F(Stations, FourStationsReleaseIntoOneEmbeddedLibraryAtTheSameTime) {
  constexpr std::size_t kDocuments = 300;  // per station
  station::Fleet fleet(dir_, 4, kDocuments, ClassJson());
  ASSERT_EQ(fleet.trouble, "");
  fleet.ReleaseAtOnce();
  // Every document released: the stations take turns at the library instead of failing ("database is locked").
  for (std::size_t s = 0; s < fleet.homes.size(); ++s)
    EXPECT_EQ(fleet.statuses[s], 0) << station::Said(fleet.homes[s], "release");

  station::Verdict v = station::Check(ReadRecords(), fleet.invoices);
  EXPECT_THAT(v.problems, ::testing::IsEmpty());
  // No two documents share a key: the library's unique index refuses a taken key and the document is stamped anew.
  EXPECT_EQ(v.sharedKeys, 0u);
  std::cout << "[ stations ] SQLite: " << fleet.invoices.size() << " documents from four stations; " << v.sharedKeys
            << " keys taken by two documents\n";
}

TEST_F(Stations, AReleaseKilledInTheMiddleOfItsBatchLeavesNoDocumentHalfWritten) {
  fs::path home = dir_ / "station";
  ASSERT_EQ(station::PrepareStation(home, ClassJson()), "");
  std::vector<std::string> invoices;
  EXPECT_EQ(station::KillReleasesAtRandom(home, 20, 600, 20240315u, invoices), "");

  station::Records r = ReadRecords();
  station::Wholeness w = station::CheckWhole(r);
  EXPECT_EQ(w.partial, 0u);
  EXPECT_THAT(w.problems, ::testing::IsEmpty());
  // The kills came in the middle of the batches: some of their documents are in, the rest are not.
  EXPECT_GT(w.whole, 0u);
  EXPECT_LT(w.whole, invoices.size());
  std::cout << "[ stations ] SQLite: 20 releases killed; " << w.whole << " whole documents, " << w.partial
            << " partial\n";
}

}  // namespace
