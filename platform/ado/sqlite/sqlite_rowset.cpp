/*
 * Holds the rows a query has already read and inserts new records into the query's table through
 * cached INSERT statements. Insert first checks every offered value with CheckColumnValue and
 * FitsExactly and collects all refusals; only when none is refused does it enter the transaction,
 * pick or prepare an INSERT for the set of given columns, bind and step it. The scratch vectors
 * (key, written, bound, texts) and the refusal error live on the shared CachedQuery, so rowsets of
 * one query reuse them and one insert must finish before the next starts. ReadValue turns a column
 * of a stepped statement into a VARIANT by the column's ADO type, and StoredValue mirrors it for a
 * bound value.
 */
#include "platform/ado/sqlite/sqlite_rowset.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <system_error>
#include <utility>

#include "platform/ado/sqlite/sqlite_error.h"
#include "platform/ado/sqlite/sqlite_provider.h"
#include "platform/ado/sqlite/sqlite_statement.h"
#include "platform/com/utf.h"

namespace ado::sqlite {
namespace {

// Counts INSERT statements prepared on any connection; atomic so any thread may bump or read it.
std::atomic<std::uint64_t> g_insertsPrepared{0};

}  // namespace

namespace detail {
namespace {

// The stored form of a checked value, as ReadValue would give it back.
CComVariant StoredValue(const BoundValue& b, const ColumnInfo& c) {
  CComVariant v;
  switch (b.kind) {
    case BoundValue::Kind::Null: v.vt = VT_NULL; return v;
    case BoundValue::Kind::Real: return CComVariant(b.real);
    case BoundValue::Kind::Integer:
      // The VARIANT width follows the column type as ReadValue's integer cases do: VT_I8 for
      // adBigInt, VT_I2 for adSmallInt, VT_I4 for the rest.
      if (c.type == adBigInt) {
        v.vt = VT_I8;
        v.llVal = b.integer;
      } else if (c.type == adSmallInt) {
        v.vt = VT_I2;
        v.iVal = static_cast<SHORT>(b.integer);
      } else {
        v = CComVariant(static_cast<LONG>(b.integer));
      }
      return v;
    case BoundValue::Kind::Text:
      // A numeric scale of 255 is read as 0, the same rule ReadValue applies.
      if (c.type == adDecimal || c.type == adNumeric)
        return CComVariant(FormatDecimal(b.text, c.numericScale == 255 ? 0 : c.numericScale));
      return CComVariant(b.text);
  }
  return v;
}

// The rowset MakeRowset returns; holding the Database keeps the connection alive as long as the
// rowset, and the CachedQuery gives columns, the name index and the insert statements.
class SqliteRowset : public Rowset {
 public:
  SqliteRowset(std::shared_ptr<Database> db, std::shared_ptr<CachedQuery> query,
               std::vector<std::vector<CComVariant>> rows)
      : db_(std::move(db)), query_(std::move(query)), rows_(std::move(rows)) {}

  const std::vector<ColumnInfo>& Columns() const override { return query_->columns; }
  std::shared_ptr<const ColumnIndex> NameIndex() const override { return query_->index; }
  // The rows are handed over by moving them out of the rowset.
  std::vector<std::vector<CComVariant>> TakeRows() override { return std::move(rows_); }
  bool CanInsert() const override { return query_->canInsert; }

