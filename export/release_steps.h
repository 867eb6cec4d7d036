// The steps of a document's release, as releaseScript runs them. They live in releaseScript.cpp, whose file
// name and line numbers the platform's error log shows; this header lets tests drive single steps.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dbax/dbax.h"
#include "host/kofax.h"

// The TBLB values of one invoice line, by column, in ascending code-unit order; the first value added for a column
// wins. The texts are kept together in one buffer of the line, so a value costs no allocation of its own.
class LineValues {
 public:
  struct Entry {
    std::u16string_view column;
    std::u16string_view value;
  };
  // Adds the value unless the column has one already; whether it was added.
  bool Add(std::u16string_view column, std::u16string_view value);
  bool Contains(std::u16string_view column) const;
  void Remove(std::u16string_view column);
  std::size_t size() const { return slots_.size(); }
  bool empty() const { return slots_.empty(); }

  // Entries in ascending column order; valid until the next Add.
  class const_iterator {
   public:
    const_iterator(const LineValues* owner, std::size_t at) : owner_(owner), at_(at) {}
    Entry operator*() const { return owner_->At(at_); }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const const_iterator& other) const { return at_ == other.at_; }

   private:
    const LineValues* owner_;
    std::size_t at_;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, slots_.size()}; }

 private:
  struct Slot {
    std::uint32_t column, columnLength, value, valueLength;  // places in texts_
  };
  std::u16string_view ColumnOf(const Slot& slot) const { return {texts_.data() + slot.column, slot.columnLength}; }
  Entry At(std::size_t i) const {
    const Slot& slot = slots_[i];
    return {ColumnOf(slot), {texts_.data() + slot.value, slot.valueLength}};
  }
  // The first slot whose column is not less than `column`.
  std::size_t LowerBound(std::u16string_view column) const;

  std::vector<Slot> slots_;  // by column
  std::u16string texts_;
};
// Element 0: values common to every line; element i: row i of the document's table values.
using LineValueList = std::vector<LineValues>;

struct ReleaseStamp {
  std::u16string key;   // 15 digits: yyMMddHHmmssfff (UTC)
  std::u16string date;  // 8 digits: yyyyMMdd
  std::u16string time;  // 6 digits: HHmmss
};

// Document values (one per stored link).
bool readVariables(IValues* values, dbAx::CAxRecordset& rsTPEC, dbAx::CAxRecordset& rsTBHB, dbAx::CAxRecordset& rsTBSB,
                   LineValueList& lines);
bool AddCommonLineValue(std::u16string_view column, std::u16string_view value, LineValueList& lines);
void ReadRowValues(std::u16string_view column, IValue* value, LineValueList& lines);
bool GetValueByName(std::u16string_view name, IValues* values, std::u16string& text);
bool GetOriginalFilePath(IValues* values, std::u16string& path);

// Header records.
bool OpenTableForInsert(dbAx::CAxRecordset& rs, std::u16string_view table, std::u16string_view library,
                        dbAx::CAxConnection& connection);
ReleaseStamp MakeReleaseStamp();
void WriteAutomaticColumns(const ReleaseStamp& stamp, dbAx::CAxRecordset& rsTPEC, dbAx::CAxRecordset& rsTBHB,
                           dbAx::CAxRecordset& rsTBSB, LineValueList& lines);
bool UpdateTableRecord(dbAx::CAxRecordset& rs, std::u16string_view table);

// Invoice lines.
bool WriteInvoiceLines(dbAx::CAxConnection& connection, std::u16string_view library, const LineValueList& lines);

// The clock the release stamp is read from: milliseconds since 1970-01-01 UTC. Tests may replace it.
// Within one process stamps never repeat: a stamp waits briefly for a clock that has not moved on past the last
// one, and otherwise takes the millisecond after it.
using ReleaseClock = std::int64_t (*)();
// Null restores the system clock. Either way the stamps start afresh: the last stamp is forgotten.
void SetReleaseClock(ReleaseClock clock);
