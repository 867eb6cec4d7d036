// The interface between the ADO object model and the providers that reach a database.
//
// A connection string "Provider=IBMDA400;Data source=NAME;" is served by the provider that ProviderKindFor(NAME)
// names: "sqlite" for "sqlite:DIR" or an existing directory, "odbc" for anything else. A provider registers
// itself under its kind (RegisterProvider, usually from a static object in its own source file, which is compiled
// into the qado library), so a provider is added without touching the object model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ado/adoext.h"
#include "platform/ado/text.h"

namespace ado {

// The key=value pairs of a connection string. Keys compare case-insensitively.
struct ConnectionProperties {
  std::vector<std::pair<std::u16string, std::u16string>> pairs;  // in order, keys trimmed, as written

  // The value of a key (last one wins), or null.
  const std::u16string* Find(std::u16string_view key) const;
  std::u16string Get(std::u16string_view key) const {
    const std::u16string* v = Find(key);
    return v ? *v : std::u16string();
  }
};

// One key=value part of a connection string, as ScanConnectionString reads it.
struct ConnectionStringPart {
  std::u16string key;    // trimmed; may be empty
  std::u16string value;  // without its quotes, or trimmed when it has none
  bool quoted = false;
  std::size_t valueAt = 0;  // where the value begins in the text (its opening quote, if any)
};

// Reads "key=value;key=value" part by part, calling `visit` with each until it returns false. Values may be
// quoted with " or ' (a doubled quote stands for itself; anything after the closing quote up to the ';' is
// dropped); blanks around keys and unquoted values are dropped; parts without '=' are skipped.
void ScanConnectionString(std::u16string_view text, const std::function<bool(const ConnectionStringPart&)>& visit);

// The parts of a connection string with a key, in order.
ConnectionProperties ParseConnectionString(std::u16string_view text);

// What a provider is given to connect.
struct ConnectRequest {
  std::u16string connectionString;  // as given to Open
  ConnectionProperties properties;
  std::u16string dataSource;  // the "Data Source" value
  std::u16string userId;      // Open's argument, or "User ID" of the string
  std::u16string password;    // Open's argument, or "Password" of the string
};

// One column as the ADO Field reports it.
struct ColumnInfo {
  std::u16string name;
  DataTypeEnum type = adVarWChar;
  LONG definedSize = 0;      // characters for text types (0: no declared length)
  BYTE precision = 255;      // digits for numeric types, 255 otherwise
  BYTE numericScale = 255;   // fraction digits for DECIMAL/NUMERIC, 255 otherwise
  LONG attributes = 0;       // FieldAttributeEnum bits
  std::u16string typeText;   // the declared type, normalised ("CHAR(2)", "DECIMAL(5,2)"), for messages
  std::u16string tableName;  // base table the column comes from, for messages (may be empty)
};

// One flag per column (set: written). Bytes rather than vector<bool>: compared and copied per record written.
using ColumnFlags = std::vector<unsigned char>;

// Finds columns by name as Fields.Item does: ASCII letters in any case, the first of equal names.
class ColumnIndex {
 public:
  static std::shared_ptr<const ColumnIndex> Build(const std::vector<ColumnInfo>& columns);
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t Find(std::u16string_view name) const;

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t column = 0;  // column + 1, 0 for an empty slot
  };
  std::vector<std::u16string> names_;
  std::vector<Slot> slots_;  // open addressing; the hash spares comparing names that cannot match
};

// The result of a statement: its columns, its rows, and inserting rows into its base table.
class Rowset {
 public:
  virtual ~Rowset() = default;
  virtual const std::vector<ColumnInfo>& Columns() const = 0;
  // The index of Columns() by name. A provider that hands out the same columns again may keep one index for them.
  virtual std::shared_ptr<const ColumnIndex> NameIndex() const { return ColumnIndex::Build(Columns()); }
  // All rows of the result, one VARIANT per column (VT_NULL, VT_I4/VT_I2/VT_I8, VT_R8 or VT_BSTR).
  virtual std::vector<std::vector<CComVariant>> TakeRows() = 0;
  // Whether rows can be inserted (there is a base table with an updatable column).
  virtual bool CanInsert() const = 0;
  // Inserts one row; values[i] is null for a column that was not set. Outside a transaction it is committed before
  // this returns; inside one, with the transaction. A value the
  // column cannot hold is refused with one error per column; nothing is stored then. On success `stored`
  // lists, in column order, the values a later read shows otherwise than they were given (a converted value, or
  // VT_NULL for a value stored as NULL); a column set and not listed reads exactly as given (values[i]), which
  // saves copying it, and a column not set reads as NULL.
  using StoredValues = std::vector<std::pair<std::uint32_t, CComVariant>>;
  virtual HRESULT Insert(const std::vector<const VARIANT*>& values, StoredValues& stored, ProviderErrors& errors) = 0;
};

// An open connection to a data source.
class Session {
 public:
  virtual ~Session() = default;
  // Runs a statement. A statement that returns rows gives a rowset; others are executed and give none.
  virtual HRESULT OpenRowset(std::u16string_view command, std::unique_ptr<Rowset>& rowset, ProviderErrors& errors) = 0;
  // Runs one or more statements that return no rows.
  virtual HRESULT Execute(std::u16string_view command, LONG* recordsAffected, ProviderErrors& errors) = 0;

  // One transaction at a time. Between Begin and Commit, Rowset::Insert stores a row only for this transaction;
  // a row it refuses leaves the rows stored before it in the transaction. Rollback ends the transaction whatever
  // happens: a connection whose rollback fails is one the server drops, and with it the transaction. A session
  // that goes away with a transaction open rolls it back.
  virtual HRESULT BeginTransaction(ProviderErrors& errors) = 0;
  virtual HRESULT CommitTransaction(ProviderErrors& errors) = 0;
  virtual HRESULT RollbackTransaction(ProviderErrors& errors) = 0;
};

class Provider {
 public:
  virtual ~Provider() = default;
  virtual HRESULT Connect(const ConnectRequest& request, std::shared_ptr<Session>& session, ProviderErrors& errors) = 0;
};

// Registers a provider for a kind ("sqlite", "odbc"); the provider must live as long as the process.
void RegisterProvider(std::u16string_view kind, Provider* provider);
Provider* FindProvider(std::u16string_view kind);

// "sqlite" for "sqlite:DIR" or an existing directory; "odbc" for "odbc:..." and any other name.
std::u16string ProviderKindFor(std::u16string_view dataSource);

// "INSERT INTO TARGET (A, B) VALUES (?, ?)" for the columns whose flag is set, each named as `names` gives it
// (quoted as the provider needs); "INSERT INTO TARGET DEFAULT VALUES" when none is.
std::u16string InsertStatementText(std::u16string_view target, const ColumnFlags& columns,
                                   const std::function<std::u16string(std::size_t)>& names);

}  // namespace ado