  // values has one pointer per column, null for a column not given; on success stored lists only
  // the given columns whose stored form differs from what was given.
  HRESULT Insert(const std::vector<const VARIANT*>& values, StoredValues& stored, ProviderErrors& errors) override {
    if (!CanInsert()) {
      errors.push_back(CommandError(u"The statement has no table to insert into.", u"42807"));
      return errors.back().number;
    }
    const std::vector<ColumnInfo>& columns = query_->columns;
    ColumnFlags& key = query_->key;
    std::vector<std::uint32_t>& written = query_->written;
    std::vector<BoundValue>& bound = query_->bound;
    // key marks the columns given in this call and selects the cached INSERT, so it is rebuilt to
    // the full column count each time.
    key.assign(columns.size(), false);
    written.clear();
    // bound only grows, so entries from earlier inserts may remain beyond the columns written now.
    if (bound.size() < columns.size()) bound.resize(columns.size());
    // Values past the column count are ignored, and columns past values.size() count as not given.
    const std::size_t offered = std::min(values.size(), columns.size());
    for (std::size_t i = 0; i < offered; ++i) {
      if (!values[i]) continue;
      key[i] = true;
      written.push_back(static_cast<std::uint32_t>(i));
      // A refusal fills the error; one kept with the query spares making and dropping one per value.
      ProviderError& e = query_->refusal;
      // std::exchange hands the filled error over and leaves a fresh one in the query; every value
      // is checked so all refusals are reported together.
      if (!CheckColumnValue(columns[i], *values[i], bound[i], e) || !FitsExactly(columns[i], bound[i], e)) {
        e.source = kSource;
        errors.push_back(std::exchange(e, ProviderError()));
      }
    }
    // Nothing reaches the database when any value is refused.
    if (!errors.empty()) return DB_E_ERRORSOCCURRED;

    if (HRESULT hr = db_->EnterTransaction(errors); FAILED(hr)) return hr;
    sqlite3_stmt* st = nullptr;
    if (HRESULT hr = InsertStatement(key, st, errors); FAILED(hr)) return hr;
    // Bind indexes texts by parameter - 1, so there must be one buffer per written column.
    if (query_->texts.size() < written.size()) query_->texts.resize(written.size());
    int parameter = 0;
    int rc = SQLITE_OK;
    // Parameter k + 1 binds column written[k], in ascending column order, and a failed bind stops
    // the loop with its code.
    for (std::size_t k = 0; k < written.size() && rc == SQLITE_OK; ++k) {
      ++parameter;
      rc = Bind(st, parameter, columns[written[k]], bound[written[k]]);
    }
    if (rc == SQLITE_OK) rc = sqlite3_step(st);
    // SQLITE_DONE is the only success; a failed bind's code also ends up here and is reported
    // through SqliteError.
    if (rc != SQLITE_DONE) errors.push_back(SqliteError(db_->db, rc));
    // Resetting ends the statement: outside a transaction its own transaction is committed (or rolled back) now.
    sqlite3_reset(st);
    // Bindings are cleared because the texts were bound SQLITE_STATIC and point into
    // query_->texts.
    sqlite3_clear_bindings(st);
    if (!errors.empty()) {
      db_->NoteFailure();
      // The HRESULT of the last error collected is returned.
      return errors.back().number;
    }

    stored.clear();
    for (std::uint32_t i : written) {  // the others read as NULL
      // Text stored as it was given (the usual case, a number included) is left for the recordset to take over.
      const BoundValue& b = bound[i];
      bool asGiven = false;
      // Otherwise text counts as given when it equals the BSTR, or for decimals when FormatsAs
      // finds it formats as the BSTR at the column's scale.
      if (b.textAsGiven) {
        asGiven = true;
      } else if (b.kind == BoundValue::Kind::Text && values[i]->vt == VT_BSTR) {
        std::u16string_view given = BstrView(values[i]->bstrVal);
        if (columns[i].type == adDecimal || columns[i].type == adNumeric)
          asGiven = FormatsAs(b.text, columns[i].numericScale == 255 ? 0 : columns[i].numericScale, given);
        else asGiven = given == std::u16string_view(b.text);
      }
      if (!asGiven) stored.emplace_back(i, StoredValue(b, columns[i]));
    }
    return S_OK;
  }

 private:
  // SQLite keeps 15 significant digits of a decimal fraction; refuse what it would round.
  static bool FitsExactly(const ColumnInfo& c, const BoundValue& b, ProviderError& e) {
    // Only decimal and numeric columns holding text are limited; everything else passes.
    if ((c.type != adDecimal && c.type != adNumeric) || b.kind != BoundValue::Kind::Text) return true;
    bool whole = b.text.find(u'.') == std::u16string::npos;
    // A whole number may have up to 18 digits since Bind stores it as a 64-bit integer, which
    // holds any 18 digits; e.g. "123456789012345678" passes, "1234567890.12345678" (18 digits with
    // a point) is refused.
    if (b.significantDigits <= 15 || (whole && b.significantDigits <= 18)) return true;
    e.number = DB_E_DATAOVERFLOW;
    e.sqlState = kStateOutOfRange;
    e.nativeError = kNativeOutOfRange;
    e.description = u"Value " + QuoteValueForMessage(b.text) + u" for column " +
                    (c.tableName.empty() ? c.name : c.tableName + u"." + c.name) +
                    u" cannot be stored exactly: the embedded database keeps at most 15 significant digits.";
    return false;
  }

