// Releasing as an operator does, with real capture host processes and an embedded ECM library: a release killed
// and released again, Ctrl-C, a log or a disk that cannot be written, a batch file rewritten while it is
// released. Every invoice ends up in the tables exactly once, and the host says what it did.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <iostream>

#include "tests/stations/embedded_library_fixture.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class Resuming : public station::EmbeddedLibraryTest {
 protected:
  Resuming() : EmbeddedLibraryTest("qorvena-resume") {}
  void SetUp() override {
    EmbeddedLibraryTest::SetUp();
    if (HasFatalFailure()) return;
    home_ = dir_ / "station";
    ASSERT_EQ(station::PrepareStation(home_, ClassJson()), "");
  }

  fs::path home_;
};

TEST_F(Resuming, AReleaseKilledAgainAndAgainThenReleasedToItsEndHasEveryInvoiceOnce) {
  constexpr std::size_t kDocuments = 1500;
  const fs::path batch = home_ / "batch.json";
  ASSERT_TRUE(station::WriteBatch(batch, "KR", kDocuments));
  int killedInTheMiddle = 0;
  // Released to its end after the kills: the documents released before are left out, and a document the host died
  // with is looked for in the library before it is released again.
  EXPECT_EQ(station::KillThenReleaseToTheEnd(home_, batch, 8, 4711, killedInTheMiddle), 0)
      << station::Said(home_, "last");
  EXPECT_GT(killedInTheMiddle, 0);
  station::Verdict v = station::Check(ReadRecords(), station::InvoiceNumbers("KR", kDocuments));
  EXPECT_THAT(v.problems, IsEmpty());
  // Once finished, the batch releases nothing more.
  EXPECT_EQ(station::RunHost(home_, {"release", batch.string(), "--quiet"}, "again"), 0);
  EXPECT_THAT(station::ReadText(home_ / "again-out.txt"),
              HasSubstr("Released 0 of 1500 documents; 1500 released before."));
  EXPECT_EQ(station::Check(ReadRecords(), station::InvoiceNumbers("KR", kDocuments)).problems.size(), 0u);
  std::cout << "[ resume   ] " << killedInTheMiddle << " kills in the middle of the batch, then released to its end\n";
}

TEST_F(Resuming, CtrlCFinishesTheDocumentPrintsTheSummaryAndTheBatchGoesOnLater) {
  constexpr std::size_t kDocuments = 1500;
  const fs::path batch = home_ / "batch.json";
  ASSERT_TRUE(station::WriteBatch(batch, "CC", kDocuments));
  pid_t pid = station::StartHost(home_, {"release", batch.string()}, "interrupted");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(station::WaitForAReleasedDocument(home_, "interrupted"));
  kill(pid, SIGINT);
  EXPECT_EQ(station::Wait(pid), 3) << station::Said(home_, "interrupted");  // the batch is not finished
  const std::string said = station::Said(home_, "interrupted");
  EXPECT_THAT(said, HasSubstr("stopping once the document being released is done"));
  EXPECT_THAT(said, HasSubstr(" not released. Error log: "));
  EXPECT_THAT(said, HasSubstr("Stopped on request. capture-host release " + batch.string() +
                              " releases the documents that are not released yet."));
  station::Wholeness w = station::CheckWhole(ReadRecords());
  EXPECT_EQ(w.partial, 0u);
  EXPECT_LT(w.whole, kDocuments);

  EXPECT_EQ(station::RunHost(home_, {"release", batch.string(), "--quiet"}, "rest"), 0) << station::Said(home_, "rest");
  EXPECT_THAT(station::ReadText(home_ / "rest-out.txt"), HasSubstr(" released before."));
  EXPECT_THAT(station::Check(ReadRecords(), station::InvoiceNumbers("CC", kDocuments)).problems, IsEmpty());
}

