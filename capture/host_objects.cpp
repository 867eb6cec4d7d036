/*
 * Builds the COM objects an export connector works with. One is the data of a single document: its
 * name, connection details, values and custom properties, with logging sent back to ReleaseEvents.
 * The other is the setup data of a document class, with its links, custom properties, index fields
 * and batch variable names. Collections take a 1-based position or a name through ParseKey and
 * enumerate through an IEnumVARIANT over a shared snapshot. Value items and table rows live inside
 * their collection's vectors and are handed out by address. Custom properties and links are shared
 * lists, so edits made through the collection objects are what Apply passes on.
 */
#include "capture/host_objects.h"

#include <memory>
#include <optional>
#include <utility>

namespace capture {

namespace {

// A collection key: a 1-based position (any integer VARIANT) or a name (a text VARIANT, seen while the call lasts).
struct Key {
  std::optional<LONG> position;
  std::optional<std::u16string_view> name;
};

// VT_I4 is taken as it is, and other integer types are converted to a LONG; one that does not fit
// leaves no position. Any other type, floating point included, gives an empty key, which every
// lookup rejects.
Key ParseKey(const VARIANT& v) {
  Key key;
  switch (v.vt) {
    case VT_BSTR: key.name = BstrView(v.bstrVal); break;
    case VT_I4: key.position = v.lVal; break;
    case VT_I1:
    case VT_I2:
    case VT_INT:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UINT:
    case VT_UI8: {
      CComVariant n;
      if (SUCCEEDED(VariantChangeType(&n, &v, 0, VT_I4))) key.position = n.lVal;
      break;
    }
    default: break;
  }
  return key;
}

// The element at a 1-based position, or null.
template <class T>
T* At(std::vector<T>& items, const Key& key) {
  // With 3 items, position 3 gives items[2], while position 0, position 4 or a name gives null.
  if (!key.position || *key.position < 1 || static_cast<std::size_t>(*key.position) > items.size()) return nullptr;
  return std::addressof(items[static_cast<std::size_t>(*key.position - 1)]);  // CComPtr overloads &
}

// Passes the reference held by `object` on to the caller; with a null `out`, the object is
// released when the parameter goes away.
template <class I>
HRESULT Hand(CComPtr<I> object, I** out) {
  if (!out) return E_POINTER;
  *out = object.Detach();
  return S_OK;
}

HRESULT HandText(std::u16string_view text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocString(text);
  // A null result from the allocation is reported as E_OUTOFMEMORY.
  return *out ? S_OK : E_OUTOFMEMORY;
}

// ---- enumerator ----

class CEnumVariant final : public ComObject<IEnumVARIANT> {
 public:
  // The items are shared with every clone; only the cursor next_ belongs to each enumerator.
  CEnumVariant(std::shared_ptr<const std::vector<CComVariant>> items, std::size_t next)
      : items_(std::move(items)), next_(next) {}

  HRESULT Next(ULONG count, VARIANT* out, ULONG* fetched) override {
    if (fetched) *fetched = 0;
    if (count == 0) return S_OK;
    if (!out) return E_POINTER;
    // A caller asking for several elements must supply a place to learn how many arrived.
    if (count > 1 && !fetched) return E_INVALIDARG;
    ULONG n = 0;
    while (n < count && next_ < items_->size()) {
      VariantInit(&out[n]);
      if (HRESULT hr = VariantCopy(&out[n], &(*items_)[next_]); FAILED(hr)) {
        // On a failed copy, the elements already copied in this call are cleared, while the cursor
        // stays past them.
        for (ULONG i = 0; i < n; ++i) VariantClear(&out[i]);
        return hr;
      }
      ++n;
      ++next_;
    }
    if (fetched) *fetched = n;
    // For example, with 5 items and next_ at 3, Next(4) copies 2, sets fetched to 2 and returns
    // S_FALSE.
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG count) override {
    // next_ never passes the size, so left cannot wrap around; with 2 left, Skip(3) moves to the
    // end and returns S_FALSE.
    std::size_t left = items_->size() - next_;
    next_ += std::min<std::size_t>(count, left);
    return count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    next_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumVARIANT** copy) override {
    return Hand(CComPtr<IEnumVARIANT>(new CEnumVariant(items_, next_)), copy);
  }

