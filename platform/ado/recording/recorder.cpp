/*
 * Wraps ADO Connection and Recordset objects, and the Fields, Field, Errors and Error objects
 * reached from them, in recording wrappers that log their method calls and either forward each one
 * to the wrapped object or fail it by rule. Every wrapper method builds a key and a log line and
 * hands a lambda for the real call to Record. Record asks the shared State whether a rule fires;
 * if one does, it places provider errors on the relevant connection and returns the rule's
 * HRESULT, otherwise it runs the lambda and stores the outcome. All wrappers made under one
 * AdoRecorder share its State through a shared_ptr, and State's mutex guards both the log and the
 * rules. Install registers class factories that wrap each new Connection or Recordset; objects
 * handed out by a wrapper are wrapped in turn, and connections passed in are unwrapped before they
 * reach the real objects.
 */
#include "platform/ado/recording/recorder.h"

#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/com/activation.h"
#include "platform/com/utf.h"

namespace ado {

// Shared by the recorder and every wrapper; it outlives the AdoRecorder while any handed-out
// wrapper still holds it.
struct AdoRecorder::State {
  // One failure rule. Rules are tried in the order they were added, and the first one that fires
  // decides the HRESULT and the errors.
  struct Rule {
    bool byIndex = false;
    std::size_t n = 0;  // byIndex: the call number; else k (0: every match)
    std::string pattern;
    // Number of logged calls this pattern rule has matched so far, counted even when another rule
    // failed the call; ClearCalls resets it.
    std::size_t seen = 0;
    // What the failed call returns instead of reaching the real object.
    HRESULT hr = E_FAIL;
    // Placed into the connection's Errors collection when the rule fires; when empty, the
    // collection is left alone.
    ProviderErrors errors;
  };

  // Mutable so the const accessors such as Calls and CallCount can lock it.
  mutable std::mutex mutex;
  std::vector<RecordedCall> calls;
  std::vector<Rule> rules;

  // Logs a call; gives the rule that fails it, if any.
  std::optional<Rule> Begin(const std::string& key, std::string line, std::size_t& index) {
    // Logging and rule matching run under one lock, so each call gets a distinct number and
    // pattern counts are neither skipped nor repeated across threads; the lock is released before
    // the real call runs.
    std::lock_guard lock(mutex);
    calls.push_back({std::move(line), key, S_OK, false});
    index = calls.size() - 1;
    // 1-based call number: the third call logged since Install or ClearCalls is 3, which is the
    // value a FailCall(3, ...) rule compares against.
    std::size_t number = calls.size();
    std::optional<Rule> fired;
    // Every rule is visited even after one has fired, so all matching pattern rules advance their
    // counts on this call.
    for (auto& r : rules) {
      bool fires = false;
      if (r.byIndex) {
        fires = r.n == number;
      } else if (RecorderPatternMatches(r.pattern, key, calls[index].line)) {
        ++r.seen;
        // With k = 0 the rule fires on each match; with k = 2 it fires only when seen reaches 2,
        // so a third match passes through.
        fires = r.n == 0 || r.n == r.seen;
      }
      // Only the earliest rule in insertion order that fires is returned, as a copy.
      if (fires && !fired) fired = r;
    }
    if (fired) calls[index].injected = true;
    return fired;
  }
  void End(std::size_t index, HRESULT hr) {
    std::lock_guard lock(mutex);
    // The bound check covers ClearCalls emptying the log while the call was running.
    if (index < calls.size()) calls[index].hr = hr;
  }
};

namespace {

using State = AdoRecorder::State;
using StatePtr = std::shared_ptr<State>;
using ConnectionOf = std::function<CComPtr<_Connection>()>;

// --- argument text -----------------------------------------------------------------------------------------

std::string Quote(std::u16string_view text) {
  // Escapes are applied to the UTF-8 bytes. Multi-byte sequences pass through unchanged, because
  // none of their bytes equal the escaped ASCII characters; a tab inside the text is written as
  // backslash and t.
  std::string out = "\"";
  for (char c : Utf16ToUtf8(text)) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  return out + "\"";
}
std::string Quote(BSTR b) { return Quote(BstrView(b)); }

// Uppercase hex without padding, so 255 gives 0xFF; used for HRESULTs, SCODEs and Supports
// options.
std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", v);
  return buf;
}

std::string Num(long long v) { return std::to_string(v); }

// Tells whether the object answers for _Connection; the interface obtained goes into a CComPtr
// that releases it again.
bool IsConnectionObject(IUnknown* p) {
  if (!p) return false;
  CComPtr<_Connection> c;
  return SUCCEEDED(p->QueryInterface(_Connection::iid, reinterpret_cast<void**>(&c)));
}

std::string DispatchText(IDispatch* p) {
  if (!p) return "<nothing>";
  return IsConnectionObject(p) ? "<Connection>" : "<IDispatch>";
}

// Writes a VARIANT argument for a log line. VT_I4 is the only integer type written bare; other
// integer widths get a cast-style prefix, so a VT_I2 of 5 reads (short)5 and stays distinct from a
// VT_I4 of 5.
std::string VariantText(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY: return "<empty>";
    case VT_NULL: return "<null>";
    case VT_BSTR: return Quote(v.bstrVal);
    case VT_I4: return Num(v.lVal);
    case VT_I2: return "(short)" + Num(v.iVal);
    case VT_INT: return "(int)" + Num(v.intVal);
    case VT_I8: return "(long long)" + Num(v.llVal);
    case VT_UI1: return "(byte)" + Num(v.bVal);
    case VT_BOOL: return v.boolVal ? "true" : "false";
    case VT_R8: {
      char buf[64];
      // %.17g keeps enough digits for the value to round-trip; 1.5 gives (double)1.5.
      std::snprintf(buf, sizeof buf, "(double)%.17g", v.dblVal);
      return buf;
    }
    case VT_ERROR:
      // Omitted optional arguments arrive as VT_ERROR carrying DISP_E_PARAMNOTFOUND.
      if (v.scode == DISP_E_PARAMNOTFOUND) return "<missing>";
      return "<error " + Hex(static_cast<std::uint32_t>(v.scode)) + ">";
    case VT_DISPATCH: return DispatchText(v.pdispVal);
    case VT_UNKNOWN:
      if (!v.punkVal) return "<nothing>";
      return IsConnectionObject(v.punkVal) ? "<Connection>" : "<IUnknown>";
    // Any other type tag, including by-reference and array variants whose tag carries flag bits,
    // is written as its number.
    default: return "<vt " + Num(v.vt) + ">";
  }
}

