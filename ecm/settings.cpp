/*
 * Reads and writes named text settings in a custom-property collection, which is reached directly
 * or through the setup data or release data. The wrapper overloads fetch the collection and pass
 * it on to the collection overload. Each getter assigns the default first, so the output holds the
 * default whenever the getter returns false. ParseCommitMode turns the commit-mode text into a
 * mode and ignores the case of ASCII letters.
 */
#include "ecm/settings.h"

bool GetCustomProperty(ICustomProperties* properties, std::u16string_view name, std::u16string_view defaultValue,
                       std::u16string& value) {
  value.assign(defaultValue);
  if (!properties) return false;
  CComPtr<ICustomProperty> property;
  if (properties->get_Item(CComVariant(name), &property) != S_OK || !property) return false;
  CComBSTR text;
  if (property->get_Value(&text) != S_OK) return false;
  // A property that exists replaces the default, even when its stored text is empty.
  value = text.Str();
  return true;
}

bool GetCustomProperty(IReleaseSetupData* setupData, std::u16string_view name, std::u16string_view defaultValue,
                       std::u16string& value) {
  value.assign(defaultValue);
  if (!setupData) return false;
  CComPtr<ICustomProperties> properties;
  // If the collection itself comes back null, the collection overload returns false.
  if (setupData->get_CustomProperties(&properties) != S_OK) return false;
  return GetCustomProperty(properties, name, defaultValue, value);
}

bool GetCustomProperty(IReleaseData* releaseData, std::u16string_view name, std::u16string_view defaultValue,
                       std::u16string& value) {
  value.assign(defaultValue);
  if (!releaseData) return false;
  CComPtr<ICustomProperties> properties;
  if (releaseData->get_CustomProperties(&properties) != S_OK) return false;
  return GetCustomProperty(properties, name, defaultValue, value);
}

bool SetCustomProperty(ICustomProperties* properties, std::u16string_view name, std::u16string_view value) {
  if (!properties) return false;
  // Removing a property that does not exist fails; that is expected and ignored.
  properties->Remove(CComVariant(name));
  CComBSTR bstrName(name), bstrValue(value);
  CComPtr<ICustomProperty> added;
  // If the add fails after the remove succeeded, the property is left missing.
  return properties->Add(bstrName, bstrValue, &added) == S_OK;
}

bool SetCustomProperty(IReleaseSetupData* setupData, std::u16string_view name, std::u16string_view value) {
  if (!setupData) return false;
  CComPtr<ICustomProperties> properties;
  if (setupData->get_CustomProperties(&properties) != S_OK) return false;
  return SetCustomProperty(properties, name, value);
}

bool ParseCommitMode(std::u16string_view text, CommitMode& mode) {
  auto is = [&](std::u16string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
      char16_t c = text[i];
      // Only A-Z is folded, so "Record" and "RECORD" match "record", while other letters must
      // already be lower case.
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
      if (c != word[i]) return false;
    }
    return true;
  };
  // Empty text counts as "document", the same as a missing property read with an empty default.
  if (text.empty() || is(u"document")) {
    mode = CommitMode::Document;
    return true;
  }
  if (is(u"record")) {
    mode = CommitMode::Record;
    return true;
  }
  // For any other text, mode is left unchanged.
  return false;
}