 private:
  std::shared_ptr<const std::vector<CComVariant>> items_;
  std::size_t next_;
};

// The items become one shared snapshot, so later changes to the source collection do not reach an
// enumerator already handed out.
HRESULT HandEnum(std::vector<CComVariant> items, IUnknown** out) {
  if (!out) return E_POINTER;
  *out = MakeEnumVariant(std::move(items)).Detach();
  return S_OK;
}

// ---- values ----

// What an IValue shows: a document value, or one row of a table value (the row's text with the table value's other
// properties, and no rows of its own).
class ValueData {
 public:
  // Owns nothing: value_ and rowText_ point into storage of the object that holds this data.
  ValueData(const DocumentValue* value, const std::u16string* rowText) : value_(value), rowText_(rowText) {}
  HRESULT Destination(BSTR* out) const { return HandText(value_->destination, out); }
  HRESULT Value(BSTR* out) const { return HandText(rowText_ ? *rowText_ : value_->value, out); }
  HRESULT SourceName(BSTR* out) const { return HandText(value_->sourceName, out); }
  HRESULT SourceType(LONG* out) const {
    if (!out) return E_POINTER;
    *out = value_->sourceType;
    return S_OK;
  }
  HRESULT TableName(BSTR* out) const { return HandText(value_->tableName, out); }
  // `holder` keeps the value alive for as long as the row collection needs it.
  HRESULT RowValues(IUnknown* holder, IDispatch** rows) const;

 private:
  const DocumentValue* value_;
  const std::u16string* rowText_;  // null for a document value
};

template <class Base>
class ValueObject : public Base {
 public:
  template <class... Args>
  ValueObject(ValueData data, Args&&... args) : Base(std::forward<Args>(args)...), data_(data) {}
  HRESULT get_Destination(BSTR* out) override { return data_.Destination(out); }
  HRESULT get_Value(BSTR* out) override { return data_.Value(out); }
  HRESULT get_SourceName(BSTR* out) override { return data_.SourceName(out); }
  HRESULT get_SourceType(LONG* out) override { return data_.SourceType(out); }
  HRESULT get_TableName(BSTR* out) override { return data_.TableName(out); }
  // The key selects nothing: a value has one set of rows.
  HRESULT get_RowValues(VARIANT, IDispatch** rows) override {
    // This object is passed as the holder, so the new row collection keeps a reference to it while
    // it shows the value's rows.
    return data_.RowValues(static_cast<IValue*>(this), rows);
  }

 protected:
  // Lets a derived class point the data at storage that exists only once its own members are
  // built.
  void Repoint(ValueData data) { data_ = data; }

 private:
  ValueData data_;
};

// A value on its own (MakeValue), owning its data.
class CValue final : public ValueObject<ComObject<NoDispatch<IValue>>> {
 public:
  // The base is built before v_, so the data starts out empty and is pointed at v_ once v_ exists.
  explicit CValue(DocumentValue v) : ValueObject(ValueData(nullptr, nullptr)), v_(std::move(v)) {
    Repoint(ValueData(&v_, nullptr));
  }

 private:
  DocumentValue v_;
};

// The rows of a table value, each an IValue inside the collection.
class CRowValues final : public ComObject<NoDispatch<IRowValues>> {
 public:
  // Rows of `value`, which `holder` keeps alive; no rows when value is null.
  CRowValues(CComPtr<IUnknown> holder, const DocumentValue* value) : holder_(std::move(holder)), value_(value) {
    // With `holder`, the rows point into a value another object keeps; the copying constructor
    // points them into copy_, which is declared before value_ and rows_ and so exists when they
    // are set.
    MakeRows();
  }
  // Rows of a copy of `value`.
  explicit CRowValues(const DocumentValue& value) : copy_(value), value_(&copy_) { MakeRows(); }

  HRESULT get_Item(VARIANT index, IValue** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    // Only positions select a row, so a text key gives DISP_E_BADINDEX. The row lives in rows_, so
    // the caller gets its address with one more reference rather than a new object.
    Row* row = At(rows_, ParseKey(index));
    if (!row) return DISP_E_BADINDEX;
    *item = row;
    row->AddRef();
    return S_OK;
  }
  HRESULT get__NewEnum(IUnknown** out) override {
    std::vector<CComVariant> items;
    for (Row& r : rows_) items.emplace_back(static_cast<IDispatch*>(&r));
    return HandEnum(std::move(items), out);
  }
  HRESULT get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(rows_.size());
    return S_OK;
  }