// --- error placement and the recording core ----------------------------------------------------------------

void PlaceErrors(const ConnectionOf& connectionOf, const ProviderErrors& errors) {
  // Does nothing when the rule carries no errors or the call has no connection to report on;
  // CoCreateInstance passes an empty ConnectionOf. The connection is fetched only after a rule has
  // fired. For the Connection, Errors and Error wrappers it is the unwrapped connection they hold,
  // so fetching its Errors here adds no log line. If the collection does not expose
  // IProviderErrorSink, the errors are dropped.
  if (errors.empty() || !connectionOf) return;
  CComPtr<_Connection> connection = connectionOf();
  if (!connection) return;
  CComPtr<Errors> collection;
  if (FAILED(connection->get_Errors(&collection)) || !collection) return;
  CComPtr<IProviderErrorSink> sink;
  if (SUCCEEDED(collection.QueryInterface(&sink))) sink->ReplaceErrors(errors);
}

// Core of every recorded method. It logs the call through Begin, then either returns a firing
// rule's HRESULT without running call, or runs call and stores its HRESULT with End. When a rule
// fires, out pointers stay as the caller left them, which is why object-returning methods clear
// theirs with ClearOut before calling here.
template <class F>
HRESULT Record(const StatePtr& st, const char* key, std::string line, const ConnectionOf& connectionOf, F&& call) {
  std::size_t index = 0;
  if (auto rule = st->Begin(key, std::move(line), index)) {
    PlaceErrors(connectionOf, rule->errors);
    st->End(index, rule->hr);
    return rule->hr;
  }
  HRESULT hr = call();
  st->End(index, hr);
  return hr;
}

// The object behind a recording wrapper, or the object itself.
IUnknown* Unwrap(IUnknown* p) {
  CComPtr<IAdoWrapper> wrapper;
  // The inner pointer is borrowed, not AddRef'd: it stays valid only while the wrapper p keeps its
  // real object.
  if (p && SUCCEEDED(p->QueryInterface(IAdoWrapper::iid, reinterpret_cast<void**>(&wrapper)))) return wrapper->Inner();
  return p;
}

