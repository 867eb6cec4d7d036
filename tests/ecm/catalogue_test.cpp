/*
 * Checks the mapping model's built-in column catalogue against the Markdown catalogue that
 * ReadColumnCatalogue parses line by line, and tests the key lookup and slot-writing helpers. Each
 * fixture test gets a fresh CMappingModel with its catalogue built in SetUp and reads slots
 * through Entry. Slots from kCatalogueColumns up to kMappingSlots must stay empty until SetEntry
 * fills them. SplitKey and EcmTableName are tested on their own, without a model.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ecm/catalogue.h"
#include "ecm/mapping_model.h"
#include "platform/com/utf.h"

namespace {

// Converts to UTF-8 so gtest can compare these values with narrow strings and print them readably
// on failure.
std::string U8(std::u16string_view s) { return Utf16ToUtf8(s); }

class Catalogue : public ::testing::Test {
 protected:
  void SetUp() override { model->BuildCatalogue(); }
  std::unique_ptr<CMappingModel> model = std::make_unique<CMappingModel>();
};

// One row of the column catalogue as administrators read it (tests/ecm/column_catalogue.md).
struct CatalogueRow {
  // A table of -1 means no "**Table n" heading has been read yet. Help stays empty when the
  // catalogue has no help line for the slot.
  LONG table = -1;
  std::string key, label, type, help;
  bool required = false;
};

// The text between the first and the last occurrence of `mark`, or the text itself when it is not so framed.
std::string Unquote(const std::string& text, char mark) {
  // Only the first and last characters are removed. For example, "\"CHAR(15)\"" becomes CHAR(15),
  // and a bare pair of marks becomes an empty string.
  if (text.size() >= 2 && text.front() == mark && text.back() == mark) return text.substr(1, text.size() - 2);
  // An unframed cell is reported as a non-fatal failure but still returned whole, so parsing goes
  // on and later checks report the real mismatch.
  ADD_FAILURE() << "not framed by " << mark << ": " << text;
  return text;
}

// Slot -> row. Table rows read "| slot | `key` | "label" | "type" | yes/no |" under "**Table n: ...**"; help
// texts read "- slot `key`: "text"".
std::map<int, CatalogueRow> ReadColumnCatalogue() {
  std::map<int, CatalogueRow> rows;
  std::ifstream in(QORVENA_COLUMN_CATALOGUE);
  EXPECT_TRUE(in) << QORVENA_COLUMN_CATALOGUE;
  LONG table = -1;
  std::string line;
  while (std::getline(in, line)) {
    // A heading sets the table for every row that follows it, up to the next heading. stoi reads
    // the digits after "**Table " and stops at the first non-digit, so "**Table 2: ..." gives 2.
    if (line.rfind("**Table ", 0) == 0) {
      table = std::stoi(line.substr(8));
    } else if (line.size() > 2 && line.rfind("| ", 0) == 0 && std::isdigit(static_cast<unsigned char>(line[2]))) {
      // Only lines that start with "| " followed by a digit get here, which leaves out the header
      // and separator rows of the Markdown tables.
      std::vector<std::string> cells;
      std::string body = line.substr(2, line.size() - 4);  // without "| " and " |"
      // The split is on " | " with spaces on both sides. The body "3 | `K` | \"L\" | \"T\" | yes"
      // yields the five cells 3, `K`, "L", "T" and yes.
      for (std::size_t from = 0;;) {
        std::size_t bar = body.find(" | ", from);
        cells.push_back(body.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
        if (bar == std::string::npos) break;
        from = bar + 3;
      }
      EXPECT_EQ(cells.size(), 5u) << line;
      // A malformed row is reported and skipped, so the cells[1..4] reads below never go past the
      // end of the vector.
      if (cells.size() != 5) continue;
      // operator[] creates the row if its help line came first. A slot number that appears twice
      // overwrites the earlier row.
      CatalogueRow& row = rows[std::stoi(cells[0])];
      row.table = table;
      row.key = Unquote(cells[1], '`');
      row.label = Unquote(cells[2], '"');
      row.type = Unquote(cells[3], '"');
      EXPECT_TRUE(cells[4] == "yes" || cells[4] == "no") << line;
      row.required = cells[4] == "yes";
    } else if (line.rfind("- ", 0) == 0) {
      // Help lines carry the slot number right after "- ", the key between the first two
      // backticks, and the text after the first ": \"".
      std::size_t keyStart = line.find('`'), keyEnd = line.find('`', keyStart + 1), text = line.find(": \"");
      EXPECT_TRUE(keyStart != std::string::npos && keyEnd != std::string::npos && text != std::string::npos) << line;
      // keyStart needs no separate check here. Without any backtick the second find also returns
      // npos, so keyEnd already catches that case.
      if (keyEnd == std::string::npos || text == std::string::npos) continue;
      CatalogueRow& row = rows[std::stoi(line.substr(2))];
      // The help line's key must match the key of the row already read for that slot. A help line
      // placed before its row compares against an empty key.
      EXPECT_EQ(row.key, line.substr(keyStart + 1, keyEnd - keyStart - 1)) << line;
      // Skipping two characters drops ": ", so Unquote receives the quoted text with its quote
      // marks.
      row.help = Unquote(line.substr(text + 2), '"');
    }
  }
  return rows;
}

TEST_F(Catalogue, SlotsHoldTheColumnCatalogueRowForRow) {
  const std::map<int, CatalogueRow> rows = ReadColumnCatalogue();
  // The size check and the check on the highest slot go together. Slots are parsed from leading
  // digits, so they are never negative, which means every slot from 0 to kCatalogueColumns-1
  // appears exactly once.
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kCatalogueColumns));
  ASSERT_EQ(rows.rbegin()->first, kCatalogueColumns - 1);
  for (const auto& [slot, row] : rows) {
    SCOPED_TRACE(row.key);
    const MappingEntry& e = model->Entry(slot);
    EXPECT_EQ(e.table, row.table);
    EXPECT_EQ(U8(e.key.View()), row.key);
    EXPECT_EQ(U8(e.label.View()), row.label);
    EXPECT_EQ(U8(e.typeText.View()), row.type);
    EXPECT_EQ(e.required, row.required);
    // Every slot without a help text in the catalogue has an empty one.
    EXPECT_EQ(U8(e.help.View()), row.help);
  }
}

TEST_F(Catalogue, TablesAreContiguousAndKeysDistinctAndPrefixed) {
  std::set<std::u16string> keys;
  // Table t holds the slots from firstSlot[t] up to but not including firstSlot[t+1]. For example,
  // slot 20 belongs to table 1 because 17 <= 20 < 74.
  const int firstSlot[] = {0, 17, 74, 130, 157};
  for (int i = 0; i < kCatalogueColumns; ++i) {
    const MappingEntry& e = model->Entry(i);
    // insert returns false in .second when the key is already in the set, so a duplicate key fails
    // here.
    EXPECT_TRUE(keys.insert(e.key.Str()).second) << U8(e.key.View());
    EXPECT_GE(i, firstSlot[e.table]);
    EXPECT_LT(i, firstSlot[e.table + 1]);
    std::u16string table, column;
    SplitKey(e.key.View(), table, column);
    EXPECT_EQ(table, EcmTableName(e.table));
    // Every column part of a key, after the dot, is exactly five characters long.
    EXPECT_EQ(column.size(), 5u) << U8(e.key.View());
    EXPECT_FALSE(e.label.IsEmpty());
    EXPECT_FALSE(e.typeText.IsEmpty());
  }
}

TEST_F(Catalogue, ExactlyEightColumnsAreRequired) {
  std::vector<std::string> required;
  // Keys are collected in slot order, so the expected list fixes both which columns are required
  // and the order they come in.
  for (int i = 0; i < kMappingSlots; ++i)
    if (model->Entry(i).required) required.push_back(U8(model->Entry(i).key.View()));
  EXPECT_EQ(required, (std::vector<std::string>{"TPEC.PESID", "TPEC.PERCD", "TPEC.PEDWN", "TPEC.PEPGN", "TBHB.BHIND",
                                                "TBHB.BHSEN", "TBLB.BLCIT", "TBLB.BLINQ"}));
}

TEST_F(Catalogue, SlotsAfterTheCatalogueStayEmpty) {
  for (int i = kCatalogueColumns; i < kMappingSlots; ++i) {
    const MappingEntry& e = model->Entry(i);
    EXPECT_EQ(e.table, ECM_EMPTY_SLOT);
    // Checking m_str against null shows that empty slots hold null strings, not empty allocated
    // ones.
    EXPECT_EQ(e.key.m_str, nullptr);
    EXPECT_EQ(e.label.m_str, nullptr);
    EXPECT_EQ(e.help.m_str, nullptr);
    EXPECT_EQ(e.typeText.m_str, nullptr);
  }
}

TEST_F(Catalogue, BuildingLeavesMappingsAlone) {
  // A separate model lets the source be set before BuildCatalogue runs. Building must fill only
  // the catalogue fields and keep the mapping fields.
  auto fresh = std::make_unique<CMappingModel>();
  fresh->Entry(5).source = CComBSTR(u"Vendor");
  fresh->Entry(5).sourceType = KFX_REL_INDEXFIELD;
  fresh->BuildCatalogue();
  EXPECT_EQ(fresh->Entry(5).source, std::u16string_view(u"Vendor"));
  EXPECT_EQ(fresh->Entry(5).sourceType, KFX_REL_INDEXFIELD);
}

TEST_F(Catalogue, FindByKey) {
  struct Case {
    const char16_t* key;
    int slot;
  } cases[] = {
      {u"TPEC.PESID", 2},
      {u"TBLB.BLSPC", 156},
      {u"TPEC.PETPI", 0},
      {u"tpec.pesid", -1},
      {u"TPEC.PESID ", -1},
      {u"TPEC.NOPE", -1},
      {u"OriginalFolder", -1},
      {u"TBHB.BHINV", 18},
      // An empty key equals the first empty slot's null key.
      {u"", kCatalogueColumns},
  };
  // The cases show that lookup is an exact match: different case or a trailing space finds
  // nothing, and unknown keys return -1.
  for (const Case& c : cases) EXPECT_EQ(model->FindByKey(c.key), c.slot) << U8(c.key);
}

TEST_F(Catalogue, SetEntryOutsideTheSlotsChangesNothing) {
  // A negative index, kMappingSlots itself, and anything larger are all refused.
  for (int index : {kMappingSlots, -1, 1000}) {
    EXPECT_FALSE(model->SetEntry(index, ECM_TPEC, u"X.Y", u"L", u"H", u"T", true)) << index;
  }
  // None of the refused calls wrote anything: the key is not found, the last slot is still empty,
  // and slot 0 is unchanged.
  EXPECT_EQ(model->FindByKey(u"X.Y"), -1);
  EXPECT_EQ(model->Entry(kMappingSlots - 1).table, ECM_EMPTY_SLOT);
  EXPECT_EQ(model->Entry(0).key, std::u16string_view(u"TPEC.PETPI"));

  // The last valid slot can be written. A null help becomes an empty help, and FindByKey finds the
  // new key right away.
  EXPECT_TRUE(model->SetEntry(kMappingSlots - 1, ECM_TBLB, u"TBLB.XTRA", u"Extra", nullptr, u"CHAR(1)", true));
  const MappingEntry& e = model->Entry(kMappingSlots - 1);
  EXPECT_EQ(e.table, ECM_TBLB);
  EXPECT_EQ(e.key, std::u16string_view(u"TBLB.XTRA"));
  EXPECT_EQ(e.label, std::u16string_view(u"Extra"));
  EXPECT_TRUE(e.help.IsEmpty());
  EXPECT_EQ(e.typeText, std::u16string_view(u"CHAR(1)"));
  EXPECT_TRUE(e.required);
  EXPECT_EQ(model->FindByKey(u"TBLB.XTRA"), kMappingSlots - 1);
}

TEST(SplitKey, Cases) {
  struct Case {
    const char16_t* key;
    const char16_t* table;
    const char16_t* column;
  } cases[] = {
      {u"TBHB.BHINV", u"TBHB", u"BHINV"},
      {u"OriginalFolder", u"OriginalFolder", u""},
      {u"TPEC.PESID.extra", u"TPEC", u"PESID"},
      {u"TPEC.", u"TPEC", u""},
      {u".PESID", u"", u"PESID"},
      {u"", u"", u""},
      {u"tpec.PESID", u"tpec", u"PESID"},
      {u"A..B", u"A", u""},
  };
  // The cases split at the first dot, and the column ends at the next dot, which is why "A..B"
  // gives an empty column. A key with no dot becomes the table as a whole.
  for (const Case& c : cases) {
    // Both outputs start as "junk", so each case proves SplitKey overwrites them, including with
    // empty strings.
    std::u16string table = u"junk", column = u"junk";
    SplitKey(c.key, table, column);
    EXPECT_EQ(U8(table), U8(c.table)) << U8(c.key);
    EXPECT_EQ(U8(column), U8(c.column)) << U8(c.key);
  }
}

TEST(EcmTableName, Names) {
  EXPECT_EQ(U8(EcmTableName(ECM_TPEC)), "TPEC");
  EXPECT_EQ(U8(EcmTableName(ECM_TBHB)), "TBHB");
  EXPECT_EQ(U8(EcmTableName(ECM_TBSB)), "TBSB");
  EXPECT_EQ(U8(EcmTableName(ECM_TBLB)), "TBLB");
  // Both the empty-slot marker and a negative table number yield an empty name instead of failing.
  EXPECT_TRUE(EcmTableName(ECM_EMPTY_SLOT).empty());
  EXPECT_TRUE(EcmTableName(-1).empty());
}

}  // namespace
