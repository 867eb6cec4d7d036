// What a document costs PostgreSQL, counted in the log of a cluster that logs every statement it runs: in the
// steady state a document is its inserts and the transaction's begin and commit (the begin carries the check of
// the kept connection and of its tables), or in the record mode its inserts, that check and the end of the
// transaction it began. A table changed between documents is still seen, and a connection the server closed
// between documents is replaced.
#include <fstream>

#include "platform/ado/odbc/odbc_provider.h"
#include "tests/support/release_fixture.h"

namespace release_test {
namespace {

// The statements the server logged since a mark, by kind.
class StatementLog {
 public:
  explicit StatementLog(std::string file) : file_(std::move(file)) { Mark(); }
  void Mark() {
    std::ifstream in(file_, std::ios::binary | std::ios::ate);
    from_ = in ? static_cast<long long>(in.tellg()) : 0;
  }
  // "INSERT", "BEGIN" (a statement that begins a transaction), "COMMIT", "ROLLBACK", or the statement's text.
  std::map<std::string, int> Since() const {
    std::map<std::string, int> kinds;
    for (const std::string& text : Texts()) {
      std::string kind = text;
      for (const char* word : {"INSERT", "BEGIN", "COMMIT", "ROLLBACK"})
        if (text.rfind(word, 0) == 0) kind = word;
      ++kinds[kind];
    }
    return kinds;
  }
  // The statements' texts, in order.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    std::ifstream in(file_, std::ios::binary);
    in.seekg(from_);
    std::string line;
    while (std::getline(in, line)) {
      std::size_t at = line.find("LOG:  statement: ");
      std::string text;
      if (at != std::string::npos) {
        text = line.substr(at + 17);
      } else if ((at = line.find("LOG:  execute ")) != std::string::npos) {
        std::size_t colon = line.find(": ", at + 14);
        text = colon == std::string::npos ? line.substr(at) : line.substr(colon + 2);
      } else {
        continue;
      }
      texts.push_back(text);
    }
    return texts;
  }

 private:
  std::string file_;
  long long from_ = 0;
};

// An invoice with three lines: six records.
std::vector<capture::DocumentValue> Invoice(std::vector<capture::DocumentValue> extra = {}) {
  auto values = RequiredValues();
  values.erase(values.end() - 2, values.end());  // the single line's item and quantity
  values.push_back(TableValue("TBLB.BLCIT", {"A", "B", "C"}));
  values.push_back(TableValue("TBLB.BLINQ", {"1", "2", "3"}));
  for (auto& v : extra) values.push_back(std::move(v));
  return values;
}

class RoundTrips : public ReleaseFixture, public ::testing::WithParamInterface<const char16_t*> {
 protected:
  BackendKind Kind() const override { return BackendKind::PostgreSQL; }
  const char* PgFixture() const override { return pgtest::kLoggingFixture; }
  const pgtest::PgServer& Server() const { return *pgtest::Server(pgtest::kLoggingFixture); }
};

TEST_P(RoundTrips, ADocumentCostsItsInsertsAndItsTransactionAndNothingElse) {
  const std::u16string mode = GetParam();
  UseCommitMode(mode);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Release(Invoice()), KFX_REL_SUCCESS) << ::testing::PrintToString(Logged());
  StatementLog log(Server().LogFile());
  // In the record mode the transaction the check began ends before the first record, which commits on its own.
  const std::map<std::string, int> expected =
      mode == u"document" ? std::map<std::string, int>{{"INSERT", 6}, {"BEGIN", 1}, {"COMMIT", 1}}
                          : std::map<std::string, int>{{"INSERT", 6}, {"BEGIN", 1}, {"ROLLBACK", 1}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    log.Mark();
    ASSERT_EQ(Release(Invoice()), KFX_REL_SUCCESS) << ::testing::PrintToString(Logged());
    EXPECT_EQ(log.Since(), expected);
    // The begin carries the check of the connection and of the kept queries' tables (a question of the catalogue
    // prepared on the connection's first use); the queries are not sent.
    std::vector<std::string> texts = log.Texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_THAT(texts.front(), ::testing::StartsWith("BEGIN;EXECUTE qorvena_catalogue_"));
  }
  EXPECT_EQ(Rows("TPEC").size(), 8u);
  EXPECT_EQ(Rows("TBLB").size(), 24u);
}

INSTANTIATE_TEST_SUITE_P(CommitModes, RoundTrips, ::testing::Values(u"document", u"record"), [](const auto& info) {
  return std::u16string(info.param) == u"document" ? "Document" : "Record";
});

class KeptConnections : public RoundTrips {};

// The kept description of TBHB says CHAR(3) for BHCUR and NUMERIC(3,0) for BHTDD, and refuses wider values; once a
// column is widened between two documents, the next document's value that fits the new width is written, without
// a query of the table in between. Widening a NUMERIC leaves the table's own catalogue entry as it was: only its
// column's entry tells.
TEST_F(KeptConnections, ATableChangedBetweenDocumentsIsSeenByTheNextDocument) {
  struct Case {
    const char* column;
    const char* value;
    const char* before;  // in the report of the value refused
    const char* widened;
  } cases[] = {
      {"BHCUR", "EURO", "CHAR(3)", "CHAR(4)"},
      {"BHTDD", "1234", "(4 > 3)", "NUMERIC(5,0)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Release(Invoice({Value(std::string("TBHB.") + c.column, c.value)})), KFX_REL_ERROR);
    EXPECT_THAT(::testing::PrintToString(Logged()), ::testing::HasSubstr(c.before));
  }
  std::size_t released = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    for (int i = 0; i < 3; ++i, ++released)
      ASSERT_EQ(Release(Invoice()), KFX_REL_SUCCESS) << ::testing::PrintToString(Logged());
    std::string error;
    ASSERT_TRUE(pgtest::Db(Server()).Exec(
        "ALTER TABLE " + library_ + ".TBHB ALTER COLUMN " + c.column + " TYPE " + c.widened, &error))
        << error;
    EXPECT_EQ(Release(Invoice({Value(std::string("TBHB.") + c.column, c.value)})), KFX_REL_SUCCESS)
        << ::testing::PrintToString(Logged());
    ++released;
    auto headers = Rows("TBHB");
    ASSERT_EQ(headers.size(), released);
    EXPECT_EQ(headers.back().at(c.column), c.value);
  }
}

// The server closed the kept connection between two documents: the check that begins the next document finds it
// dead, before anything was written, and a new connection takes its place.
TEST_F(KeptConnections, AConnectionTheServerClosedBetweenDocumentsIsReplacedWhenTheNextDocumentOpens) {
  for (int i = 0; i < 2; ++i) ASSERT_EQ(Release(Invoice()), KFX_REL_SUCCESS) << ::testing::PrintToString(Logged());
  const std::uint64_t dropped = ado::odbc::DeadConnectionsDropped();
  auto closed =
      pgtest::Db(Server()).Query("SELECT pg_terminate_backend(pid) AS closed FROM pg_stat_activity WHERE usename = '" +
                                 std::string(pgtest::kReleaseUser) + "'");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(Release(Invoice()), KFX_REL_SUCCESS) << ::testing::PrintToString(Logged());
  EXPECT_EQ(ado::odbc::DeadConnectionsDropped() - dropped, 1u);
  EXPECT_EQ(Rows("TPEC").size(), 3u);
  EXPECT_EQ(Rows("TBLB").size(), 9u);
}

}  // namespace
}  // namespace release_test