// Gives the connection a real recordset reports, or null when it has none or reports a non-object
// value such as a connection string.
CComPtr<_Connection> ActiveConnectionOf(_Recordset* real) {
  CComVariant v;
  CComPtr<_Connection> c;
  if (real && SUCCEEDED(real->get_ActiveConnection(&v)) && v.vt == VT_DISPATCH && v.pdispVal)
    v.pdispVal->QueryInterface(_Connection::iid, reinterpret_cast<void**>(&c));
  return c;
}

// Nulls an out pointer up front, so a failed call, real or injected, leaves no stale value behind.
template <class T>
void ClearOut(T** out) {
  if (out) *out = nullptr;
}

// Declared ahead because Connection.Execute hands out recordsets and
// Recordset.get_ActiveConnection hands out connections.
CComPtr<_Connection> WrapConnection(const StatePtr& st, _Connection* real);
CComPtr<_Recordset> WrapRecordset(const StatePtr& st, _Recordset* real);

// --- Error / Errors ------------------------------------------------------------------------------------------

class RecError : public ComObject<NoDispatch<Error>, IAdoWrapper> {
 public:
  // Holds the connection whose Errors collection the error came from, so a failure injected into
  // an Error method places its errors there.
  RecError(StatePtr st, CComPtr<Error> real, CComPtr<_Connection> connection)
      : st_(std::move(st)), real_(std::move(real)), connection_(std::move(connection)) {}
  IUnknown* Inner() override { return real_.get(); }

  HRESULT get_Number(LONG* v) override {
    return Do("Error.get_Number", [&] { return real_->get_Number(v); });
  }
  HRESULT get_Source(BSTR* v) override {
    return Do("Error.get_Source", [&] { return real_->get_Source(v); });
  }
  HRESULT get_Description(BSTR* v) override {
    return Do("Error.get_Description", [&] { return real_->get_Description(v); });
  }
  HRESULT get_SQLState(BSTR* v) override {
    return Do("Error.get_SQLState", [&] { return real_->get_SQLState(v); });
  }
  HRESULT get_NativeError(LONG* v) override {
    return Do("Error.get_NativeError", [&] { return real_->get_NativeError(v); });
  }

 private:
  // The key doubles as the stem of the log line because Error methods take no arguments, giving
  // lines such as Error.get_Description().
  template <class F>
  HRESULT Do(const char* key, F&& f) {
    return Record(
        st_, key, std::string(key) + "()", [c = connection_] { return c; }, f);
  }
  StatePtr st_;
  CComPtr<Error> real_;
  CComPtr<_Connection> connection_;
};

// Also exposes IProviderErrorSink by forwarding to the real collection's sink, so provider code
// handed this wrapper can still fill the collection.
class RecErrors : public ComObject<NoDispatch<Errors>, IAdoWrapper, IProviderErrorSink> {
 public:
  RecErrors(StatePtr st, CComPtr<Errors> real, CComPtr<_Connection> connection)
      : st_(std::move(st)), real_(std::move(real)), connection_(std::move(connection)) {}
  IUnknown* Inner() override { return real_.get(); }
  // Filling the collection is the provider's business, not an ADO call: passed on unrecorded.
  void ReplaceErrors(const ProviderErrors& errors) override {
    // When the real collection has no sink, the errors are dropped.
    if (CComPtr<IProviderErrorSink> sink = Sink()) sink->ReplaceErrors(errors);
  }
  void AppendError(const ProviderError& error) override {
    if (CComPtr<IProviderErrorSink> sink = Sink()) sink->AppendError(error);
  }

  HRESULT get_Count(LONG* count) override {
    return Record(st_, "Errors.get_Count", "Errors.get_Count()", Conn(), [&] { return real_->get_Count(count); });
  }
  HRESULT get_Item(VARIANT index, Error** item) override {
    ClearOut(item);
    return Record(st_, "Errors.get_Item", "Errors.get_Item(" + VariantText(index) + ")", Conn(), [&] {
      CComPtr<Error> e;
      HRESULT hr = real_->get_Item(index, &e);
      // Each returned Error is a fresh wrapper tied to the same connection, so failures injected
      // into it report through that connection.
      if (SUCCEEDED(hr) && e && item) *item = MakeComObject<RecError>(st_, e, connection_).Detach();
      return hr;
    });
  }
  HRESULT Refresh() override {
    return Record(st_, "Errors.Refresh", "Errors.Refresh()", Conn(), [&] { return real_->Refresh(); });
  }
  HRESULT Clear() override {
    return Record(st_, "Errors.Clear", "Errors.Clear()", Conn(), [&] { return real_->Clear(); });
  }

