// Errors collection and Error objects.
#include <cstdint>

#include "platform/ado/internal.h"

namespace ado {

// Looks the HRESULT up among the codes listed below and returns the matching message text; any
// other code gives an empty string.
std::u16string AdoErrorText(HRESULT hr) {
  // HRESULT is signed while the case labels are unsigned values above 0x7FFFFFFF, so the code is
  // compared as its unsigned bit pattern.
  switch (static_cast<std::uint32_t>(hr)) {
    case 0x800A0BB9u:
      return u"Arguments are of the wrong type, are out of acceptable range, or are in conflict with one another.";
    case 0x800A0BCDu:
      return u"Either BOF or EOF is True, or the current record has been deleted. Requested operation requires a "
             u"current record.";
    case 0x800A0C93u: return u"Operation is not allowed in this context.";
    case 0x800A0CB3u: return u"Object or provider is not capable of performing requested operation.";
    case 0x800A0CC1u: return u"Item cannot be found in the collection corresponding to the requested name or ordinal.";
    case 0x800A0CAEu: return u"Connection object cannot be explicitly closed while in a transaction.";
    case 0x800A0E78u: return u"Operation is not allowed when the object is closed.";
    case 0x800A0E79u: return u"Operation is not allowed when the object is open.";
    case 0x800A0E7Au: return u"Provider cannot be found. It may not be properly installed.";
    case 0x800A0E7Du:
      return u"The connection cannot be used to perform this operation. It is either closed or invalid in this "
             u"context.";
    case 0x8004D00Eu: return u"No transaction is active.";
    case 0x8004D013u: return u"Only one transaction can be active on this session.";
    default: return {};
  }
}

namespace detail {
namespace {

// Holds its own copy of one ProviderError, taken at construction; each getter copies one field of
// it out to the caller.
class ErrorObject : public ComObject<NoDispatch<Error>> {
 public:
  explicit ErrorObject(ProviderError e) : e_(std::move(e)) {}

  HRESULT get_Number(LONG* number) override {
    if (!number) return E_POINTER;
    *number = e_.number;
    return S_OK;
  }
  HRESULT get_Source(BSTR* source) override { return Text(e_.source, source); }
  HRESULT get_Description(BSTR* description) override { return Text(e_.description, description); }
  HRESULT get_SQLState(BSTR* state) override { return Text(e_.sqlState, state); }
  HRESULT get_NativeError(LONG* native) override {
    if (!native) return E_POINTER;
    *native = e_.nativeError;
    return S_OK;
  }

 private:
  // Hands the caller a newly allocated BSTR to free; a null result from SysAllocString is reported
  // as E_OUTOFMEMORY.
  static HRESULT Text(const std::u16string& text, BSTR* out) {
    if (!out) return E_POINTER;
    *out = SysAllocString(text);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  ProviderError e_;
};

// Serves both as the Errors collection that users read and as the IProviderErrorSink through which
// errors are written in. Items are held by CComPtr, so an Error already handed out stays usable
// after Clear or ReplaceErrors.
class ErrorsObject : public ComObject<NoDispatch<Errors>, IProviderErrorSink> {
 public:
  HRESULT get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(items_.size());
    return S_OK;
  }
  // Items are looked up by 0-based ordinal only. A VT_BSTR index is refused before any conversion,
  // so even a numeric string such as "1" is not found. With three items, index 2 gives the last
  // one, and 3 or -1 gives adErrItemNotFound.
  HRESULT get_Item(VARIANT index, Error** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    CComVariant position;
    if (index.vt == VT_BSTR || FAILED(VariantChangeType(&position, &index, 0, VT_I4))) return adErrItemNotFound;
    if (position.lVal < 0 || static_cast<std::size_t>(position.lVal) >= items_.size()) return adErrItemNotFound;
    return items_[static_cast<std::size_t>(position.lVal)].CopyTo(item);
  }
  // Nothing to re-read: the collection changes only through the sink methods below.
  HRESULT Refresh() override { return S_OK; }
  HRESULT Clear() override {
    items_.clear();
    return S_OK;
  }

  // Drops the earlier errors first, so the collection holds only the latest report; AppendError
  // adds without clearing.
  void ReplaceErrors(const ProviderErrors& errors) override {
    items_.clear();
    for (const auto& e : errors) AppendError(e);
  }
  void AppendError(const ProviderError& error) override { items_.emplace_back(MakeComObject<ErrorObject>(error)); }

 private:
  std::vector<CComPtr<Error>> items_;
};

}  // namespace

// Made as the concrete ErrorsObject, so the same object also answers IProviderErrorSink, then
// returned through its Errors interface.
CComPtr<Errors> MakeErrorsCollection() {
  CComPtr<ErrorsObject> e = MakeComObject<ErrorsObject>();
  return CComPtr<Errors>(e.get());
}

}  // namespace detail
}  // namespace ado