// The error log is where the platform keeps every report: a host that cannot write it says so at once, stops, and
// fails. Here error.log is a folder, which no append can write.
TEST_F(Resuming, ALogThatCannotBeWrittenStopsTheBatchAtOnce) {
  fs::create_directories(home_ / "error.log");
  const fs::path batch = home_ / "batch.json";
  ASSERT_TRUE(station::WriteBatch(batch, "LG", 20));
  EXPECT_EQ(station::RunHost(home_, {"release", batch.string()}, "log"), 1);
  const std::string said = station::Said(home_, "log");
  EXPECT_THAT(said, HasSubstr("capture-host: cannot write "));
  EXPECT_THAT(said, HasSubstr("Stopped: the error log cannot be written"));
  EXPECT_THAT(said, HasSubstr("Released 1 of 20 documents; 19 not released."));
}

// A home folder on a full disk: the batch store and the log cannot be written, the host stops and fails, and
// nothing it released is lost or half written.
TEST_F(Resuming, AHomeOnAFullDiskStopsTheBatchAndLosesNothing) {
  const fs::path mount = dir_ / "small";
  fs::create_directories(mount);
  if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=2m") != 0)
    GTEST_SKIP() << "cannot mount a small file system here";
  struct Unmount {
    fs::path path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mount};
  const fs::path home = mount / "home";
  ASSERT_EQ(station::PrepareStation(home, ClassJson()), "");
  const fs::path batch = dir_ / "batch.json";
  ASSERT_TRUE(station::WriteBatch(batch, "FD", 3000));
  {
    // Fill the file system.
    std::ofstream filler(mount / "filler", std::ios::binary);
    std::string block(64 * 1024, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  fs::resize_file(mount / "filler", fs::file_size(mount / "filler") - 96 * 1024);
  int status = station::RunHost(home, {"release", batch.string(), "--quiet"}, "full");
  const std::string said = station::Said(home, "full");
  EXPECT_EQ(status, 1) << said;
  EXPECT_THAT(said, ::testing::AnyOf(HasSubstr("Stopped: the outcome of a document cannot be recorded"),
                                     HasSubstr("Stopped: the error log cannot be written")));
  station::Wholeness w = station::CheckWhole(ReadRecords());
  EXPECT_EQ(w.partial, 0u);
  EXPECT_LT(w.whole, 3000u);
  // Room made again, the batch goes on where it stopped: every invoice once.
  fs::remove(mount / "filler");
  EXPECT_EQ(station::RunHost(home, {"release", batch.string(), "--quiet"}, "rest"), 0) << station::Said(home, "rest");
  EXPECT_THAT(station::Check(ReadRecords(), station::InvoiceNumbers("FD", 3000)).problems, IsEmpty());
}

// The batch file rewritten while it is released: nothing after the change is released, and the host says so.
TEST_F(Resuming, ABatchFileRewrittenWhileItIsReleasedIsNotReleasedPastTheChange) {
  constexpr std::size_t kDocuments = 2000;
  const fs::path batch = home_ / "batch.json";
  ASSERT_TRUE(station::WriteBatch(batch, "RW", kDocuments));
  pid_t pid = station::StartHost(home_, {"release", batch.string()}, "rewritten");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(station::WaitForAReleasedDocument(home_, "rewritten"));
  // Written over in place: other invoices, and more of them.
  ASSERT_TRUE(station::WriteBatch(batch, "XX", kDocuments + 50));
  int status = station::Wait(pid);
  const std::string said = station::Said(home_, "rewritten");
  station::Records r = ReadRecords();
  for (const auto& h : r.tbhb) EXPECT_EQ(h.invoice.rfind("RW-", 0), 0u) << h.invoice;
  if (status == 0) GTEST_SKIP() << "the batch was released before the file was rewritten";
  EXPECT_EQ(status, 1) << said;
  EXPECT_THAT(said, HasSubstr("the batch changed after it was read"));
  EXPECT_EQ(station::CheckWhole(r).partial, 0u);
  EXPECT_LT(r.tbhb.size(), kDocuments);
}

}  // namespace