 private:
  // The captured connection is returned as it is on every call and never queried again.
  ConnectionOf Conn() const {
    return [c = connection_] { return c; };
  }
  CComPtr<IProviderErrorSink> Sink() const {
    CComPtr<IProviderErrorSink> sink;
    real_.QueryInterface(&sink);
    return sink;
  }
  StatePtr st_;
  CComPtr<Errors> real_;
  CComPtr<_Connection> connection_;
};

// --- Field / Fields ------------------------------------------------------------------------------------------

class RecField : public ComObject<NoDispatch<Field>, IAdoWrapper> {
 public:
  // The column name is read once here, without logging, to build the Field[NAME]. prefix; a failed
  // read gives Field[?].
  RecField(StatePtr st, CComPtr<Field> real, CComPtr<_Recordset> owner)
      : st_(std::move(st)), real_(std::move(real)), owner_(std::move(owner)) {
    CComBSTR name;
    prefix_ = "Field[" + (SUCCEEDED(real_->get_Name(&name)) ? Utf16ToUtf8(name.View()) : std::string("?")) + "].";
  }
  IUnknown* Inner() override { return real_.get(); }

  HRESULT get_Name(BSTR* v) override {
    return Do("get_Name", "", [&] { return real_->get_Name(v); });
  }
  HRESULT get_Type(DataTypeEnum* v) override {
    return Do("get_Type", "", [&] { return real_->get_Type(v); });
  }
  HRESULT get_DefinedSize(LONG* v) override {
    return Do("get_DefinedSize", "", [&] { return real_->get_DefinedSize(v); });
  }
  HRESULT get_Precision(BYTE* v) override {
    return Do("get_Precision", "", [&] { return real_->get_Precision(v); });
  }
  HRESULT get_NumericScale(BYTE* v) override {
    return Do("get_NumericScale", "", [&] { return real_->get_NumericScale(v); });
  }
  HRESULT get_Attributes(LONG* v) override {
    return Do("get_Attributes", "", [&] { return real_->get_Attributes(v); });
  }
  HRESULT get_Value(VARIANT* v) override {
    return Do("get_Value", "", [&] { return real_->get_Value(v); });
  }
  HRESULT put_Value(VARIANT v) override {
    return Do("put_Value", VariantText(v), [&] { return real_->put_Value(v); });
  }

 private:
  template <class F>
  HRESULT Do(const char* method, const std::string& args, F&& f) {
    // The key leaves out the column name, so FailWhen("Field.put_Value", ...) matches every
    // column, while a wildcard pattern over the line can target one column.
    std::string key = std::string("Field.") + method;
    // Errors go to whatever connection the owning recordset has at the moment a rule fires.
    return Record(
        st_, key.c_str(), prefix_ + method + "(" + args + ")", [o = owner_] { return ActiveConnectionOf(o); }, f);
  }
  StatePtr st_;
  CComPtr<Field> real_;
  CComPtr<_Recordset> owner_;
  std::string prefix_;
};

// owner_ is the real recordset, passed on to each Field so that field failures report through its
// active connection.
class RecFields : public ComObject<NoDispatch<Fields>, IAdoWrapper> {
 public:
  RecFields(StatePtr st, CComPtr<Fields> real, CComPtr<_Recordset> owner)
      : st_(std::move(st)), real_(std::move(real)), owner_(std::move(owner)) {}
  IUnknown* Inner() override { return real_.get(); }

  HRESULT get_Count(LONG* count) override {
    return Record(st_, "Fields.get_Count", "Fields.get_Count()", Conn(), [&] { return real_->get_Count(count); });
  }
  HRESULT get_Item(VARIANT index, Field** item) override {
    ClearOut(item);
    return Record(st_, "Fields.get_Item", "Fields.get_Item(" + VariantText(index) + ")", Conn(), [&] {
      CComPtr<Field> f;
      HRESULT hr = real_->get_Item(index, &f);
      // A new RecField is made for each lookup, so the column name is read again every time.
      if (SUCCEEDED(hr) && f && item) *item = MakeComObject<RecField>(st_, f, owner_).Detach();
      return hr;
    });
  }
  HRESULT Refresh() override {
    return Record(st_, "Fields.Refresh", "Fields.Refresh()", Conn(), [&] { return real_->Refresh(); });
  }

 private:
  ConnectionOf Conn() const {
    return [o = owner_] { return ActiveConnectionOf(o); };
  }
  StatePtr st_;
  CComPtr<Fields> real_;
  CComPtr<_Recordset> owner_;
};