 private:
  using Row = ValueObject<ContainedObject<NoDispatch<IValue>>>;
  // A null value_, as for the rows of a row, leaves the collection empty. The reserve lets every
  // row be built in place without moving, which keeps the handed-out addresses valid.
  void MakeRows() {
    if (!value_) return;
    rows_.reserve(value_->rows.size());
    for (const std::u16string& text : value_->rows)
      rows_.emplace_back(ValueData(value_, &text), static_cast<IRowValues*>(this));
  }

  // Keeps alive the object that owns *value_ when the rows belong to that object; it stays null
  // for the copying constructor.
  CComPtr<IUnknown> holder_;
  // Used only by the copying constructor.
  DocumentValue copy_;
  const DocumentValue* value_ = nullptr;
  std::vector<Row> rows_;  // never grows after construction: the rows' addresses are handed out
};

HRESULT ValueData::RowValues(IUnknown* holder, IDispatch** rows) const {
  if (!rows) return E_POINTER;
  // A row has no rows of its own.
  CComPtr<IRowValues> collection(new CRowValues(CComPtr<IUnknown>(holder), rowText_ ? nullptr : value_));
  *rows = collection.Detach();
  return S_OK;
}

// Per-thread spare storage for document values. A destroyed CValues leaves its vector here when
// that vector has more capacity than the spare, and TakeSpareValues hands the spare out, leaving
// an empty one.
thread_local std::vector<DocumentValue> t_spareValues;

class CValues final : public ComObject<NoDispatch<IValues>> {
 public:
  explicit CValues(std::vector<DocumentValue> values) : values_(std::move(values)) {
    items_.reserve(values_.size());
    // The reserve keeps items_ from reallocating, so each item's address and its pointer into
    // values_ stay valid for the collection's life.
    for (const DocumentValue& v : values_) items_.emplace_back(ValueData(&v, nullptr), static_cast<IValues*>(this));
  }
  // Nothing can reach the values any more: an item that was handed out holds this collection.
  ~CValues() override {
    // Only a larger allocation replaces the spare; the values themselves move along with it.
    if (values_.capacity() > t_spareValues.capacity()) t_spareValues = std::move(values_);
  }
  HRESULT get_Item(VARIANT index, IValue** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    Key key = ParseKey(index);
    Item* found = nullptr;
    // Names match a value's destination exactly; with duplicate destinations, the first one wins.
    if (key.name) {
      for (std::size_t i = 0; i < values_.size() && !found; ++i)
        if (values_[i].destination == *key.name) found = &items_[i];
    } else {
      found = At(items_, key);
    }
    if (!found) return DISP_E_BADINDEX;
    *item = found;
    found->AddRef();
    return S_OK;
  }
  HRESULT get__NewEnum(IUnknown** out) override {
    std::vector<CComVariant> items;
    for (Item& v : items_) items.emplace_back(static_cast<IDispatch*>(&v));
    return HandEnum(std::move(items), out);
  }
  HRESULT get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(items_.size());
    return S_OK;
  }

 private:
  using Item = ValueObject<ContainedObject<NoDispatch<IValue>>>;
  std::vector<DocumentValue> values_;
  std::vector<Item> items_;  // never grows after construction: the items' addresses are handed out
};

// ---- custom properties ----

struct PropertyEntry {
  std::u16string name;
  std::u16string value;
};
using PropertyList = std::vector<std::shared_ptr<PropertyEntry>>;

// Holds the entry it shares with the list, so put_Value changes what the collection and Apply see;
// after Remove, the object still works on the detached entry.
class CCustomProperty final : public ComObject<NoDispatch<ICustomProperty>> {
 public:
  explicit CCustomProperty(std::shared_ptr<PropertyEntry> entry) : entry_(std::move(entry)) {}
  HRESULT get_Name(BSTR* out) override { return HandText(entry_->name, out); }
  HRESULT get_Value(BSTR* out) override { return HandText(entry_->value, out); }
  HRESULT put_Value(BSTR value) override {
    entry_->value = BstrToString(value);
    return S_OK;
  }

 private:
  std::shared_ptr<PropertyEntry> entry_;
};

class CCustomProperties final : public ComObject<NoDispatch<ICustomProperties>> {
 public:
  // Several collections can share one list; CReleaseSetupData reads its edits back from that list
  // in Apply.
  explicit CCustomProperties(std::shared_ptr<PropertyList> list) : list_(std::move(list)) {}

