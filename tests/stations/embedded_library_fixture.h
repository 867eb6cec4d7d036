// A folder of its own per test with an empty embedded ECM library ECMLIB in DIR/ecm, kept when the test fails so
// that what the stations left can be looked at.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "ecm/ddl.h"
#include "platform/ado/sqlite/embedded_library.h"
#include "tests/support/station.h"

namespace station {

class EmbeddedLibraryTest : public ::testing::Test {
 protected:
  explicit EmbeddedLibraryTest(const char* folder) : folder_(folder) {}

  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / (folder_ + "-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "ecm");
    std::string message;
    ASSERT_EQ(CreateSqliteLibrary((dir_ / "ecm").string(), "ECMLIB", &message), CreateLibraryResult::Created)
        << message;
  }
  void TearDown() override {
    std::error_code ec;
    if (!HasFailure()) std::filesystem::remove_all(dir_, ec);
  }

  std::string ClassJson() const {
    return InvoiceClassJson("sqlite:" + (dir_ / "ecm").string(), "ECMLIB", "KOFAXREL", "secret");
  }
  Records ReadRecords() {
    std::string error;
    Records r = ReadSqliteRecords(ado::sqlite::LibraryPath(dir_ / "ecm", "ECMLIB"), error);
    EXPECT_EQ(error, "");
    return r;
  }

  std::filesystem::path dir_;

 private:
  std::string folder_;
};

}  // namespace station