// --- Connection ----------------------------------------------------------------------------------------------

class RecConnection : public ComObject<NoDispatch<_Connection>, IAdoWrapper> {
 public:
  // Failures injected into any of its methods place errors in the real connection's own Errors
  // collection.
  RecConnection(StatePtr st, CComPtr<_Connection> real) : st_(std::move(st)), real_(std::move(real)) {}
  IUnknown* Inner() override { return real_.get(); }

  HRESULT get_ConnectionString(BSTR* v) override {
    return Do("get_ConnectionString", "", [&] { return real_->get_ConnectionString(v); });
  }
  HRESULT put_ConnectionString(BSTR v) override {
    return Do("put_ConnectionString", Quote(v), [&] { return real_->put_ConnectionString(v); });
  }
  HRESULT get_CursorLocation(CursorLocationEnum* v) override {
    return Do("get_CursorLocation", "", [&] { return real_->get_CursorLocation(v); });
  }
  HRESULT put_CursorLocation(CursorLocationEnum v) override {
    return Do("put_CursorLocation", Num(v), [&] { return real_->put_CursorLocation(v); });
  }
  HRESULT get_State(LONG* v) override {
    return Do("get_State", "", [&] { return real_->get_State(v); });
  }
  HRESULT get_Errors(Errors** errors) override {
    ClearOut(errors);
    return Do("get_Errors", "", [&] {
      CComPtr<Errors> e;
      HRESULT hr = real_->get_Errors(&e);
      // The Errors wrapper is given the real connection rather than this wrapper, so placing
      // errors into it later talks to the real connection and is not logged.
      if (SUCCEEDED(hr) && e && errors) *errors = MakeComObject<RecErrors>(st_, e, real_).Detach();
      return hr;
    });
  }
  HRESULT Open(BSTR cs, BSTR user, BSTR password, LONG options) override {
    // Credentials are written into the log line verbatim, the password included.
    return Do("Open", Quote(cs) + ", " + Quote(user) + ", " + Quote(password) + ", " + Num(options),
              [&] { return real_->Open(cs, user, password, options); });
  }
  HRESULT Close() override {
    return Do("Close", "", [&] { return real_->Close(); });
  }
  HRESULT BeginTrans(LONG* level) override {
    return Do("BeginTrans", "", [&] { return real_->BeginTrans(level); });
  }
  HRESULT CommitTrans() override {
    return Do("CommitTrans", "", [&] { return real_->CommitTrans(); });
  }
  HRESULT RollbackTrans() override {
    return Do("RollbackTrans", "", [&] { return real_->RollbackTrans(); });
  }
  HRESULT Execute(BSTR command, VARIANT* affected, LONG options, _Recordset** result) override {
    ClearOut(result);
    return Do("Execute", Quote(command) + ", " + Num(options), [&] {
      CComPtr<_Recordset> r;
      // A recordset is requested only when the caller asked for one; the rows-affected count is an
      // out parameter and is not logged.
      HRESULT hr = real_->Execute(command, affected, options, result ? &r : nullptr);
      if (SUCCEEDED(hr) && r && result) *result = WrapRecordset(st_, r).Detach();
      return hr;
    });
  }

 private:
  template <class F>
  HRESULT Do(const char* method, const std::string& args, F&& f) {
    std::string key = std::string("Connection.") + method;
    return Record(
        st_, key.c_str(), key + "(" + args + ")", [c = real_] { return c; }, f);
  }
  StatePtr st_;
  CComPtr<_Connection> real_;
};

// --- Recordset -----------------------------------------------------------------------------------------------

class RecRecordset : public ComObject<NoDispatch<_Recordset>, IAdoWrapper> {
 public:
  // Its connection for error placement is asked of the real recordset at the moment a rule fires.
  RecRecordset(StatePtr st, CComPtr<_Recordset> real) : st_(std::move(st)), real_(std::move(real)) {}
  IUnknown* Inner() override { return real_.get(); }