  HRESULT get_Item(VARIANT index, ICustomProperty** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    auto entry = Find(ParseKey(index));
    if (entry == list_->end()) return DISP_E_BADINDEX;
    // Each lookup creates a new property object over the same shared entry.
    return Hand(CComPtr<ICustomProperty>(new CCustomProperty(*entry)), item);
  }
  HRESULT get__NewEnum(IUnknown** out) override {
    std::vector<CComVariant> items;
    for (auto& e : *list_) {
      CComPtr<ICustomProperty> p(new CCustomProperty(e));
      items.emplace_back(static_cast<IDispatch*>(p.get()));
    }
    return HandEnum(std::move(items), out);
  }
  HRESULT get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(list_->size());
    return S_OK;
  }
  HRESULT Add(BSTR name, BSTR value, ICustomProperty** item) override {
    if (item) *item = nullptr;
    Key key;
    key.name = BstrView(name);
    // An empty name, or a name already present (compared exactly), is refused with E_INVALIDARG; a
    // new entry goes at the end, so its position equals the new count.
    if (key.name->empty()) return E_INVALIDARG;
    if (Find(key) != list_->end()) return E_INVALIDARG;
    auto entry = std::make_shared<PropertyEntry>(PropertyEntry{std::u16string(*key.name), BstrToString(value)});
    list_->push_back(entry);
    if (item) *item = CComPtr<ICustomProperty>(new CCustomProperty(entry)).Detach();
    return S_OK;
  }
  HRESULT Remove(VARIANT index) override {
    auto entry = Find(ParseKey(index));
    if (entry == list_->end()) return DISP_E_BADINDEX;
    list_->erase(entry);
    return S_OK;
  }

 private:
  // A name finds the first entry with exactly that name and a position counts from 1; any other
  // key gives end().
  PropertyList::iterator Find(const Key& key) {
    if (key.name) {
      for (auto it = list_->begin(); it != list_->end(); ++it)
        if ((*it)->name == *key.name) return it;
      return list_->end();
    }
    if (!key.position || *key.position < 1 || static_cast<std::size_t>(*key.position) > list_->size())
      return list_->end();
    return list_->begin() + (*key.position - 1);
  }

  std::shared_ptr<PropertyList> list_;
};

// Each definition becomes its own shared entry, so later edits go to the list and not to the
// definitions passed in.
std::shared_ptr<PropertyList> ToPropertyList(std::vector<PropertyDef> properties) {
  auto list = std::make_shared<PropertyList>();
  for (PropertyDef& p : properties)
    list->push_back(std::make_shared<PropertyEntry>(PropertyEntry{std::move(p.name), std::move(p.value)}));
  return list;
}

// ---- links ----

class CLink final : public ComObject<NoDispatch<ILink>> {
 public:
  // Holds a copy of the definition and does not follow later changes to the list.
  explicit CLink(LinkDef link) : link_(std::move(link)) {}
  HRESULT get_Source(BSTR* out) override { return HandText(link_.source, out); }
  HRESULT get_SourceType(LONG* out) override {
    if (!out) return E_POINTER;
    *out = link_.sourceType;
    return S_OK;
  }
  HRESULT get_Destination(BSTR* out) override { return HandText(link_.destination, out); }

 private:
  LinkDef link_;
};

class CLinks final : public ComObject<NoDispatch<ILinks>> {
 public:
  explicit CLinks(std::shared_ptr<std::vector<LinkDef>> links) : links_(std::move(links)) {}

