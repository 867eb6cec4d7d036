// Shared between the objects of the ADO object model; not for users of ADO.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/ado/adoext.h"
#include "platform/ado/provider.h"

namespace ado::detail {

struct RecordsetCore;

// What a recordset needs of the connection it is opened on.
struct IConnectionInternal : IUnknown {
  static constexpr IID iid = MakeGuid("{6F1D2C40-8B7E-4F51-9A63-2E0C5B7A1D10}");
  using base_interface = IUnknown;
  virtual std::shared_ptr<Session> ActiveSession() = 0;  // null while closed
  virtual void ReportErrors(const ProviderErrors& errors) = 0;
  // Recordsets open on the connection are closed with it.
  virtual void Track(const std::shared_ptr<RecordsetCore>& core) = 0;
};

// Our connection behind a _Connection or IDispatch pointer, looking through wrappers; null if there is none.
CComPtr<IConnectionInternal> ConnectionInternalOf(IUnknown* p);

// A new, empty Errors collection.
CComPtr<Errors> MakeErrorsCollection();
// A connection string opened on a new connection, for Recordset.Open given a connection string.
HRESULT OpenImplicitConnection(BSTR connectionString, CComPtr<_Connection>& connection);

// A record of a recordset: the columns that hold a value, in column order; a column not listed is NULL. Records
// are kept this way so that a wide table's record costs what its values take.
struct StoredRow {
  std::vector<std::pair<std::uint32_t, CComVariant>> cells;
  const VARIANT* Find(std::size_t column) const;  // null: NULL
};

// State of a recordset, shared with its Fields and Field objects.
struct RecordsetCore {
  // Properties.
  std::u16string source;
  CComPtr<_Connection> activeConnection;
  CursorTypeEnum cursorType = adOpenForwardOnly;
  LockTypeEnum lockType = adLockReadOnly;
  CursorLocationEnum cursorLocation = adUseServer;
  LONG cacheSize = 1;
  MarshalOptionsEnum marshalOptions = adMarshalAll;

  // While open.
  bool open = false;
  unsigned generation = 0;  // counts opens, so a Field of an earlier open is recognised as stale
  CComPtr<IConnectionInternal> connection;
  std::shared_ptr<Session> session;
  std::unique_ptr<Rowset> rowset;
  std::span<const ColumnInfo> columns;       // the rowset's own, valid while it is held
  std::shared_ptr<const ColumnIndex> index;  // columns by name
  std::vector<StoredRow> rows;
  std::size_t current = 0;  // index into rows; rows.size() at EOF
  bool bof = true, eof = true;

  // A pending new record (AddNew until Update or CancelUpdate). A value of `pending` counts only while its flag in
  // `pendingSet` is on; values left from an earlier record keep their storage for the next one.
  EditModeEnum editMode = adEditNone;
  std::vector<CComVariant> pending;
  ColumnFlags pendingSet;
  std::size_t savedCurrent = 0;
  bool savedBof = true, savedEof = true;
  // Working storage of Update, kept from record to record.
  std::vector<const VARIANT*> insertValues;
  Rowset::StoredValues insertStored;

  // No value set: the pending record of AddNew, or none.
  void ResetPending() {
    if (pending.size() != columns.size()) {
      pending.clear();
      pending.resize(columns.size());
      pendingSet.assign(columns.size(), false);
    } else {
      std::fill(pendingSet.begin(), pendingSet.end(), false);
    }
  }

  // Closes without asking (the connection closes, the object goes away); a pending record is dropped.
  void ForceClose();
  void ReportErrors(const ProviderErrors& errors) {
    if (connection && !errors.empty()) connection->ReportErrors(errors);
  }
};

}  // namespace ado::detail
