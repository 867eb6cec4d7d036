/*
 * Decides whether a library name can stand unquoted in SQL text for a given dialect. Narrow and
 * UTF-16 names share one template check.
 */
#include "platform/ado/library_name.h"

#include <type_traits>

namespace ado {
namespace {

// ASCII only, whatever the process's locale says a letter is.
bool IsLibraryChar(char16_t c, SqlDialect dialect) {
  // Plain range comparisons, so the result does not depend on the process locale.
  if ((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'$')
    return true;
  // '#' and '@' are accepted in every dialect except PostgreSQL.
  return dialect != SqlDialect::PostgreSQL && (c == u'#' || c == u'@');
}

template <class Char>
bool IsValidName(std::basic_string_view<Char> library, SqlDialect dialect) {
  if (library.empty() || library.size() > 128) return false;
  // A leading digit is refused in every dialect; a leading '$' is refused only for PostgreSQL.
  if (library[0] >= '0' && library[0] <= '9') return false;
  if (dialect == SqlDialect::PostgreSQL && library[0] == '$') return false;
  for (Char c : library)
    if (!IsLibraryChar(static_cast<std::make_unsigned_t<Char>>(c), dialect)) return false;
  return true;
}

}  // namespace

bool IsValidLibraryName(std::string_view library, SqlDialect dialect) { return IsValidName(library, dialect); }
bool IsValidLibraryName(std::u16string_view library, SqlDialect dialect) { return IsValidName(library, dialect); }

}  // namespace ado