  HRESULT get_Item(VARIANT index, ILink** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    LinkDef* link = At(*links_, ParseKey(index));
    if (!link) return DISP_E_BADINDEX;
    return Hand(CComPtr<ILink>(new CLink(*link)), item);
  }
  HRESULT get__NewEnum(IUnknown** out) override {
    std::vector<CComVariant> items;
    for (const LinkDef& l : *links_) {
      CComPtr<ILink> link(new CLink(l));
      items.emplace_back(static_cast<IDispatch*>(link.get()));
    }
    return HandEnum(std::move(items), out);
  }
  HRESULT get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(links_->size());
    return S_OK;
  }
  HRESULT Add(BSTR source, LONG sourceType, BSTR destination, ILink** item) override {
    if (item) *item = nullptr;
    // sourceType must lie between KFX_REL_INDEXFIELD and KFX_REL_BATCHFIELD, inclusive.
    if (sourceType < KFX_REL_INDEXFIELD || sourceType > KFX_REL_BATCHFIELD) return E_INVALIDARG;
    links_->push_back({BstrToString(source), sourceType, BstrToString(destination)});
    // The returned link is a copy of the stored definition.
    if (item) *item = CComPtr<ILink>(new CLink(links_->back())).Detach();
    return S_OK;
  }
  HRESULT Remove(VARIANT index) override {
    Key key = ParseKey(index);
    // At rejects a name key, so key.position is always set when the erase below runs.
    if (!At(*links_, key)) return DISP_E_BADINDEX;
    links_->erase(links_->begin() + (*key.position - 1));
    return S_OK;
  }
  HRESULT RemoveAll() override {
    links_->clear();
    return S_OK;
  }

 private:
  std::shared_ptr<std::vector<LinkDef>> links_;
};

// ---- index fields ----

class CIndexField final : public ComObject<NoDispatch<IIndexField>> {
 public:
  explicit CIndexField(IndexFieldDef f) : f_(std::move(f)) {}
  HRESULT get_Name(BSTR* out) override { return HandText(f_.name, out); }
  HRESULT get_TableName(BSTR* out) override { return HandText(f_.table, out); }

 private:
  IndexFieldDef f_;
};

class CIndexFields final : public ComObject<NoDispatch<IIndexFields>> {
 public:
  explicit CIndexFields(std::vector<IndexFieldDef> fields) : fields_(std::move(fields)) {}
  HRESULT get_Item(VARIANT index, IIndexField** item) override {
    if (!item) return E_POINTER;
    *item = nullptr;
    Key key = ParseKey(index);
    const IndexFieldDef* field = nullptr;
    if (key.name) {
      // The !field test keeps the first field of a given name.
      for (const IndexFieldDef& f : fields_)
        if (f.name == *key.name && !field) field = &f;
    } else {
      field = At(fields_, key);
    }
    if (!field) return DISP_E_BADINDEX;
    // Each call creates a fresh field object from a copy of the definition.
    return Hand(CComPtr<IIndexField>(new CIndexField(*field)), item);
  }
  HRESULT get__NewEnum(IUnknown** out) override {
    std::vector<CComVariant> items;
    for (const IndexFieldDef& f : fields_) {
      CComPtr<IIndexField> field(new CIndexField(f));
      items.emplace_back(static_cast<IDispatch*>(field.get()));
    }
    return HandEnum(std::move(items), out);
  }
  HRESULT get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(fields_.size());
    return S_OK;
  }

 private:
  std::vector<IndexFieldDef> fields_;
};

// ---- batch variable names: one object, both versions of the interface ----

class CBatchVariableNames final : public ComObject<NoDispatch<IBatchVariableNames2>, NoDispatch<IBatchVariableNames>> {
 public:
  // A single object serves both interface versions, and MakeBatchVariableNames hands it out as
  // IDispatch.
  explicit CBatchVariableNames(std::vector<std::u16string> names) : names_(std::move(names)) {}
  HRESULT get_Count(LONG* count) override {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(names_.size());
    return S_OK;
  }
  HRESULT get_Item(VARIANT index, BSTR* name) override {
    if (!name) return E_POINTER;
    *name = nullptr;
    std::u16string* n = At(names_, ParseKey(index));
    if (!n) return DISP_E_BADINDEX;
    return HandText(*n, name);
  }
  HRESULT get__NewEnum(IUnknown** out) override {
    std::vector<CComVariant> items;
    // The enumerator yields the names as text variants, not as objects.
    for (const auto& n : names_) items.emplace_back(std::u16string_view(n));
    return HandEnum(std::move(items), out);
  }

 private:
  std::vector<std::u16string> names_;
};

// ---- document data ----

class CReleaseData final : public ComObject<NoDispatch<IReleaseData>> {
 public:
  // Member order matters here. doc_ is built first, and then its values and custom properties are
  // moved out of it into the collections, leaving doc_.values and doc_.customProperties empty. If
  // the declarations were reordered, the moves would read from a document not yet built.
  CReleaseData(ReleaseDocument doc, std::shared_ptr<ReleaseEvents> events)
      : doc_(std::move(doc)),
        events_(std::move(events)),
        values_(MakeValues(std::move(doc_.values))),
        properties_(MakeCustomProperties(std::move(doc_.customProperties))) {}

