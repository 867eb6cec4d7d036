// A shorter long batch for every test run: 4,000 documents (500 under the address sanitizer) through one capture
// host process, every one of them in the tables afterwards, and the host's memory close to that of a batch a
// tenth as long, and flat while it releases the second half.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

#include "tests/soak/soak.h"

namespace {

soak::Result RunSoak(std::size_t documents) {
  soak::Options o;
  o.documents = documents;
  // What is measured is the host's memory, not the disk: a folder in memory keeps the run short.
  soak::fs::path base =
      soak::fs::is_directory("/dev/shm") ? soak::fs::path("/dev/shm") : soak::fs::temp_directory_path();
  o.dir = base / ("qorvena-soak-" + std::to_string(::getpid()));
  o.host = QORVENA_CAPTURE_HOST;
  o.module = QORVENA_MODULE;
  o.interval = std::chrono::milliseconds(250);
  soak::Result r = soak::Run(o);
  std::error_code ec;
  soak::fs::remove_all(o.dir, ec);
  return r;
}

[[maybe_unused]] long Peak(const soak::Result& r) {
  long peak = r.peakKb;  // a short batch may end before the first sample
  for (const auto& s : r.samples) peak = std::max(peak, s.peakKb);
  return peak;
}

TEST(Soak, ALongBatchIsReleasedWholeWithFlatMemory) {
#if defined(__SANITIZE_ADDRESS__)
  // Under the sanitizer the run looks for leaks and faults; resident memory says nothing there, as the sanitizer
  // keeps freed memory aside.
  soak::Result r = RunSoak(500);
  ASSERT_EQ(r.failure, "");
#else
  constexpr std::size_t kDocuments = 4000;
  // The embedded database's connection is kept between documents with its page cache, which fills up to 2 MB as
  // the library grows (over the first 2,500 or so documents of this batch) and then stays.
  constexpr long kPageCacheKb = 2048;
  soak::Result shorter = RunSoak(kDocuments / 10);
  ASSERT_EQ(shorter.failure, "");
  soak::Result r = RunSoak(kDocuments);
  ASSERT_EQ(r.failure, "");
  std::string samples;
  for (const auto& s : r.samples)
    samples += std::to_string(s.released) + " documents: " + std::to_string(s.rssKb) + " kB\n";
  std::cout << "[ soak     ] " << kDocuments << " documents in " << r.seconds << " s, peak " << Peak(r) << " kB ("
            << kDocuments / 10 << " documents: peak " << Peak(shorter) << " kB); resident memory:\n"
            << samples;
  // Holding the batch, or something of every document, would take more memory for the longer batch (the batch
  // read whole took about 4 kB a document) and grow while the documents are released.
  EXPECT_LT(Peak(r) - Peak(shorter), kPageCacheKb + 1024) << samples;
  EXPECT_LT(soak::Growth(r, kDocuments, 2), 1024) << samples;
#endif
}

}  // namespace
