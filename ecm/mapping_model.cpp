/*
 * Fills a fixed array of mapping slots from the column catalogue, then moves each slot's source
 * and source type to and from the setup data's links, using the slot's key as the link
 * destination. LoadLinks clears every slot's mapping, then takes each stored link whose
 * destination equals a slot key. SaveLinks removes all stored links and writes one per mapped
 * slot, followed by the fixed original-file links. The catalogue has to be built before LoadLinks,
 * because links are matched only against slot keys. The free functions set or test one entry's
 * mapping, and turn keys and table numbers into names.
 */
#include "ecm/mapping_model.h"

#include "ecm/catalogue.h"

namespace {

// Links that every save writes after the column links: they tell the export where the document's
// original file lives.
struct FixedLink {
  const char16_t* source;
  LONG sourceType;
  const char16_t* destination;
};
constexpr FixedLink kFixedLinks[] = {
    {u"OriginalFolder", KFX_REL_BATCHFIELD, u"OriginalFolder"},
    {u"First Page Original File Name", KFX_REL_VARIABLE, u"OriginalFileName"},
    {u"OriginalFileNameExt", KFX_REL_BATCHFIELD, u"OriginalFileNameExt"},
};

}  // namespace

CMappingModel::CMappingModel(IReleaseSetupData* setupData) : m_pSetupData(setupData) {}

bool CMappingModel::SetEntry(int index, LONG table, LPCOLESTR key, LPCOLESTR label, LPCOLESTR help, LPCOLESTR typeText,
                             bool required) {
  // An out-of-range index returns false and leaves every slot unchanged.
  if (index < 0 || index >= kMappingSlots) return false;
  MappingEntry& entry = m_entries[index];
  entry.table = table;
  entry.key = CComBSTR(key);
  entry.label = CComBSTR(label);
  entry.help = CComBSTR(help);
  entry.typeText = CComBSTR(typeText);
  entry.required = required;
  return true;
}

void CMappingModel::BuildCatalogue() {
  int index = 0;
  // Catalogue columns fill slots from 0 in order, and the result of SetEntry is not checked, so
  // columns past kMappingSlots are dropped. Later slots keep ECM_EMPTY_SLOT and an empty key.
  for (const CatalogueColumn& c : CatalogueColumns()) {
    SetEntry(index, c.table, c.key, c.label, c.help, c.typeText, c.required);
    ++index;
  }
}

int CMappingModel::FindByKey(std::u16string_view key) const {
  for (int i = 0; i < kMappingSlots; ++i) {
    // The first match wins, so an empty key matches the first slot whose key is empty.
    if (m_entries[i].key.View() == key) return i;
  }
  return -1;
}

bool CMappingModel::LoadLinks() {
  // Clearing first means a slot without a stored link reads as unmapped. After an early false
  // return, every slot is left unmapped.
  for (MappingEntry& entry : m_entries) {
    entry.sourceType = KFX_REL_UNDEFINED_LINK;
    entry.source = CComBSTR(u"");
  }
  if (!m_pSetupData) return false;
  CComPtr<ILinks> links;
  if (m_pSetupData->get_Links(&links) != S_OK || !links) return false;
  LONG count = 0;
  if (links->get_Count(&count) != S_OK) return false;

  // The link collection is indexed from 1.
  for (LONG j = 1; j <= count; ++j) {
    CComPtr<ILink> link;
    if (links->get_Item(CComVariant(j), &link) != S_OK || !link) continue;
    CComBSTR destination;
    if (link->get_Destination(&destination) != S_OK) continue;
    int slot = FindByKey(destination.View());
    if (slot < 0) continue;  // also drops the fixed links, which no save loses
    MappingEntry& entry = m_entries[slot];
    CComBSTR source;
    link->get_Source(&source);
    // A type that cannot be read must not pair the new source with an older link's type.
    LONG type = KFX_REL_UNDEFINED_LINK;
    if (link->get_SourceType(&type) != S_OK) type = KFX_REL_UNDEFINED_LINK;
    entry.source = source;
    entry.sourceType = type;
  }
  return true;
}

bool CMappingModel::SaveLinks() {
  if (!m_pSetupData) return false;
  CComPtr<ILinks> links;
  if (m_pSetupData->get_Links(&links) != S_OK || !links) return false;
  // If RemoveAll fails, nothing is written. The results of Add are not checked, so true means the
  // collection was cleared, not that every link was added.
  if (links->RemoveAll() != S_OK) return false;

  for (const MappingEntry& entry : m_entries) {
    // A slot with an undefined type or an empty source writes no link, so on the next load it
    // reads as unmapped.
    if (!IsStoredMapping(entry)) continue;
    CComPtr<ILink> added;
    links->Add(entry.source, entry.sourceType, entry.key, &added);
  }
  for (const FixedLink& fixed : kFixedLinks) {
    CComBSTR source(fixed.source), destination(fixed.destination);
    CComPtr<ILink> added;
    links->Add(source, fixed.sourceType, destination, &added);
  }
  return true;
}

void MapToIndexField(MappingEntry& entry, std::u16string_view field) {
  entry.source = CComBSTR(field);
  entry.sourceType = KFX_REL_INDEXFIELD;
}

void MapToValue(MappingEntry& entry, std::u16string_view valueName) {
  entry.source = CComBSTR(valueName);
  entry.sourceType = KFX_REL_VARIABLE;
}

void MapToTextConstant(MappingEntry& entry, std::u16string_view text) {
  entry.source = CComBSTR(text);
  entry.sourceType = KFX_REL_TEXTCONSTANT;
}

void ClearMapping(MappingEntry& entry) {
  entry.source = CComBSTR(u"");
  entry.sourceType = KFX_REL_UNDEFINED_LINK;
}

bool IsStoredMapping(const MappingEntry& entry) {
  // An empty text constant is not stored: TEXTCONSTANT with "" gives false, and TEXTCONSTANT with
  // "N/A" gives true.
  return entry.sourceType != KFX_REL_UNDEFINED_LINK && !entry.source.IsEmpty();
}

bool IsRequiredSatisfied(const MappingEntry& entry) {
  if (!entry.required) return true;
  if (entry.sourceType == KFX_REL_UNDEFINED_LINK) return false;
  // An index field or value name with an empty source still passes. Only a required slot that is
  // unmapped, or that has an empty text constant, fails.
  return !(entry.sourceType == KFX_REL_TEXTCONSTANT && entry.source.IsEmpty());
}

void SplitKey(std::u16string_view key, std::u16string_view& table, std::u16string_view& column) {
  // "TBHB.BHINV.X" gives "TBHB" and "BHINV", because text after a second full stop is dropped.
  // ".X" gives an empty table and column "X".
  std::size_t first = key.find(u'.');
  if (first == std::u16string_view::npos) {
    table = key;
    column = {};
    return;
  }
  table = key.substr(0, first);
  std::u16string_view rest = key.substr(first + 1);
  column = rest.substr(0, rest.find(u'.'));
}

void SplitKey(std::u16string_view key, std::u16string& table, std::u16string& column) {
  std::u16string_view t, c;
  SplitKey(key, t, c);
  table.assign(t);
  column.assign(c);
}

std::u16string_view EcmTableName(LONG table) {
  switch (table) {
    case ECM_TPEC: return u"TPEC";
    case ECM_TBHB: return u"TBHB";
    case ECM_TBSB: return u"TBSB";
    case ECM_TBLB: return u"TBLB";
    // ECM_EMPTY_SLOT and any unknown number give an empty name.
    default: return {};
  }
}