  HRESULT get_Name(BSTR* out) override { return HandText(doc_.name, out); }
  HRESULT get_KofaxPDFFileName(BSTR* out) override { return HandText(doc_.kofaxPdfFileName, out); }
  HRESULT get_ConnectString(BSTR* out) override { return HandText(doc_.connectString, out); }
  HRESULT get_UserName(BSTR* out) override { return HandText(doc_.userName, out); }
  HRESULT get_Password(BSTR* out) override { return HandText(doc_.password, out); }
  // Every call hands out the same collection with one more reference, so changes made through one
  // reference are seen through all of them.
  HRESULT get_Values(IValues** out) override { return values_.CopyTo(out); }
  HRESULT get_CustomProperties(ICustomProperties** out) override { return properties_.CopyTo(out); }
  // Messages are forwarded only when events were given; either way the connector gets S_OK.
  HRESULT LogError(LONG err1, LONG err2, LONG err3, BSTR message, BSTR module, LONG line) override {
    if (events_) events_->LogError(err1, err2, err3, BstrView(message), BstrView(module), line);
    return S_OK;
  }
  HRESULT SendMessage(BSTR message, LONG errorNumber, LONG infoRet) override {
    if (events_) events_->SendMessage(BstrView(message), errorNumber, infoRet);
    return S_OK;
  }

 private:
  ReleaseDocument doc_;
  std::shared_ptr<ReleaseEvents> events_;
  CComPtr<IValues> values_;
  CComPtr<ICustomProperties> properties_;
};

// ---- setup data ----

class CReleaseSetupData final : public ComObject<NoDispatch<IReleaseSetupData>> {
 public:
  // propertyList_ and links_ are copies of the class's definitions and are shared with the
  // collection objects built from them; class_ keeps the originals, which Apply leaves unchanged.
  CReleaseSetupData(DocumentClass c, ApplyFunction apply)
      : class_(std::move(c)),
        apply_(std::move(apply)),
        propertyList_(ToPropertyList(class_.customProperties)),
        links_(std::make_shared<std::vector<LinkDef>>(class_.links)),
        properties_(new CCustomProperties(propertyList_)),
        linksObject_(new CLinks(links_)) {}

  HRESULT get_Name(BSTR* out) override { return HandText(class_.instanceName, out); }
  // The put_ methods change class_ directly and report success for any text.
  HRESULT put_Name(BSTR v) override { return Put(class_.instanceName, v); }
  HRESULT get_ConnectString(BSTR* out) override { return HandText(class_.serverName, out); }
  HRESULT put_ConnectString(BSTR v) override { return Put(class_.serverName, v); }
  HRESULT get_UserName(BSTR* out) override { return HandText(class_.userName, out); }
  HRESULT put_UserName(BSTR v) override { return Put(class_.userName, v); }
  HRESULT get_Password(BSTR* out) override { return HandText(class_.password, out); }
  HRESULT put_Password(BSTR v) override { return Put(class_.password, v); }
  HRESULT get_BatchClassName(BSTR* out) override { return HandText(class_.batchClassName, out); }
  HRESULT get_DocClassName(BSTR* out) override { return HandText(class_.name, out); }
  HRESULT get_CustomProperties(ICustomProperties** out) override { return properties_.CopyTo(out); }
  HRESULT get_Links(ILinks** out) override { return linksObject_.CopyTo(out); }
  // Index fields and variable names are rebuilt from class_ on every call, so two calls give two
  // different objects.
  HRESULT get_IndexFields(IIndexFields** out) override { return Hand(MakeIndexFields(class_.indexFields), out); }
  HRESULT get_BatchVariableNames(IDispatch** out) override {
    return Hand(MakeBatchVariableNames(class_.valueNames), out);
  }
  HRESULT Apply() override {
    // Apply sends a copy of class_ carrying the current custom properties and links; class_ itself
    // is not changed, so Apply can run several times.
    DocumentClass edited = class_;
    edited.customProperties.clear();
    for (const auto& e : *propertyList_) edited.customProperties.push_back({e->name, e->value});
    edited.links = *links_;
    // A missing apply function and one that returns false both give E_FAIL.
    if (!apply_ || !apply_(edited)) return E_FAIL;
    return S_OK;
  }

 private:
  static HRESULT Put(std::u16string& target, BSTR value) {
    target = BstrToString(value);
    return S_OK;
  }

