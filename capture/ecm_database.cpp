/*
 * Classifies server names, masks passwords in them for messages, and wraps one ADO connection for
 * statements and forward-only reads. EcmDatabase joins the thread's COM apartment when it is
 * built. Open creates and opens the connection, and Execute and Query run text commands on it,
 * reporting "not connected" before a successful Open. Every failure text comes from ErrorText,
 * which prefers the connection's own error list over the bare HRESULT.
 */
#include "capture/ecm_database.h"

#include <cctype>
#include <filesystem>

#include "capture/connector.h"
#include "platform/ado/adoext.h"
#include "platform/com/activation.h"
#include "platform/com/utf.h"
#include "platform/com/variant.h"

namespace capture {

namespace {

// Only the text is lowered, so the prefix must be written in lower case; a text shorter than the
// prefix never matches.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  std::size_t i = 0;
  for (; prefix[i]; ++i)
    if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

// Order decides: a "sqlite:" or "odbc:" prefix wins before the folder test, and an empty name or
// one that is no existing folder is taken as an IBM i host. The error_code overload keeps a
// failing folder test from throwing.
ServerKind ClassifyServer(const std::string& server) {
  if (StartsWithNoCase(server, "sqlite:")) return ServerKind::Embedded;
  if (StartsWithNoCase(server, "odbc:")) return ServerKind::Odbc;
  std::error_code ec;
  if (!server.empty() && std::filesystem::is_directory(server, ec)) return ServerKind::Embedded;
  return ServerKind::IbmI;
}

std::string EmbeddedFolder(const std::string& server) {
  // 7 is the length of "sqlite:", so "SQLite:/data" gives "/data"; a bare folder is returned
  // unchanged.
  return StartsWithNoCase(server, "sqlite:") ? server.substr(7) : server;
}

// For example, O'Brien becomes 'O''Brien'.
std::string SqlTextLiteral(std::string_view text) {
  std::string literal = "'";
  for (char c : text) literal += c == '\'' ? std::string("''") : std::string(1, c);
  return literal + "'";
}

std::string ServerForMessages(const std::string& server) {
  if (ClassifyServer(server) != ServerKind::Odbc) return server;
  // KEY=VALUE pairs; a password never reaches a message.
  std::string out, rest = server;
  // Each ';'-separated pair is kept as written unless its key, with leading blanks removed, starts
  // with pwd or password in any case; then only the key and =*** remain. For example,
  // odbc:DSN=x;PWD=secret gives odbc:DSN=x;PWD=***, and a trailing ';' is kept.
  std::size_t start = 0;
  while (start < rest.size()) {
    std::size_t end = rest.find(';', start);
    if (end == std::string::npos) end = rest.size();
    std::string pair = rest.substr(start, end - start);
    std::string key = pair.substr(0, pair.find('='));
    while (!key.empty() && key.front() == ' ') key.erase(0, 1);
    if (!StartsWithNoCase(key, "pwd") && !StartsWithNoCase(key, "password"))
      out += pair + (end < rest.size() ? ";" : "");
    else out += key.substr(0, key.find_last_not_of(' ') + 1) + "=***" + (end < rest.size() ? ";" : "");
    start = end + 1;
  }
  return out;
}

// apartment_ keeps the CoInitializeEx result so that the destructor balances it only when joining
// succeeded; a thread already in another apartment model fails here and is left as it was.
EcmDatabase::EcmDatabase() : apartment_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}

EcmDatabase::~EcmDatabase() {
  // The connection is released before the apartment is left.
  Close();
  if (SUCCEEDED(apartment_)) CoUninitialize();
}

std::string EcmDatabase::ErrorText(HRESULT hr) const {
  std::string text;
  CComPtr<Errors> errors;
  LONG count = 0;
  // Each entry of the connection's error list becomes its description, plus its SQL state when
  // there is one, and the entries are joined by "; ".
  if (connection_ && SUCCEEDED(connection_->get_Errors(&errors)) && errors && SUCCEEDED(errors->get_Count(&count))) {
    for (LONG i = 0; i < count; ++i) {
      CComPtr<Error> error;
      if (FAILED(errors->get_Item(CComVariant(i), &error)) || !error) continue;
      CComBSTR description, state;
      error->get_Description(&description);
      error->get_SQLState(&state);
      std::string line = Trimmed(Utf16ToUtf8(description.View()));
      if (!state.IsEmpty()) line += " (SQL state " + Utf16ToUtf8(state.View()) + ")";
      text += (text.empty() ? "" : "; ") + line;
    }
  }
  if (!text.empty()) return text;
  // With no connection or an empty error list, ADO's text for the code is used, and failing that
  // the plain HRESULT text.
  std::u16string ado = ado::AdoErrorText(hr);
  return ado.empty() ? HResultText(hr) : Utf16ToUtf8(ado);
}

bool EcmDatabase::Open(const std::string& server, const std::string& user, const std::string& password,
                       std::string* error) {
  // Opening again first drops any earlier connection.
  Close();
  HRESULT hr = CoCreateInstance(CLSID_Connection, nullptr, CLSCTX_INPROC_SERVER, IID__Connection,
                                reinterpret_cast<void**>(&connection_));
  if (FAILED(hr) || !connection_) {
    connection_.Release();
    if (error) *error = "ADO is not available: " + HResultText(FAILED(hr) ? hr : E_POINTER);
    return false;
  }
  // The server text goes into the data source verbatim, with the same provider for every server
  // kind.
  const std::u16string connectionString = u"Provider=IBMDA400;Data source=" + Utf8ToUtf16(server) + u";";
  hr = connection_->Open(CComBSTR(connectionString), CComBSTR(Utf8ToUtf16(user)), CComBSTR(Utf8ToUtf16(password)),
                         adConnectUnspecified);
  if (FAILED(hr)) {
    // ErrorText reads the connection's error list, so it has to run before the connection is
    // released.
    if (error) *error = ErrorText(hr);
    connection_.Release();
    return false;
  }
  return true;
}

void EcmDatabase::Close() {
  if (!connection_) return;
  LONG state = adStateClosed;
  // Only an open connection is closed; one whose Open failed is just released.
  if (SUCCEEDED(connection_->get_State(&state)) && state == adStateOpen) connection_->Close();
  connection_.Release();
}

bool EcmDatabase::Execute(const std::string& sql, std::string* error) {
  if (!connection_) {
    if (error) *error = "not connected";
    return false;
  }
  HRESULT hr = connection_->Execute(CComBSTR(Utf8ToUtf16(sql)), nullptr, adCmdText | adExecuteNoRecords, nullptr);
  if (FAILED(hr)) {
    if (error) *error = ErrorText(hr);
    return false;
  }
  return true;
}

bool EcmDatabase::Query(const std::string& sql, std::vector<FieldInfo>* fields,
                        const std::function<bool(const FieldValues&)>& row, std::string* error) {
  if (!connection_) {
    if (error) *error = "not connected";
    return false;
  }
  CComPtr<_Recordset> recordset;
  HRESULT hr = CoCreateInstance(CLSID_Recordset, nullptr, CLSCTX_INPROC_SERVER, IID__Recordset,
                                reinterpret_cast<void**>(&recordset));
  if (FAILED(hr) || !recordset) {
    if (error) *error = "ADO is not available: " + HResultText(FAILED(hr) ? hr : E_POINTER);
    return false;
  }
  auto fail = [&](HRESULT failure) {
    if (error) *error = ErrorText(failure);
    return false;
  };
  hr = recordset->Open(CComVariant(Utf8ToUtf16(sql)), CComVariant(static_cast<IDispatch*>(connection_.get())),
                       adOpenForwardOnly, adLockReadOnly, adCmdText);
  if (FAILED(hr)) return fail(hr);
  CComPtr<Fields> columns;
  LONG count = 0;
  if (FAILED(hr = recordset->get_Fields(&columns)) || !columns || FAILED(hr = columns->get_Count(&count))) {
    recordset->Close();
    return fail(FAILED(hr) ? hr : E_POINTER);
  }
  // The Field objects are fetched once and read again for each row, because an ADO field shows the
  // current record.
  std::vector<CComPtr<Field>> items(static_cast<std::size_t>(count));
  std::vector<bool> fixedText(items.size());
  if (fields) fields->clear();
  for (LONG i = 0; i < count; ++i) {
    if (FAILED(hr = columns->get_Item(CComVariant(i), &items[i])) || !items[i]) {
      recordset->Close();
      return fail(FAILED(hr) ? hr : E_POINTER);
    }
    FieldInfo info;
    CComBSTR name;
    items[i]->get_Name(&name);
    info.name = Utf16ToUtf8(name.View());
    items[i]->get_Type(&info.type);
    items[i]->get_DefinedSize(&info.definedSize);
    BYTE precision = 0, scale = 0;
    items[i]->get_Precision(&precision);
    items[i]->get_NumericScale(&scale);
    info.precision = precision;
    info.scale = scale;
    // Only adChar and adWChar columns are marked for trimming; other text keeps its trailing
    // blanks.
    fixedText[i] = info.type == adChar || info.type == adWChar;
    if (fields) fields->push_back(std::move(info));
  }
  bool more = true;
  while (more) {
    VARIANT_BOOL eof = VARIANT_TRUE;
    if (FAILED(hr = recordset->get_EOF(&eof))) {
      recordset->Close();
      return fail(hr);
    }
    if (eof) break;
    FieldValues values(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      CComVariant value;
      if (FAILED(hr = items[i]->get_Value(&value))) {
        recordset->Close();
        return fail(hr);
      }
      // A NULL or empty value leaves its slot as nullopt.
      if (value.vt == VT_NULL || value.vt == VT_EMPTY) continue;
      std::string text = Utf16ToUtf8(VariantToString(value));
      // CHAR columns are padded to their length; the blanks are not data.
      if (fixedText[i]) text.erase(text.find_last_not_of(' ') + 1);
      values[i] = std::move(text);
    }
    // A false return stops the loop before MoveNext, so the remaining rows are never fetched, and
    // the method still returns true.
    more = row(values);
    if (more && FAILED(hr = recordset->MoveNext())) {
      recordset->Close();
      return fail(hr);
    }
  }
  recordset->Close();
  return true;
}

}  // namespace capture