  HRESULT get_Source(VARIANT* v) override {
    return Do("get_Source", "", [&] { return real_->get_Source(v); });
  }
  HRESULT put_Source(BSTR v) override {
    return Do("put_Source", Quote(v), [&] { return real_->put_Source(v); });
  }
  HRESULT get_ActiveConnection(VARIANT* v) override {
    return Do("get_ActiveConnection", "", [&] {
      CComVariant real;
      HRESULT hr = real_->get_ActiveConnection(&real);
      if (SUCCEEDED(hr) && v) {
        CComPtr<_Connection> c;
        // Only a connection object is wrapped; other values, such as an empty VARIANT or a
        // connection string, reach the caller unchanged.
        if (real.vt == VT_DISPATCH && real.pdispVal)
          real.pdispVal->QueryInterface(_Connection::iid, reinterpret_cast<void**>(&c));
        if (c) {
          // A new wrapper is made on each call, so two reads of the property give different
          // objects over the same real connection.
          CComVariant wrapped(static_cast<IDispatch*>(WrapConnection(st_, c).get()));
          wrapped.Detach(v);
        } else {
          real.Detach(v);
        }
      }
      return hr;
    });
  }
  HRESULT putref_ActiveConnection(IDispatch* c) override {
    return Do("putref_ActiveConnection", DispatchText(c), [&] {
      CComPtr<IDispatch> inner;
      // The real recordset receives the connection behind a wrapper rather than the wrapper
      // itself; a null argument stays null.
      if (IUnknown* u = Unwrap(c)) u->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&inner));
      return real_->putref_ActiveConnection(c ? inner.get() : nullptr);
    });
  }
  HRESULT get_CursorType(CursorTypeEnum* v) override {
    return Do("get_CursorType", "", [&] { return real_->get_CursorType(v); });
  }
  HRESULT put_CursorType(CursorTypeEnum v) override {
    return Do("put_CursorType", Num(v), [&] { return real_->put_CursorType(v); });
  }
  HRESULT get_CursorLocation(CursorLocationEnum* v) override {
    return Do("get_CursorLocation", "", [&] { return real_->get_CursorLocation(v); });
  }
  HRESULT put_CursorLocation(CursorLocationEnum v) override {
    return Do("put_CursorLocation", Num(v), [&] { return real_->put_CursorLocation(v); });
  }
  HRESULT get_LockType(LockTypeEnum* v) override {
    return Do("get_LockType", "", [&] { return real_->get_LockType(v); });
  }
  HRESULT put_LockType(LockTypeEnum v) override {
    return Do("put_LockType", Num(v), [&] { return real_->put_LockType(v); });
  }
  HRESULT get_CacheSize(LONG* v) override {
    return Do("get_CacheSize", "", [&] { return real_->get_CacheSize(v); });
  }
  HRESULT put_CacheSize(LONG v) override {
    return Do("put_CacheSize", Num(v), [&] { return real_->put_CacheSize(v); });
  }
  HRESULT get_MarshalOptions(MarshalOptionsEnum* v) override {
    return Do("get_MarshalOptions", "", [&] { return real_->get_MarshalOptions(v); });
  }
  HRESULT put_MarshalOptions(MarshalOptionsEnum v) override {
    return Do("put_MarshalOptions", Num(v), [&] { return real_->put_MarshalOptions(v); });
  }
  HRESULT get_State(LONG* v) override {
    return Do("get_State", "", [&] { return real_->get_State(v); });
  }
  HRESULT get_EditMode(EditModeEnum* v) override {
    return Do("get_EditMode", "", [&] { return real_->get_EditMode(v); });
  }
  HRESULT get_BOF(VARIANT_BOOL* v) override {
    return Do("get_BOF", "", [&] { return real_->get_BOF(v); });
  }
  HRESULT get_EOF(VARIANT_BOOL* v) override {
    return Do("get_EOF", "", [&] { return real_->get_EOF(v); });
  }
  HRESULT get_Fields(Fields** fields) override {
    ClearOut(fields);
    return Do("get_Fields", "", [&] {
      CComPtr<Fields> f;
      HRESULT hr = real_->get_Fields(&f);
      if (SUCCEEDED(hr) && f && fields) *fields = MakeComObject<RecFields>(st_, f, real_).Detach();
      return hr;
    });
  }
  HRESULT Open(VARIANT source, VARIANT connection, CursorTypeEnum cursorType, LockTypeEnum lockType,
               LONG options) override {
    // The arguments are rendered before the lambda runs, so the line shows the caller's connection
    // object as <Connection>.
    std::string args = VariantText(source) + ", " + VariantText(connection) + ", " + Num(cursorType) + ", " +
                       Num(lockType) + ", " + Num(options);
    return Do("Open", args, [&] {
      CComVariant inner(connection);
      // Only a dispatch connection is unwrapped; a connection string in VT_BSTR is passed on as
      // copied.
      if (connection.vt == VT_DISPATCH && connection.pdispVal) {
        CComPtr<IDispatch> d;
        if (IUnknown* u = Unwrap(connection.pdispVal)) u->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&d));
        inner = CComVariant(d.get());
      }
      return real_->Open(source, inner, cursorType, lockType, options);
    });
  }
  HRESULT Close() override {
    return Do("Close", "", [&] { return real_->Close(); });
  }
  HRESULT Supports(CursorOptionEnum option, VARIANT_BOOL* supported) override {
    // Written in hex, so an option of 0x400 reads Recordset.Supports(0x400).
    return Do("Supports", Hex(static_cast<std::uint32_t>(option)), [&] { return real_->Supports(option, supported); });
  }
  HRESULT AddNew(VARIANT fieldList, VARIANT values) override {
    return Do("AddNew", VariantText(fieldList) + ", " + VariantText(values),
              [&] { return real_->AddNew(fieldList, values); });
  }
  HRESULT Update(VARIANT fields, VARIANT values) override {
    return Do("Update", VariantText(fields) + ", " + VariantText(values),
              [&] { return real_->Update(fields, values); });
  }
  HRESULT CancelUpdate() override {
    return Do("CancelUpdate", "", [&] { return real_->CancelUpdate(); });
  }
  HRESULT Resync(AffectEnum affect, ResyncEnum resync) override {
    return Do("Resync", Num(affect) + ", " + Num(resync), [&] { return real_->Resync(affect, resync); });
  }
  HRESULT MoveFirst() override {
    return Do("MoveFirst", "", [&] { return real_->MoveFirst(); });
  }
  HRESULT MoveNext() override {
    return Do("MoveNext", "", [&] { return real_->MoveNext(); });
  }

 private:
  template <class F>
  HRESULT Do(const char* method, const std::string& args, F&& f) {
    std::string key = std::string("Recordset.") + method;
    return Record(
        st_, key.c_str(), key + "(" + args + ")", [r = real_] { return ActiveConnectionOf(r); }, f);
  }
  StatePtr st_;
  CComPtr<_Recordset> real_;
};

