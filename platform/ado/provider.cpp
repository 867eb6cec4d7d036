/*
 * Keeps the process-wide list of providers by kind, reads connection strings, picks a provider
 * kind for a data source, indexes column names case-insensitively and writes INSERT text.
 * RegisterProvider and FindProvider share one list behind one mutex. ScanConnectionString does all
 * the reading of a connection string, and ParseConnectionString keeps its parts that have a key.
 * ColumnIndex::Build fills a power-of-two open-addressing table that Find probes linearly.
 */
#include "platform/ado/provider.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/com/utf.h"

namespace ado {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::pair<std::u16string, Provider*>> providers;
};
Registry& Providers() {
  // Made on first use, so a provider registering from a static object in another file finds it
  // ready, whatever order static objects are built in.
  static Registry* r = new Registry;  // providers register from static objects; never destroyed
  return *r;
}

}  // namespace

namespace {
// FNV-1a over the ASCII-lowercased code units, so names that differ only in ASCII case hash alike.
std::uint32_t HashNoCase(std::u16string_view name) {
  std::uint32_t h = 2166136261u;
  for (char16_t c : name) h = (h ^ LowerAscii(c)) * 16777619u;
  return h;
}
}  // namespace

std::shared_ptr<const ColumnIndex> ColumnIndex::Build(const std::vector<ColumnInfo>& columns) {
  auto index = std::make_shared<ColumnIndex>();
  // The smallest power of two, at least 8, that is no less than twice the column count: 5 columns
  // give 10, so 16 slots. At most half the slots are used, so a probe always meets an empty slot,
  // and `& (size - 1)` stands in for a modulo.
  std::size_t size = 8;
  while (size < columns.size() * 2) size *= 2;
  index->slots_.assign(size, Slot());
  index->names_.reserve(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    index->names_.push_back(columns[i].name);
    // The name is pushed first so indices match Columns(). A repeated name gets no slot, so Find
    // keeps returning the earlier column.
    if (index->Find(columns[i].name) != npos) continue;  // an earlier column of that name wins
    std::uint32_t hash = HashNoCase(columns[i].name);
    std::size_t slot = hash & (size - 1);
    while (index->slots_[slot].column != 0) slot = (slot + 1) & (size - 1);
    index->slots_[slot] = Slot{hash, static_cast<std::uint32_t>(i + 1)};
  }
  return index;
}

std::size_t ColumnIndex::Find(std::u16string_view name) const {
  if (slots_.empty()) return npos;
  std::size_t mask = slots_.size() - 1;
  std::uint32_t hash = HashNoCase(name);
  // Probing stops at the first empty slot; the stored hash is compared before the names.
  for (std::size_t slot = hash & mask; slots_[slot].column != 0; slot = (slot + 1) & mask) {
    std::size_t column = slots_[slot].column - 1;
    if (slots_[slot].hash == hash && EqualsNoCase(names_[column], name)) return column;
  }
  return npos;
}

// Every pair is checked, so the last of repeated keys is returned.
const std::u16string* ConnectionProperties::Find(std::u16string_view key) const {
  const std::u16string* found = nullptr;
  for (const auto& [k, v] : pairs)
    if (EqualsNoCase(k, key)) found = &v;
  return found;
}

void ScanConnectionString(std::u16string_view text, const std::function<bool(const ConnectionStringPart&)>& visit) {
  std::size_t i = 0, n = text.size();
  ConnectionStringPart part;
  while (i < n) {
    std::size_t eq = i;
    while (eq < n && text[eq] != u'=' && text[eq] != u';') ++eq;
    // Also ends the scan when no '=' is left: i becomes n + 1. For "a;b=1" the "a" is skipped and
    // the scan resumes at "b".
    if (eq >= n || text[eq] == u';') {  // a part without '=' is skipped
      i = eq + 1;
      continue;
    }
    part.key = TrimBlanks(text.substr(i, eq - i));
    std::size_t j = eq + 1;
    while (j < n && IsBlank(text[j])) ++j;
    part.valueAt = j;
    part.value.clear();
    // valueAt is taken before j moves, so it points at the opening quote.
    part.quoted = j < n && (text[j] == u'"' || text[j] == u'\'');
    if (part.quoted) {
      char16_t quote = text[j++];
      while (j < n) {
        if (text[j] == quote) {
          // A doubled quote stands for one: 'it''s' reads as it's.
          if (j + 1 < n && text[j + 1] == quote) {
            part.value += quote;
            j += 2;
            continue;
          }
          ++j;
          break;
        }
        part.value += text[j++];
      }
      while (j < n && text[j] != u';') ++j;  // anything after the closing quote is dropped
    } else {
      std::size_t end = j;
      while (end < n && text[end] != u';') ++end;
      part.value = TrimBlanks(text.substr(j, end - j));
      j = end;
    }
    if (!visit(part)) return;
    // Steps over the ';', or past the end of the text.
    i = j + 1;
  }
}

ConnectionProperties ParseConnectionString(std::u16string_view text) {
  ConnectionProperties props;
  ScanConnectionString(text, [&](const ConnectionStringPart& part) {
    // A part such as "=x" has an empty key and is dropped.
    if (!part.key.empty()) props.pairs.emplace_back(part.key, part.value);
    return true;
  });
  return props;
}

void RegisterProvider(std::u16string_view kind, Provider* provider) {
  auto& r = Providers();
  std::lock_guard lock(r.mutex);
  for (auto& entry : r.providers) {
    // A second registration of a kind replaces the provider and keeps its place in the list.
    if (EqualsNoCase(entry.first, kind)) {
      entry.second = provider;
      return;
    }
  }
  r.providers.emplace_back(std::u16string(kind), provider);
}

Provider* FindProvider(std::u16string_view kind) {
  auto& r = Providers();
  std::lock_guard lock(r.mutex);
  for (auto& entry : r.providers)
    if (EqualsNoCase(entry.first, kind)) return entry.second;
  return nullptr;
}

std::u16string ProviderKindFor(std::u16string_view dataSource) {
  if (StartsWithNoCase(dataSource, u"sqlite:")) return u"sqlite";
  if (StartsWithNoCase(dataSource, u"odbc:")) return u"odbc";
  if (!dataSource.empty()) {
    std::error_code ec;
    // The error_code form returns false rather than throwing for a path that cannot be checked, so
    // such a name goes to odbc, as an empty name does.
    if (std::filesystem::is_directory(std::filesystem::path(Utf16ToUtf8(dataSource)), ec)) return u"sqlite";
  }
  return u"odbc";
}

std::u16string InsertStatementText(std::u16string_view target, const ColumnFlags& columns,
                                   const std::function<std::u16string(std::size_t)>& names) {
  std::u16string list, marks;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!columns[i]) continue;
    if (!list.empty()) {
      list += u", ";
      marks += u", ";
    }
    list += names(i);
    marks += u"?";
  }
  std::u16string sql = u"INSERT INTO " + std::u16string(target);
  // Flags {1,0,1} with names A, B, C give "INSERT INTO T (A, C) VALUES (?, ?)".
  return sql + (list.empty() ? u" DEFAULT VALUES" : u" (" + list + u") VALUES (" + marks + u")");
}

}  // namespace ado
