// The Connection object: chooses the provider from the connection string and owns the provider session.
#include "platform/ado/internal.h"

namespace ado::detail {
namespace {

// The provider name the connection string must give; "IBMDA400.DataSource.1" and the like are the same provider.
bool IsKnownProvider(std::u16string_view name) {
  constexpr std::u16string_view kName = u"IBMDA400";
  // The match ignores case and needs the name to end or go on with '.': "ibmda400.DataSource.1" is
  // accepted, "IBMDA4000" is not.
  return StartsWithNoCase(name, kName) && (name.size() == kName.size() || name[kName.size()] == u'.');
}

// A non-null session_ means open. Recordsets registered through Track are closed whenever the
// session goes, and every failure is written to errors_.
class ConnectionObject : public ComObject<NoDispatch<_Connection>, IConnectionInternal> {
 public:
  ConnectionObject() : errors_(MakeErrorsCollection()) {}
  // Destroying an open connection still closes its recordsets first.
  ~ConnectionObject() override { CloseDependents(); }

  // _Connection
  HRESULT get_ConnectionString(BSTR* text) override {
    if (!text) return E_POINTER;
    *text = SysAllocString(connectionString_);
    return S_OK;
  }
  HRESULT put_ConnectionString(BSTR text) override {
    // The string cannot change while a session is open.
    if (session_) return adErrObjectOpen;
    connectionString_ = BstrToString(text);
    return S_OK;
  }
  HRESULT get_CursorLocation(CursorLocationEnum* location) override {
    if (!location) return E_POINTER;
    *location = location_;
    return S_OK;
  }
  HRESULT put_CursorLocation(CursorLocationEnum location) override {
    // The range check relies on the enum running from adUseNone to adUseClient.
    if (location < adUseNone || location > adUseClient) return adErrInvalidArgument;
    location_ = location;
    return S_OK;
  }
  HRESULT get_State(LONG* state) override {
    if (!state) return E_POINTER;
    *state = session_ ? adStateOpen : adStateClosed;
    return S_OK;
  }
  HRESULT get_Errors(Errors** errors) override { return errors_.CopyTo(errors); }

  HRESULT Open(BSTR connectionString, BSTR userId, BSTR password, LONG /*options*/) override {
    if (session_) return adErrObjectOpen;
    // An empty argument keeps the string set through ConnectionString; a non-empty one replaces it
    // even if the open then fails.
    if (SysStringLen(connectionString) > 0) connectionString_ = BstrToString(connectionString);
    ConnectRequest request;
    request.connectionString = connectionString_;
    request.properties = ParseConnectionString(connectionString_);
    const std::u16string* provider = request.properties.Find(u"Provider");
    if (!provider || !IsKnownProvider(*provider)) {
      ProviderError e;
      e.number = adErrProviderNotFound;
      e.description = AdoErrorText(adErrProviderNotFound);
      e.source = u"ADODB.Connection";
      ReportErrors({e});
      return adErrProviderNotFound;
    }
    request.dataSource = request.properties.Get(u"Data Source");
    // Non-empty arguments override User ID and Password from the string.
    request.userId = SysStringLen(userId) ? BstrToString(userId) : request.properties.Get(u"User ID");
    request.password = SysStringLen(password) ? BstrToString(password) : request.properties.Get(u"Password");
    if (request.dataSource.empty()) {
      ProviderError e;
      e.description = u"The connection string names no data source (Data Source=...).";
      e.sqlState = u"08001";
      e.source = u"IBMDA400";
      ReportErrors({e});
      return e.number;
    }
    // The data source text decides which provider kind is looked up.
    std::u16string kind = ProviderKindFor(request.dataSource);
    Provider* p = FindProvider(kind);
    if (!p) {
      ProviderError e;
      e.description = u"No provider for data source '" + request.dataSource + u"': the " + kind +
                      u" provider is not available in this build (use sqlite:FOLDER for the embedded database).";
      e.sqlState = u"08001";
      e.source = u"IBMDA400";
      ReportErrors({e});
      return e.number;
    }
    ProviderErrors errors;
    std::shared_ptr<Session> session;
    HRESULT hr = p->Connect(request, session, errors);
    // A success that yields no session is also treated as failure, with E_FAIL.
    if (FAILED(hr) || !session) {
      // The provider's own errors are reported when it gave any; otherwise a generic 08001 error
      // is added.
      if (errors.empty()) {
        ProviderError e;
        e.number = FAILED(hr) ? hr : E_FAIL;
        e.description = u"The data source '" + request.dataSource + u"' could not be opened.";
        e.sqlState = u"08001";
        errors.push_back(e);
      }
      ReportErrors(errors);
      return FAILED(hr) ? hr : E_FAIL;
    }
    // The session is stored only on success, so State turns open only then.
    session_ = std::move(session);
    return S_OK;
  }

  HRESULT Close() override {
    if (!session_) return adErrObjectClosed;
    if (inTransaction_) return FailWith(adErrInTransaction);  // as ADO: commit or roll back first
    // Recordsets are closed while the session still exists, before it is released.
    CloseDependents();
    session_.reset();
    return S_OK;
  }