// Each call makes a new wrapper; wrapping the same real object twice gives two wrappers that share
// one log.
CComPtr<_Connection> WrapConnection(const StatePtr& st, _Connection* real) {
  return CComPtr<_Connection>(MakeComObject<RecConnection>(st, CComPtr<_Connection>(real)).get());
}
CComPtr<_Recordset> WrapRecordset(const StatePtr& st, _Recordset* real) {
  return CComPtr<_Recordset>(MakeComObject<RecRecordset>(st, CComPtr<_Recordset>(real)).get());
}

// --- class objects -------------------------------------------------------------------------------------------

class RecFactory : public ComObject<IClassFactory> {
 public:
  // connection selects the class the factory builds: Connection when true, Recordset when false.
  RecFactory(StatePtr st, bool connection) : st_(std::move(st)), connection_(connection) {}
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    // The null and aggregation checks return before Record, so these rejected requests are not
    // logged.
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    std::string line = connection_ ? "CoCreateInstance(Connection)" : "CoCreateInstance(Recordset)";
    // No connection exists yet, so a rule firing on CoCreateInstance returns its HRESULT but
    // cannot place errors.
    return Record(st_, "CoCreateInstance", line, ConnectionOf(), [&]() -> HRESULT {
      if (connection_) {
        CComPtr<_Connection> real;
        HRESULT hr = CreateConnectionObject(_Connection::iid, reinterpret_cast<void**>(&real));
        if (FAILED(hr)) return hr;
        // The caller's interface is asked of the wrapper, so the pointer handed out is the
        // wrapper's.
        return WrapConnection(st_, real)->QueryInterface(riid, ppv);
      }
      CComPtr<_Recordset> real;
      HRESULT hr = CreateRecordsetObject(_Recordset::iid, reinterpret_cast<void**>(&real));
      if (FAILED(hr)) return hr;
      return WrapRecordset(st_, real)->QueryInterface(riid, ppv);
    });
  }
  // Accepted and ignored.
  HRESULT LockServer(int) override { return S_OK; }

 private:
  StatePtr st_;
  bool connection_;
};

