// What the four tables of a PostgreSQL library hold, for the station tests.
#pragma once

#include <string>

#include "tests/support/pg_support.h"
#include "tests/support/station.h"

namespace station {

// The records of a PostgreSQL library.
inline Records ReadRecords(const pgtest::PgServer& server, const std::string& library) {
  station::Records r;
  pgtest::Db db(server);
  // Yields an empty string when the row lacks the column or its value is null, and the trimmed
  // text otherwise, so a null key compares like an empty one.
  auto text = [](const pgtest::Row& row, const char* column) {
    auto it = row.find(column);
    return it == row.end() || !it->second ? std::string() : Trim(*it->second);
  };
  // Each table is read from the schema named by the library, one record per row, in whatever order
  // the server returns.
  for (const auto& row : db.Query("SELECT pegui FROM " + library + ".tpec")) r.tpecKeys.push_back(text(row, "PEGUI"));
  for (const auto& row : db.Query("SELECT bhinv, bhgui FROM " + library + ".tbhb"))
    r.tbhb.push_back({text(row, "BHINV"), text(row, "BHGUI")});
  for (const auto& row : db.Query("SELECT bsinv, bsgui FROM " + library + ".tbsb"))
    r.tbsb.push_back({text(row, "BSINV"), text(row, "BSGUI")});
  // BLOLN goes through std::stoi, which throws std::invalid_argument when the column is null or
  // empty.
  for (const auto& row : db.Query("SELECT blinv, blgui, blcit, bloln FROM " + library + ".tblb"))
    r.tblb.push_back({text(row, "BLINV"), text(row, "BLGUI"), text(row, "BLCIT"), std::stoi(text(row, "BLOLN"))});
  return r;
}

}  // namespace station