  HRESULT BeginTrans(LONG* level) override {
    if (!session_) return adErrObjectClosed;
    // Transactions do not nest, so the level reported is always 1.
    if (inTransaction_) return FailWith(XACT_E_XTIONEXISTS);
    ProviderErrors errors;
    if (HRESULT hr = session_->BeginTransaction(errors); FAILED(hr)) return Failed(hr, errors);
    inTransaction_ = true;
    if (level) *level = 1;
    return S_OK;
  }

  HRESULT CommitTrans() override {
    if (!session_) return adErrObjectClosed;
    if (!inTransaction_) return FailWith(XACT_E_NOTRANSACTION);
    ProviderErrors errors;
    HRESULT hr = session_->CommitTransaction(errors);
    // A commit the server refused has rolled the transaction back: it is over either way.
    inTransaction_ = false;
    return FAILED(hr) ? Failed(hr, errors) : S_OK;
  }

  HRESULT RollbackTrans() override {
    if (!session_) return adErrObjectClosed;
    if (!inTransaction_) return FailWith(XACT_E_NOTRANSACTION);
    ProviderErrors errors;
    HRESULT hr = session_->RollbackTransaction(errors);
    // A rollback ends the transaction flag even when the provider reports failure.
    inTransaction_ = false;
    return FAILED(hr) ? Failed(hr, errors) : S_OK;
  }

  HRESULT Execute(BSTR commandText, VARIANT* recordsAffected, LONG /*options*/, _Recordset** result) override {
    // The result is cleared first; this method never sets a recordset.
    if (result) *result = nullptr;
    if (!session_) return adErrObjectClosed;
    ProviderErrors errors;
    LONG affected = 0;
    HRESULT hr = session_->Execute(BstrView(commandText), &affected, errors);
    if (FAILED(hr)) {
      ReportErrors(errors);
      return hr;
    }
    if (recordsAffected) {
      // The previous contents are freed before the count is written as VT_I4.
      VariantClear(recordsAffected);
      recordsAffected->vt = VT_I4;
      recordsAffected->lVal = affected;
    }
    return S_OK;
  }

  // IConnectionInternal
  std::shared_ptr<Session> ActiveSession() override { return session_; }
  void ReportErrors(const ProviderErrors& errors) override {
    CComPtr<IProviderErrorSink> sink;
    // If the collection does not expose the sink, the errors are dropped.
    if (SUCCEEDED(errors_.QueryInterface(&sink))) sink->ReplaceErrors(errors);
  }
  void Track(const std::shared_ptr<RecordsetCore>& core) override {
    // Expired entries are pruned on each call, so closed recordsets do not pile up.
    std::erase_if(dependents_, [](const std::weak_ptr<RecordsetCore>& w) { return w.expired(); });
    dependents_.push_back(core);
  }

 private:
  void CloseDependents() {
    // The list is moved out first, so a recordset that calls back during ForceClose never changes
    // the vector being walked.
    auto dependents = std::move(dependents_);
    for (auto& w : dependents)
      if (auto core = w.lock()) core->ForceClose();
  }

  // ADO's own refusal, with its text in the Errors collection.
  HRESULT FailWith(HRESULT hr) {
    ReportErrors({MakeProviderError(hr, AdoErrorText(hr), {}, 0, u"ADODB.Connection")});
    return hr;
  }
  HRESULT Failed(HRESULT hr, ProviderErrors& errors) {
    // If the provider gave no error, the ADO text for hr is reported with HY000.
    if (errors.empty()) errors.push_back(MakeProviderError(hr, AdoErrorText(hr), u"HY000"));
    ReportErrors(errors);
    return hr;
  }

  std::u16string connectionString_;
  CursorLocationEnum location_ = adUseServer;
  bool inTransaction_ = false;
  CComPtr<Errors> errors_;
  std::shared_ptr<Session> session_;
  std::vector<std::weak_ptr<RecordsetCore>> dependents_;
};

}  // namespace

CComPtr<IConnectionInternal> ConnectionInternalOf(IUnknown* p) {
  CComPtr<IConnectionInternal> internal;
  // A wrapper may stand in front of another wrapper; a few levels are plenty.
  for (int depth = 0; p && depth < 8; ++depth) {
    // Each level asks for the internal interface first, then follows IAdoWrapper::Inner. The walk
    // stops after 8 levels or at an object that is neither, and then returns null.
    if (SUCCEEDED(p->QueryInterface(IConnectionInternal::iid, reinterpret_cast<void**>(&internal)))) return internal;
    CComPtr<IAdoWrapper> wrapper;
    if (FAILED(p->QueryInterface(IAdoWrapper::iid, reinterpret_cast<void**>(&wrapper)))) break;
    p = wrapper->Inner();
  }
  return nullptr;
}

HRESULT OpenImplicitConnection(BSTR connectionString, CComPtr<_Connection>& connection) {
  CComPtr<_Connection> c;
  if (HRESULT hr = CreateConnectionObject(IID__Connection, reinterpret_cast<void**>(&c)); FAILED(hr)) return hr;
  if (HRESULT hr = c->Open(connectionString, nullptr, nullptr, adConnectUnspecified); FAILED(hr)) return hr;
  // connection is assigned only once creation and Open have both succeeded.
  connection = c;
  return S_OK;
}

}  // namespace ado::detail

namespace ado {

HRESULT CreateConnectionObject(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  auto object = MakeComObject<detail::ConnectionObject>();
  // ppv stays null when QueryInterface refuses riid.
  return object->QueryInterface(riid, ppv);
}

}  // namespace ado