// '*' matches any run of bytes and '?' matches exactly one. On a mismatch the match retries from
// the last '*', letting that star take one more byte. For pattern a*c and text abc: the star first
// matches nothing, c fails against b, then the star takes b and c matches c.
bool GlobMatch(const char* p, const char* s) {
  // Iterative wildcard match with backtracking to the last '*'.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*s) {
    // A '*' in the pattern is never compared literally, and since the loop runs only while text
    // remains, '?' never matches past the end.
    if (*p == '?' || (*p && *p == *s && *p != '*')) {
      ++p;
      ++s;
    } else if (*p == '*') {
      star = p++;
      resume = s;
    } else if (star) {
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  // Succeeds only when the whole pattern is used up, so the match is anchored at both ends.
  return *p == 0;
}

}  // namespace

// Without wildcards the pattern may equal either the key or the whole line. With any wildcard it
// is matched against the line only, so "Field.*" does not match Field[BHAMT].put_Value(...) lines
// while "Field[*" does.
bool RecorderPatternMatches(const std::string& pattern, const std::string& key, const std::string& line) {
  if (pattern.find_first_of("*?") == std::string::npos) return pattern == key || pattern == line;
  return GlobMatch(pattern.c_str(), line.c_str());
}

AdoRecorder::AdoRecorder() : state_(std::make_shared<State>()) {}

// Revokes the factories; wrappers already handed out keep the State alive and go on logging.
AdoRecorder::~AdoRecorder() { Uninstall(); }

void AdoRecorder::Install() {
  // Prevents a second pair of factories from being registered and the first cookies from being
  // lost.
  if (Installed()) return;
  RegisterAdoClasses();  // the real classes first, so the recording ones stand in front of them
  CoRegisterInprocClass(CLSID_Connection, MakeComObject<RecFactory>(state_, true), &connectionCookie_);
  // Both factories share state_, so connections and recordsets log into one numbered sequence.
  CoRegisterInprocClass(CLSID_Recordset, MakeComObject<RecFactory>(state_, false), &recordsetCookie_);
}

void AdoRecorder::Uninstall() {
  if (connectionCookie_) CoRevokeInprocClass(connectionCookie_);
  if (recordsetCookie_) CoRevokeInprocClass(recordsetCookie_);
  // Calls and rules are kept, so the log can still be read after uninstalling.
  connectionCookie_ = recordsetCookie_ = 0;
}

// Only the connection cookie is checked; Install sets both cookies together.
bool AdoRecorder::Installed() const { return connectionCookie_ != 0; }

// Index rules compare against the overall call number, which starts at 1, so n = 0 never fires.
void AdoRecorder::FailCall(std::size_t n, HRESULT hr, ProviderErrors errors) {
  std::lock_guard lock(state_->mutex);
  State::Rule r;
  r.byIndex = true;
  r.n = n;
  r.hr = hr;
  r.errors = std::move(errors);
  state_->rules.push_back(std::move(r));
}

// Taken under the same mutex as Begin, so rules can be added while wrapped objects are in use.
void AdoRecorder::FailWhen(std::string pattern, std::size_t k, HRESULT hr, ProviderErrors errors) {
  std::lock_guard lock(state_->mutex);
  State::Rule r;
  r.pattern = std::move(pattern);
  r.n = k;
  r.hr = hr;
  r.errors = std::move(errors);
  state_->rules.push_back(std::move(r));
}

void AdoRecorder::ClearFailures() {
  std::lock_guard lock(state_->mutex);
  state_->rules.clear();
}

std::vector<std::string> AdoRecorder::Calls() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::string> lines;
  for (const auto& c : state_->calls) lines.push_back(c.line);
  return lines;
}

std::vector<RecordedCall> AdoRecorder::Entries() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

std::size_t AdoRecorder::CallCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls.size();
}

void AdoRecorder::ClearCalls() {
  std::lock_guard lock(state_->mutex);
  state_->calls.clear();
  // Resetting seen keeps the pattern counts aligned with the restarted call numbers.
  for (auto& r : state_->rules) r.seen = 0;
}

// Works from an Entries snapshot, so formatting runs without the lock. Each line is numbered from
// 1 in a 4-wide column. Any HRESULT other than S_OK is appended as an arrow and its hex value,
// followed by (injected) when a rule produced it.
std::string AdoRecorder::Dump() const {
  std::string out;
  std::size_t n = 0;
  for (const auto& c : Entries()) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%4zu ", ++n);
    out += buf + c.line;
    if (c.hr != S_OK) out += "  -> " + Hex(static_cast<std::uint32_t>(c.hr)) + (c.injected ? " (injected)" : "");
    out += "\n";
  }
  return out;
}

}  // namespace ado
