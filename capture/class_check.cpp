/*
 * Finds, before any batch runs, what would make the documents of a class fail or land in the wrong
 * columns, and returns it as lists of ClassFinding. CheckClassContent looks only at the class: its
 * settings, each link's source and destination, duplicate destinations, missing fixed links, and
 * the required columns as the setup's own mapping model reads the links. CheckClassConnector
 * creates and drops the class's connector inside a COM apartment. CheckClassDatabase signs on and
 * probes the four ECM tables with zero-row statements. Each check gathers its findings into a
 * Findings in the order they are found.
 */
#include "capture/class_check.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "capture/connector.h"
#include "capture/ecm_database.h"
#include "capture/host_objects.h"
#include "capture/json_io.h"
#include "capture/suggest.h"
#include "ecm/catalogue.h"
#include "ecm/ddl.h"
#include "ecm/mapping_model.h"
#include "ecm/settings.h"
#include "platform/ado/coltypes.h"
#include "platform/com/activation.h"
#include "platform/com/utf.h"

namespace capture {

namespace {

std::string U8(std::u16string_view s) { return Utf16ToUtf8(s); }
// Wraps the UTF-8 text in single quotes for messages.
std::string Quote(std::u16string_view s) { return "'" + U8(s) + "'"; }

// The destinations of the links every save of the setup adds after the column links.
struct FixedLink {
  // The source of the link that the setup adds; type tells whether it is a batch field or a
  // platform value.
  const char16_t* source;
  LONG type;
  const char16_t* destination;
  // Completes the sentence "the export cannot tell ..." in the warning about a missing fixed link.
  const char* purpose;
};
// A class that lacks a link to one of these destinations gets a warning from CheckClassContent,
// not an error.
constexpr FixedLink kFixedLinks[] = {
    {u"OriginalFolder", KFX_REL_BATCHFIELD, u"OriginalFolder", "the folder of the original file"},
    {u"First Page Original File Name", KFX_REL_VARIABLE, u"OriginalFileName", "the original file's name"},
    {u"OriginalFileNameExt", KFX_REL_BATCHFIELD, u"OriginalFileNameExt", "the original file's extension"},
};

// These destinations are accepted even though no catalogue column has them.
bool IsFixedDestination(std::u16string_view destination) {
  for (const FixedLink& f : kFixedLinks)
    if (destination == f.destination) return true;
  return false;
}

// Linear search of the catalogue by a key such as TPEC.PESID; null when no column has that key.
const CatalogueColumn* FindColumn(std::u16string_view key) {
  for (const CatalogueColumn& c : CatalogueColumns())
    if (key == c.key) return &c;
  return nullptr;
}

// The candidates for the closest-name hint on a bad destination: every catalogue key first, then
// the fixed destinations.
std::vector<std::string> DestinationNames() {
  std::vector<std::string> names;
  for (const CatalogueColumn& c : CatalogueColumns()) names.push_back(U8(c.key));
  for (const FixedLink& f : kFixedLinks) names.push_back(U8(f.destination));
  return names;
}

// Returns the value of the first custom property with that name. present tells a property set to
// an empty value apart from an absent one, since both return an empty string.
std::u16string Property(const DocumentClass& c, std::u16string_view name, bool* present = nullptr) {
  if (present) *present = false;
  for (const PropertyDef& p : c.customProperties)
    if (p.name == name) {
      if (present) *present = true;
      return p.value;
    }
  return {};
}

// Collects findings in the order they are found; Take moves them out and is called once, at the
// end of a check.
class Findings {
 public:
  void Error(std::string where, std::string message) {
    list_.push_back({ClassFinding::Error, std::move(where), std::move(message)});
  }
  void Warning(std::string where, std::string message) {
    list_.push_back({ClassFinding::Warning, std::move(where), std::move(message)});
  }
  std::vector<ClassFinding> Take() { return std::move(list_); }

