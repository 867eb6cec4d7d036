#include "platform/ado/sqlite/embedded_library.h"

#include <sqlite3.h>

#include "platform/ado/sqlite/sqlite_provider.h"
#include "platform/ado/sqlite/sqlite_statement.h"
#include "platform/ado/text.h"
#include "platform/com/utf.h"

namespace ado::sqlite {

std::filesystem::path FindLibraryFile(const std::filesystem::path& dir, std::u16string_view name) {
  std::error_code ec;
  for (auto candidate : {LibraryPath(dir, name), LibraryPath(dir, UpperAscii(name))}) {
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  std::u16string wanted = UpperAscii(name) + u".DB";
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    if (UpperAscii(Utf8ToUtf16(it->path().filename().string())) == wanted && it->is_regular_file(ec))
      return it->path();
  }
  return {};
}

std::filesystem::path LibraryPath(const std::filesystem::path& serverDir, std::u16string_view library) {
  return serverDir / (Utf16ToUtf8(library) + ".db");
}

HRESULT CreateLibrary(const std::filesystem::path& serverDir, std::u16string_view library, std::u16string* error) {
  auto fail = [&](HRESULT hr, std::u16string text) {
    if (error) *error = std::move(text);
    return hr;
  };
  if (!IsValidLibraryName(library)) return fail(E_INVALIDARG, u"'" + std::u16string(library) + u"' is not a library name.");
  std::error_code ec;
  if (!std::filesystem::is_directory(serverDir, ec))
    return fail(E_FAIL, u"The server folder '" + Utf8ToUtf16(serverDir.string()) + u"' does not exist.");
  if (!FindLibraryFile(serverDir, library).empty()) return S_FALSE;
  std::filesystem::path file = LibraryPath(serverDir, library);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc == SQLITE_OK) {
    std::string sql = std::string("PRAGMA journal_mode=") + kJournalMode;
    rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  }
  std::u16string message = rc == SQLITE_OK ? u"" : detail::FromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  sqlite3_close_v2(db);
  if (rc != SQLITE_OK) return fail(E_FAIL, u"Library file '" + Utf8ToUtf16(file.string()) + u"': " + message);
  return S_OK;
}

}  // namespace ado::sqlite