  DocumentClass class_;
  ApplyFunction apply_;
  std::shared_ptr<PropertyList> propertyList_;
  std::shared_ptr<std::vector<LinkDef>> links_;
  CComPtr<ICustomProperties> properties_;
  CComPtr<ILinks> linksObject_;
};

}  // namespace

CComPtr<IEnumVARIANT> MakeEnumVariant(std::vector<CComVariant> items) {
  // The new enumerator starts at the first item.
  return CComPtr<IEnumVARIANT>(new CEnumVariant(std::make_shared<const std::vector<CComVariant>>(std::move(items)), 0));
}

CComPtr<IValue> MakeValue(DocumentValue value) { return CComPtr<IValue>(new CValue(std::move(value))); }

CComPtr<IValues> MakeValues(std::vector<DocumentValue> values) {
  return CComPtr<IValues>(new CValues(std::move(values)));
}

// Leaves the thread's spare empty, so a second call returns an empty vector until another CValues
// is destroyed.
std::vector<DocumentValue> TakeSpareValues() { return std::exchange(t_spareValues, {}); }

CComPtr<IRowValues> MakeRowValues(const DocumentValue& value) { return CComPtr<IRowValues>(new CRowValues(value)); }

CComPtr<ICustomProperties> MakeCustomProperties(std::vector<PropertyDef> properties) {
  return CComPtr<ICustomProperties>(new CCustomProperties(ToPropertyList(std::move(properties))));
}

CComPtr<ILinks> MakeLinks(std::vector<LinkDef> links) {
  return CComPtr<ILinks>(new CLinks(std::make_shared<std::vector<LinkDef>>(std::move(links))));
}

CComPtr<IIndexFields> MakeIndexFields(std::vector<IndexFieldDef> fields) {
  return CComPtr<IIndexFields>(new CIndexFields(std::move(fields)));
}

CComPtr<IDispatch> MakeBatchVariableNames(std::vector<std::u16string> names) {
  CComPtr<IBatchVariableNames2> object(new CBatchVariableNames(std::move(names)));
  // The IDispatch pointer is taken from the IBatchVariableNames2 side, and `object` keeps the
  // object alive while the returned pointer takes its own reference.
  return CComPtr<IDispatch>(static_cast<IDispatch*>(object.get()));
}

std::vector<PropertyDef> ReadCustomProperties(ICustomProperties* properties) {
  std::vector<PropertyDef> out;
  LONG count = 0;
  // Only an exact S_OK counts: a failed or S_FALSE count gives an empty list, and an item that
  // cannot be read is skipped, so the result can be shorter than the count.
  if (!properties || properties->get_Count(&count) != S_OK) return out;
  // Positions run from 1, as ParseKey and At expect.
  for (LONG i = 1; i <= count; ++i) {
    CComPtr<ICustomProperty> p;
    if (properties->get_Item(CComVariant(i), &p) != S_OK || !p) continue;
    CComBSTR name, value;
    p->get_Name(&name);
    p->get_Value(&value);
    out.push_back({name.Str(), value.Str()});
  }
  return out;
}

std::vector<LinkDef> ReadLinks(ILinks* links) {
  std::vector<LinkDef> out;
  LONG count = 0;
  // Uses the same 1-based walk and the same rules for skipping items as ReadCustomProperties.
  if (!links || links->get_Count(&count) != S_OK) return out;
  for (LONG i = 1; i <= count; ++i) {
    CComPtr<ILink> l;
    if (links->get_Item(CComVariant(i), &l) != S_OK || !l) continue;
    LinkDef def;
    CComBSTR source, destination;
    l->get_Source(&source);
    l->get_SourceType(&def.sourceType);
    l->get_Destination(&destination);
    def.source = source.Str();
    def.destination = destination.Str();
    out.push_back(std::move(def));
  }
  return out;
}

CComPtr<IReleaseData> MakeReleaseData(ReleaseDocument document, std::shared_ptr<ReleaseEvents> events) {
  return CComPtr<IReleaseData>(new CReleaseData(std::move(document), std::move(events)));
}

CComPtr<IReleaseSetupData> MakeReleaseSetupData(DocumentClass documentClass, ApplyFunction apply) {
  return CComPtr<IReleaseSetupData>(new CReleaseSetupData(std::move(documentClass), std::move(apply)));
}

}  // namespace capture