 private:
  std::vector<ClassFinding> list_;
};

// The place of link i in the class file, as a path into its links array: LinkPlace(3) gives
// "/links/3".
std::string LinkPlace(std::size_t i) { return "/links/" + std::to_string(i); }

// Checks that the link's source exists in the class for the link's source type, and reports to out
// under the place at.
void CheckLinkSource(const DocumentClass& c, const LinkDef& link, const std::string& at, Findings& out) {
  switch (link.sourceType) {
    case KFX_REL_INDEXFIELD: {
      const IndexFieldDef* field = c.FindIndexField(link.source);
      if (!field) {
        std::vector<std::string> names;
        for (const IndexFieldDef& f : c.indexFields) names.push_back(U8(f.name));
        // The hint is the class's index field closest to the given name, or nothing when none is
        // close.
        std::string hint = ClosestName(U8(link.source), names);
        out.Error(at, "the class has no index field " + Quote(link.source) +
                          (hint.empty() ? "" : " (did you mean '" + hint + "'?)"));
        return;
      }
      std::u16string table, column;
      // Only the table part of the destination key is used below.
      SplitKey(link.destination, table, column);
      // Warns only for a field that belongs to a table and goes to a catalogue column whose key's
      // table is not TBLB. A fixed destination is not in the catalogue, so FindColumn returns null
      // for it and it never warns.
      if (!field->table.empty() && FindColumn(link.destination) && table != u"TBLB")
        out.Warning(at, "the table field " + Quote(link.source) + " of the table " + Quote(field->table) +
                            " goes to the header column " + U8(link.destination) +
                            ": only the first row's value reaches it");
      return;
    }
    case KFX_REL_BATCHFIELD:
      // Batch fields are matched exactly and get no hint.
      if (std::find(c.batchFields.begin(), c.batchFields.end(), link.source) == c.batchFields.end())
        out.Error(at, "the class has no batch field " + Quote(link.source));
      return;
    case KFX_REL_VARIABLE:
      // Platform values are the class's valueNames; when none is close, the message points to that
      // list.
      if (std::find(c.valueNames.begin(), c.valueNames.end(), link.source) == c.valueNames.end()) {
        std::vector<std::string> names;
        for (const auto& n : c.valueNames) names.push_back(U8(n));
        std::string hint = ClosestName(U8(link.source), names);
        out.Error(at, "the class offers no platform value " + Quote(link.source) +
                          (hint.empty() ? " (see valueNames)" : " (did you mean '" + hint + "'?)"));
      }
      return;
    // Text constants are checked against their column later, by CheckTextConstant, once the
    // destination is known.
    case KFX_REL_TEXTCONSTANT: return;
    // Types 0 to 3 are the four cases above; any other value is reported as is.
    default: out.Error(at, "the link's source type " + std::to_string(link.sourceType) + " is none of 0 to 3");
  }
}

// A text constant goes into every document as it stands: one its column refuses fails every document.
void CheckTextConstant(const LinkDef& link, const CatalogueColumn& column, const std::string& at, Findings& out) {
  // An empty text constant gives only a warning, because the setup drops that link and the
  // documents do not fail for it.
  if (link.source.empty()) {
    out.Warning(at, "an empty text constant is no mapping: the setup drops this link to " + U8(link.destination));
    return;
  }
  const std::string refusal = TextConstantRefusal(column.key, link.source);
  if (!refusal.empty()) out.Error(at, "the database would refuse the text constant for every document: " + refusal);
}

}  // namespace

// Describes the column from its declared type text and names it after the key's table and column.
// It then asks the provider's own value check whether the text binds, and returns the description
// of any refusal.
std::string TextConstantRefusal(std::u16string_view key, std::u16string_view text) {
  const CatalogueColumn* column = FindColumn(key);
  // A key outside the catalogue has no column that could refuse the text, so the result is empty.
  if (!column) return {};
  ado::ColumnInfo info;
  ado::DescribeDeclaredType(column->typeText, info);
  std::u16string table;
  SplitKey(column->key, table, info.name);
  info.tableName = table;
  ado::BoundValue bound;
  ado::ProviderError refusal;
  // The text is passed as a string VARIANT, the form in which a constant reaches the column.
  CComVariant value(text);
  // bound receives the converted value and is not used afterwards.
  if (ado::CheckColumnValue(info, value, bound, refusal)) return {};
  return U8(refusal.description);
}

// True when at least one finding is an error; warnings alone give false.
bool HasErrors(const std::vector<ClassFinding>& findings) {
  return std::any_of(findings.begin(), findings.end(),
                     [](const ClassFinding& f) { return f.severity == ClassFinding::Error; });
}

std::vector<ClassFinding> CheckClassContent(const DocumentClass& c) {
  Findings out;

  if (c.serverName.empty()) out.Error("/serverName", "no server name: the export has no database to connect to");
  bool hasLibrary = false;
  // hasLibrary is filled, but the check rests on the value alone, so an absent library and an
  // empty one give the same error.
  const std::u16string library = Property(c, kLibraryProperty, &hasLibrary);
  if (library.empty())
    out.Error("/customProperties", "no library: set the custom property serverAPILibrary (class-set --library LIB)");
  else if (!IsValidLibraryName(library))
    out.Error(
        "/customProperties/serverAPILibrary",
        Quote(library) + " is not a valid library name (letters, digits, _, $, # and @, not starting with a digit)");
  bool hasCommitMode = false;
  const std::u16string commitMode = Property(c, kCommitModeProperty, &hasCommitMode);
  // The parsed mode is never used; the parse only decides whether the value is accepted.
  CommitMode mode = CommitMode::Document;
  // The export's own reading of the property: a value it refuses fails every document.
  if (hasCommitMode && !ParseCommitMode(commitMode, mode))
    out.Error("/customProperties/commitMode",
              "the commit mode " + Quote(commitMode) + " is neither 'document' (the default) nor 'record'");

  const std::vector<std::string> destinations = DestinationNames();
  // Link positions per accepted destination, for the duplicate check below; std::map orders those
  // reports by destination.
  std::map<std::u16string, std::vector<std::size_t>> byDestination;
  for (std::size_t i = 0; i < c.links.size(); ++i) {
    const LinkDef& link = c.links[i];
    const std::string at = LinkPlace(i);
    // A link without a source is an error only for source types other than text constant; an empty
    // text constant becomes a warning later instead.
    if (link.source.empty() && link.sourceType != KFX_REL_TEXTCONSTANT) {
      out.Error(at, "the link to " + U8(link.destination) + " has no source");
    } else {
      CheckLinkSource(c, link, at, out);
    }
    const CatalogueColumn* column = FindColumn(link.destination);
    // A destination that is neither a catalogue column nor fixed is an error, and that link is
    // left out of the duplicate count.
    if (!column && !IsFixedDestination(link.destination)) {
      std::string hint = ClosestName(U8(link.destination), destinations);
      out.Error(at, Quote(link.destination) + " is no column of the catalogue" +
                        (hint.empty() ? " (see capture-host columns)" : " (did you mean " + hint + "?)"));
      continue;
    }
    byDestination[link.destination].push_back(i);
    // Only a catalogue column has a declared type to check a constant against, so a constant going
    // to a fixed destination is not checked.
    if (column && link.sourceType == KFX_REL_TEXTCONSTANT) CheckTextConstant(link, *column, at, out);
  }
  // One error per destination with two or more links, placed at the first of them. Links 0 and 2
  // to TPEC.PESID give "2 links to TPEC.PESID (/links/0, /links/2)" at /links/0.
  for (const auto& [destination, positions] : byDestination) {
    if (positions.size() < 2) continue;
    std::string places;
    for (std::size_t p : positions) places += (places.empty() ? "" : ", ") + LinkPlace(p);
    out.Error(LinkPlace(positions.front()), std::to_string(positions.size()) + " links to " + U8(destination) + " (" +
                                                places + "): a column takes one value");
  }
  // Each fixed destination missing from byDestination gets a warning that shows, in the class
  // file's JSON form, the link the setup would add.
  for (const FixedLink& fixed : kFixedLinks)
    if (!byDestination.count(fixed.destination))
      out.Warning("/links", std::string("no link to ") + U8(fixed.destination) + ": the export cannot tell " +
                                fixed.purpose + " (the setup adds {\"source\": \"" + U8(fixed.source) +
                                "\", \"type\": \"" + SourceTypeName(fixed.type) + "\", \"destination\": \"" +
                                U8(fixed.destination) + "\"})");

  // Required columns, read back as the setup reads the links, in the order its prompt looks for them.
  CComPtr<IReleaseSetupData> data = MakeReleaseSetupData(c, [](const DocumentClass&) { return false; });
  // The setup data is built with an Apply callback that returns false, so the model only reads the
  // class. BuildCatalogue runs before LoadLinks here, in the same order as the command line's
  // LoadMapping.
  CMappingModel model(data.get());
  model.BuildCatalogue();
  model.LoadLinks();
  for (int slot = 0; slot < kMappingSlots; ++slot) {
    const MappingEntry& entry = model.Entry(slot);
    // Empty slots are skipped; any other slot whose required column is not satisfied becomes an
    // error.
    if (entry.table == ECM_EMPTY_SLOT || IsRequiredSatisfied(entry)) continue;
    out.Error("/links",
              "the required column '" + U8(entry.label.View()) + "' (" + U8(entry.key.View()) + ") is not mapped");
  }
  return out.Take();
}

std::vector<ClassFinding> CheckClassConnector(const DocumentClass& c) {
  Findings out;
  // The COM calls need an apartment on this thread for as long as the script exists; the apartment
  // ends when the function returns.
  ScopedApartment apartment;
  CComPtr<IKfxReleaseScript> script;
  std::string failure;
  // The failure text from CreateReleaseScript is the whole message.
  if (FAILED(CreateReleaseScript(c.connectorProgId, &script, &failure))) out.Error("/connector", failure);
  // The script is released before CoFreeUnusedLibraries, so the connector's module can be
  // unloaded.
  script.Release();
  CoFreeUnusedLibraries();
  return out.Take();
}

std::vector<ClassFinding> CheckClassDatabase(const DocumentClass& c, std::vector<std::string>* report) {
  Findings out;
  const std::string server = U8(c.serverName), library = U8(Property(c, kLibraryProperty));
  // Without a server or with an invalid library name nothing is asked of the database; the finding
  // has no place, because it concerns the class as a whole.
  if (server.empty() || !IsValidLibraryName(library)) {
    out.Error("", "the database is not checked without a server name and a valid library");
    return out.Take();
  }
  const std::string user = U8(c.userName);
  EcmDatabase db;
  std::string error;
  // The user is added to the server's name in messages only when there is one.
  const std::string who = ServerForMessages(server) + (user.empty() ? "" : " as " + user);
  if (!db.Open(server, user, U8(c.password), &error)) {
    out.Error("", "cannot sign on to " + who + ": " + error);
    return out.Take();
  }
  if (report) report->push_back("signed on to " + who);
  // The four ECM tables, from TPEC to TBLB. Each is checked on its own, so a failure on one table
  // still lets the others be checked.
  for (LONG t = ECM_TPEC; t <= ECM_TBLB; ++t) {
    const std::string table = U8(EcmTableName(t)), qualified = library + "." + table;
    std::vector<FieldInfo> fields;
    // The zero-row select reports the table's columns through fields; the row callback never
    // receives a row.
    if (!db.Query(
            "SELECT * FROM " + qualified + " WHERE 1=0", &fields, [](const FieldValues&) { return false; }, &error)) {
      out.Error("", qualified + ": " + error);
      continue;
    }
    std::map<std::string, const FieldInfo*> present;
    for (const FieldInfo& f : fields) {
      std::string upper = f.name;
      // Upper-cased, so that names a database reports in lower case still match the names
      // EcmTableColumns gives.
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      present[upper] = &f;
    }
    std::string missing;
    std::size_t missingCount = 0;
    // Every column the export writes must be present; the missing ones are gathered into one error
    // for the table.
    for (const EcmColumn& column : EcmTableColumns(t)) {
      auto it = present.find(column.name);
      if (it == present.end()) {
        missing += (missing.empty() ? "" : ", ") + column.name;
        ++missingCount;
        continue;
      }
      // A narrower column refuses values the catalogue promises the administrator.
      ado::ColumnInfo expected;
      ado::DescribeDeclaredType(Utf8ToUtf16(column.typeText), expected);
      const FieldInfo& f = *it->second;
      // Character columns are compared by width, all others by precision and scale.
      const bool text = expected.type == adChar || expected.type == adVarChar;
      // A reported width of 0 or less counts as unknown and is not compared. A column that holds
      // 20 characters where 35 are written gives a warning.
      if (text && f.definedSize > 0 && f.definedSize < expected.definedSize)
        out.Warning("", qualified + "." + column.name + " holds " + std::to_string(f.definedSize) +
                            " characters; the export writes up to " + column.typeText);
      // Skipped when the expected precision is 255 or the database reports no precision; otherwise
      // a smaller precision or a smaller scale gives a warning.
      if (!text && expected.precision != 255 && f.precision > 0 &&
          (f.precision < expected.precision || f.scale < expected.numericScale))
        out.Warning("", qualified + "." + column.name + " is (" + std::to_string(f.precision) + ", " +
                            std::to_string(f.scale) + "); the export writes " + column.typeText);
    }
    // A table that lacks columns is not tried with an insert.
    if (missingCount) {
      out.Error(
          "", qualified + " lacks the column" + (missingCount == 1 ? " " : "s ") + missing + " that the export writes");
      continue;
    }
    // The zero-row statement only proves the right to read; the export inserts.
    if (!db.Execute("INSERT INTO " + qualified + " SELECT * FROM " + qualified + " WHERE 1=0", &error)) {
      out.Error("", qualified + ": the user may read but not insert: " + error);
      continue;
    }
    // The report counts the columns the database returned, which may be more than the export
    // writes.
    if (report) report->push_back(qualified + ": " + std::to_string(fields.size()) + " columns, may read and insert");
  }
  return out.Take();
}

}  // namespace capture
