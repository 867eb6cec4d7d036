// The embedded library, in one place: the IBM i "server" is a folder, each library the SQLite file
// DIR/LIBRARY.db. Its name rule (IsValidLibraryName, SQLite dialect: a name that breaks it is never looked up as
// a file), where its file is, how a name finds it, and how one is made. The provider, the ECM tables' set-up, the
// capture host and the tests all go through here.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ado/library_name.h"
#include "platform/com/comtypes.h"

namespace ado::sqlite {

// DIR/NAME.db, the name as written.
std::filesystem::path LibraryPath(const std::filesystem::path& serverDir, std::u16string_view library);
std::filesystem::path LibraryPath(const std::filesystem::path& serverDir, std::string_view library);

// The library file of a name, matching the name case-insensitively as the IBM i does; empty if there is none.
// Only a regular file is a library.
std::filesystem::path FindLibraryFile(const std::filesystem::path& serverDir, std::u16string_view library);

enum class Creation { Created, AlreadyExists, InvalidName, Failed };

struct CreatedLibrary {
  Creation result = Creation::Failed;
  std::filesystem::path file;  // the new file, or the one already there
  std::string error;           // why it failed
};

// Makes the library file DIR/NAME.db in an existing folder, in WAL mode, with `statements` run in it in one
// transaction. It is built under a temporary name and linked into place, so the file appears only complete and
// never replaces anything: an entry of that name in any letter case gives AlreadyExists. A name that is not a
// library name (SQLite dialect) gives InvalidName before anything is made.
CreatedLibrary CreateLibraryFile(const std::filesystem::path& serverDir, std::string_view library,
                                 const std::vector<std::string>& statements);

// An empty library for tests or set-up (CreateLibraryFile without statements). S_OK when created, S_FALSE when it
// already exists, E_INVALIDARG for a bad name, E_FAIL (with `error` filled) when the folder is missing or the file
// cannot be made. Tables are then created through ADO: Connection.Execute("CREATE TABLE NAME.T (...)").
HRESULT CreateLibrary(const std::filesystem::path& serverDir, std::u16string_view library,
                      std::u16string* error = nullptr);

}  // namespace ado::sqlite
