#include "platform/ado/sqlite/embedded_library.h"

#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

#include "platform/ado/sqlite/sqlite_file.h"
#include "platform/ado/sqlite/sqlite_provider.h"
#include "platform/ado/text.h"
#include "platform/com/utf.h"

namespace fs = std::filesystem;

namespace ado::sqlite {
namespace {

// Whether a folder entry's name is the library's file name: SQL names are not case-sensitive, file names are.
bool NamesLibrary(const fs::path& entry, std::u16string_view library) {
  std::u16string text = Utf8ToUtf16(entry.filename().string());
  std::u16string_view name = text;
  return name.size() == library.size() + 3 && EqualsNoCase(name.substr(0, library.size()), library) &&
         EqualsNoCase(name.substr(library.size()), u".db");
}

// The entry of the folder that names the library, as written, in upper case, or in any case; empty if none.
// `filesOnly`: only a regular file counts (one that can be opened); otherwise anything in the way does.
fs::path FindEntry(const fs::path& dir, std::u16string_view library, bool filesOnly) {
  auto counts = [&](const fs::path& p) {
    std::error_code ec;
    return filesOnly ? fs::is_regular_file(p, ec) : fs::exists(fs::symlink_status(p, ec));
  };
  std::error_code ec;
  for (const fs::path& candidate : {LibraryPath(dir, library), LibraryPath(dir, UpperAscii(library))})
    if (counts(candidate)) return candidate;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (NamesLibrary(it->path(), library) && counts(it->path())) return it->path();
  return {};
}

}  // namespace

fs::path LibraryPath(const fs::path& serverDir, std::u16string_view library) {
  return serverDir / (Utf16ToUtf8(library) + ".db");
}

fs::path LibraryPath(const fs::path& serverDir, std::string_view library) {
  return serverDir / (std::string(library) + ".db");
}

fs::path FindLibraryFile(const fs::path& serverDir, std::u16string_view library) {
  return FindEntry(serverDir, library, true);
}

CreatedLibrary CreateLibraryFile(const fs::path& serverDir, std::string_view library,
                                 const std::vector<std::string>& statements) {
  CreatedLibrary made;
  if (!IsValidLibraryName(library)) {
    made.result = Creation::InvalidName;
    return made;
  }
  made.file = LibraryPath(serverDir, library);
  if (fs::path existing = FindEntry(serverDir, Utf8ToUtf16(library), false); !existing.empty()) {
    made.result = Creation::AlreadyExists;
    made.file = existing;
    return made;
  }

  // Built under a temporary name and linked into place: nobody sees a library without its tables, and an
  // existing one is never replaced.
  std::random_device random;
  const std::string temp = (serverDir / ("." + std::string(library) + ".db.tmp-" + std::to_string(random()))).string();
  std::string& error = made.error;
  std::unique_ptr<File> db = File::Open(temp, File::Access::Create, &error);
  bool ok = db != nullptr;
  if (ok) ok = db->Exec(std::string("PRAGMA journal_mode=") + kJournalMode, &error);
  if (ok) ok = db->Exec("BEGIN", &error);
  for (const std::string& statement : statements)
    if (ok) ok = db->Exec(statement, &error);
  if (ok) ok = db->Exec("COMMIT", &error);
  if (db && !db->Close() && ok) {
    ok = false;
    error = "cannot close the new file";
  }
  const std::string path = made.file.string();
  if (ok && ::link(temp.c_str(), path.c_str()) != 0) {
    int linkError = errno;
    std::error_code ec;
    // File systems without hard links: a rename is not atomic against a concurrent creator, but close.
    if (linkError != EEXIST && !fs::exists(path, ec) && ::rename(temp.c_str(), path.c_str()) == 0) linkError = 0;
    if (linkError != 0) {
      ok = false;
      error = linkError == EEXIST ? "the file appeared meanwhile" : std::generic_category().message(linkError);
    }
  }
  std::error_code ec;
  fs::remove(temp, ec);
  fs::remove(temp + "-wal", ec);
  fs::remove(temp + "-shm", ec);
  made.result = ok ? Creation::Created : Creation::Failed;
  return made;
}

HRESULT CreateLibrary(const fs::path& serverDir, std::u16string_view library, std::u16string* error) {
  auto fail = [&](HRESULT hr, std::u16string text) {
    if (error) *error = std::move(text);
    return hr;
  };
  if (!IsValidLibraryName(library))
    return fail(E_INVALIDARG, u"'" + std::u16string(library) + u"' is not a library name.");
  std::error_code ec;
  if (!fs::is_directory(serverDir, ec))
    return fail(E_FAIL, u"The server folder '" + Utf8ToUtf16(serverDir.string()) + u"' does not exist.");
  CreatedLibrary made = CreateLibraryFile(serverDir, Utf16ToUtf8(library), {});
  switch (made.result) {
    case Creation::Created: return S_OK;
    case Creation::AlreadyExists: return S_FALSE;
    case Creation::InvalidName: break;
    case Creation::Failed:
      return fail(E_FAIL, u"Library file '" + Utf8ToUtf16(made.file.string()) + u"': " + Utf8ToUtf16(made.error));
  }
  return fail(E_INVALIDARG, u"'" + std::u16string(library) + u"' is not a library name.");
}

}  // namespace ado::sqlite
