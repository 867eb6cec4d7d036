// The ODBC baseline of a build without unixODBC: the connector has no ODBC provider there either, so the
// PostgreSQL half is left out (main.cpp) and nothing is replayed.
#include "bench/release/baseline_odbc.h"

namespace bench {
namespace {
constexpr char kNoOdbc[] = "this build has no ODBC (unixODBC was not found)";
}  // namespace

RunResult RunOdbcBaseline(const OdbcReplay&) {
  RunResult result;
  result.failure = kNoOdbc;
  return result;
}

bool OdbcExec(const std::string&, const std::vector<std::string>&, std::string* error) {
  if (error) *error = kNoOdbc;
  return false;
}

bool OdbcTablesDigest(const std::string&, const std::string&, std::uint64_t&, std::uint64_t&, std::string* error) {
  if (error) *error = kNoOdbc;
  return false;
}

}  // namespace bench
