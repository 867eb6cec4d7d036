// The embedded library: the IBM i "server" is a folder, each library the SQLite file DIR/LIBRARY.db. A name that
// is not a library name (IsValidLibraryName, SQLite dialect) is never looked up as a file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/ado/library_name.h"
#include "platform/com/comtypes.h"

namespace ado::sqlite {

// DIR/NAME.db
std::filesystem::path LibraryPath(const std::filesystem::path& serverDir, std::u16string_view library);

// The library file of a name, matching the name case-insensitively as the IBM i does; empty if there is none.
std::filesystem::path FindLibraryFile(const std::filesystem::path& dir, std::u16string_view name);

// Creates an empty library file DIR/NAME.db (in WAL mode). S_OK when created, S_FALSE when it already exists,
// E_INVALIDARG for a bad name, E_FAIL (with `error` filled) when the folder is missing or the file cannot be made.
// Tables are then created through ADO: Connection.Execute("CREATE TABLE NAME.T (...)").
HRESULT CreateLibrary(const std::filesystem::path& serverDir, std::u16string_view library,
                      std::u16string* error = nullptr);

}  // namespace ado::sqlite
