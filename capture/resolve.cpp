#include "capture/resolve.h"

#include "capture/host_objects.h"
#include "platform/com/utf.h"

namespace capture {

namespace {

// The value of `name` in the map, written into a string that keeps its storage (empty when there is none);
// whether the map has it.
bool Find(const TextMap& map, std::u16string_view name, std::u16string& value) {
  auto it = map.find(name);
  if (it == map.end()) {
    value.clear();
    return false;
  }
  value = it->second;
  return true;
}

// The index field of a link. Links mostly follow the order of their fields, so the search starts after the field
// found last; index field names are unique within a class, so the field found is the one FindIndexField finds.
const IndexFieldDef* FindField(const DocumentClass& c, std::u16string_view name, std::size_t& next) {
  const std::size_t count = c.indexFields.size();
  for (std::size_t k = 0; k < count; ++k) {
    std::size_t i = next + k < count ? next + k : next + k - count;
    if (c.indexFields[i].name == name) {
      next = i + 1 < count ? i + 1 : 0;
      return &c.indexFields[i];
    }
  }
  return nullptr;
}

}  // namespace

std::u16string PlatformValue(const DocumentClass& c, const Batch& batch, std::size_t documentIndex,
                             std::u16string_view name, bool* found) {
  return PlatformValue(c, batch, batch.documents.at(documentIndex), documentIndex, name, found);
}

std::u16string PlatformValue(const DocumentClass& c, const Batch& batch, const BatchDocument& doc,
                             std::size_t documentIndex, std::u16string_view name, bool* found) {
  std::u16string value;
  bool hit = Find(doc.values, name, value) || Find(batch.values, name, value);
  if (!hit) {
    hit = true;
    if (name == u"Batch Class Name") value = batch.batchClass.empty() ? c.batchClassName : batch.batchClass;
    else if (name == u"Batch Name") value = batch.name;
    else if (name == u"Document Class Name") value = c.name;
    else if (name == u"Document ID") value = Utf8ToUtf16(std::to_string(documentIndex + 1));
    else if (name == u"First Page Original File Name") value = doc.originalFileName;
    else hit = false;
  }
  if (found) *found = hit;
  return value;
}

std::vector<DocumentValue> ResolveLinks(const DocumentClass& c, const Batch& batch, std::size_t documentIndex) {
  return ResolveLinks(c, batch, batch.documents.at(documentIndex), documentIndex);
}

std::vector<DocumentValue> ResolveLinks(const DocumentClass& c, const Batch& batch, const BatchDocument& doc,
                                        std::size_t documentIndex) {
  // Written over the values of a document released before, whose strings have room for most of these.
  std::vector<DocumentValue> values = TakeSpareValues();
  values.resize(c.links.size());
  std::size_t nextField = 0;
  for (std::size_t i = 0; i < c.links.size(); ++i) {
    const LinkDef& link = c.links[i];
    DocumentValue& v = values[i];
    v.destination = link.destination;
    v.sourceName = link.source;
    v.sourceType = link.sourceType;
    v.tableName.clear();
    v.rows.clear();
    switch (link.sourceType) {
      case KFX_REL_INDEXFIELD: {
        const IndexFieldDef* field = FindField(c, link.source, nextField);
        if (field && !field->table.empty()) {
          v.tableName = field->table;
          v.value.clear();
          if (auto t = doc.tables.find(field->table); t != doc.tables.end()) {
            v.rows.resize(t->second.size());
            for (std::size_t row = 0; row < t->second.size(); ++row) Find(t->second[row], link.source, v.rows[row]);
          }
          if (!v.rows.empty()) v.value = v.rows.front();
        } else {
          Find(doc.indexFields, link.source, v.value);
        }
        break;
      }
      case KFX_REL_TEXTCONSTANT: v.value = link.source; break;
      case KFX_REL_VARIABLE: v.value = PlatformValue(c, batch, doc, documentIndex, link.source); break;
      case KFX_REL_BATCHFIELD: Find(batch.batchFields, link.source, v.value); break;
      default: v.value.clear(); break;
    }
  }
  return values;
}

ReleaseDocument MakeReleaseDocument(const DocumentClass& c, const Batch& batch, std::size_t documentIndex) {
  return MakeReleaseDocument(c, batch, batch.documents.at(documentIndex), documentIndex);
}

ReleaseDocument MakeReleaseDocument(const DocumentClass& c, const Batch& batch, const BatchDocument& doc,
                                    std::size_t documentIndex) {
  ReleaseDocument d;
  d.name = c.instanceName;
  d.kofaxPdfFileName = doc.kofaxPdfFileName;
  d.connectString = c.serverName;
  d.userName = c.userName;
  d.password = c.password;
  d.customProperties = c.customProperties;
  d.values = ResolveLinks(c, batch, doc, documentIndex);
  return d;
}

}  // namespace capture