  int Bind(sqlite3_stmt* st, int parameter, const ColumnInfo& c, const BoundValue& b) {
    switch (b.kind) {
      case BoundValue::Kind::Null: return sqlite3_bind_null(st, parameter);
      case BoundValue::Kind::Integer: return sqlite3_bind_int64(st, parameter, b.integer);
      case BoundValue::Kind::Real: return sqlite3_bind_double(st, parameter, b.real);
      case BoundValue::Kind::Text: {
        // Only text without a point is tried as an integer; e.g. "-42" binds as -42, while "+42"
        // fails from_chars and stays text.
        if ((c.type == adDecimal || c.type == adNumeric) && b.text.find(u'.') == std::u16string::npos) {
          // A whole number is stored as an integer, as SQLite's numeric affinity would store it.
          char digits[32];
          std::size_t n = 0;
          for (char16_t ch : b.text) {
            // A non-ASCII character or more than 32 characters sets n to the buffer size, which
            // skips the integer attempt; an overflowing value fails from_chars and also stays
            // text.
            if (n == sizeof digits || ch > 0x7F) {
              n = sizeof digits;
              break;
            }
            digits[n++] = static_cast<char>(ch);
          }
          long long whole = 0;
          if (n < sizeof digits) {
            auto r = std::from_chars(digits, digits + n, whole);
            if (r.ec == std::errc() && r.ptr == digits + n) return sqlite3_bind_int64(st, parameter, whole);
          }
        }
        // The text stays in this rowset's buffer until the statement has run, so SQLite need not copy it.
        std::string& text = query_->texts[static_cast<std::size_t>(parameter - 1)];
        Utf16ToUtf8(b.text, text);
        return sqlite3_bind_text(st, parameter, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
      }
    }
    // Reached only for a kind the switch does not list.
    return SQLITE_MISUSE;
  }

  HRESULT InsertStatement(const ColumnFlags& key, sqlite3_stmt*& st, ProviderErrors& errors) {
    CachedQuery& q = *query_;
    // Records of a table mostly set the same columns as the one before.
    if (q.lastKey && *q.lastKey == key) {
      st = q.lastInsert;
      return S_OK;
    }
    if (auto it = q.inserts.find(key); it != q.inserts.end()) {
      q.lastKey = &it->first;
      q.lastInsert = st = it->second;
      return S_OK;
    }
    std::u16string sql = InsertStatementText(QuoteIdentifier(q.schema) + u"." + QuoteIdentifier(q.table), key,
                                             [&](std::size_t i) { return QuoteIdentifier(q.origins[i]); });
    std::string utf8 = Utf16ToUtf8(sql);
    // The statement is prepared persistent since it stays in q.inserts for later records.
    int rc = sqlite3_prepare_v3(db_->db, utf8.c_str(), static_cast<int>(utf8.size()), SQLITE_PREPARE_PERSISTENT, &st,
                                nullptr);
    if (rc != SQLITE_OK) {
      errors.push_back(SqliteError(db_->db, rc));
      // On failure the statement is finalized and st cleared so the caller gets no statement.
      sqlite3_finalize(st);
      st = nullptr;
      return errors.back().number;
    }
    ++g_insertsPrepared;
    auto added = q.inserts.emplace(key, st).first;
    q.lastKey = &added->first;
    q.lastInsert = st;
    return S_OK;
  }

  std::shared_ptr<Database> db_;
  std::shared_ptr<CachedQuery> query_;
  std::vector<std::vector<CComVariant>> rows_;
};

}  // namespace

// A NULL of any storage class reads as VT_NULL whatever the column type.
CComVariant ReadValue(sqlite3_stmt* st, int i, const ColumnInfo& c) {
  int type = sqlite3_column_type(st, i);
  if (type == SQLITE_NULL) {
    CComVariant v;
    v.vt = VT_NULL;
    return v;
  }
  // A value whose storage class doesn't suit the column type falls through to text, e.g. the text
  // abc in an integer column comes back as a string.
  switch (c.type) {
    case adDecimal:
    case adNumeric: {
      int scale = c.numericScale == 255 ? 0 : c.numericScale;
      if (type == SQLITE_INTEGER) {
        return CComVariant(FormatDecimal(AsciiToUtf16(std::to_string(sqlite3_column_int64(st, i))), scale));
      }
      if (type == SQLITE_FLOAT) {
        char buf[400];
        // A float is printed with exactly scale decimals, so 2.5 in a scale-2 column reads as
        // "2.50".
        std::snprintf(buf, sizeof buf, "%.*f", scale, sqlite3_column_double(st, i));
        return CComVariant(AsciiToUtf16(buf));
      }
      break;
    }
    case adSmallInt:
      if (type == SQLITE_INTEGER) {
        CComVariant v;
        v.vt = VT_I2;
        // sqlite3_column_int gives 32 bits, which are then narrowed to SHORT.
        v.iVal = static_cast<SHORT>(sqlite3_column_int(st, i));
        return v;
      }
      break;
    case adInteger:
      if (type == SQLITE_INTEGER) return CComVariant(static_cast<LONG>(sqlite3_column_int(st, i)));
      break;
    case adBigInt:
      if (type == SQLITE_INTEGER) {
        CComVariant v;
        v.vt = VT_I8;
        v.llVal = sqlite3_column_int64(st, i);
        return v;
      }
      break;
    case adSingle:
    case adDouble:
      // Integers in float columns are read as doubles.
      if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) return CComVariant(sqlite3_column_double(st, i));
      break;
    default: break;
  }
  // Anything else reads as text; sqlite3_column_text converts numbers to their text form.
  return CComVariant(FromUtf8(sqlite3_column_text(st, i)));
}

std::unique_ptr<Rowset> MakeRowset(std::shared_ptr<Database> db, std::shared_ptr<CachedQuery> query,
                                   std::vector<std::vector<CComVariant>> rows) {
  return std::make_unique<SqliteRowset>(std::move(db), std::move(query), std::move(rows));
}

}  // namespace detail

std::uint64_t InsertStatementsPrepared() { return g_insertsPrepared.load(); }

}  // namespace ado::sqlite
