#include "platform/ado/sqlite/sqlite_pool.h"

#include <cstdlib>
#include <cstring>

#include "platform/ado/sqlite/sqlite_provider.h"
#include "platform/ado/text.h"
#include "platform/com/utf.h"

namespace ado::sqlite {
namespace detail {

std::unique_ptr<Database> Pool::Take(const std::string& key) {
  std::unique_ptr<Database> found = idle_.Take(key);
  if (found && !found->LibrariesUnchanged()) found.reset();
  return found;
}

void Pool::Give(std::unique_ptr<Database> db) {
  if (!db) return;
  if (db->owner != CurrentProcess()) {
    (void)db.release();  // a connection inherited over fork() belongs to the parent: never touch it here
    return;
  }
  bool reuse = Enabled() && db->reusable && db->Quiesce();
  db->NoteDataVersions();
  if (!reuse) return;
  std::string key = db->poolKey;
  idle_.Give(std::move(key), std::move(db));
}

bool Pool::Enabled() {
  static const bool enabled = [] {
    const char* v = std::getenv(kPoolingVariable);
    return !(v &&
             (std::strcmp(v, "0") == 0 || EqualsNoCase(Utf8ToUtf16(v), u"off") || EqualsNoCase(Utf8ToUtf16(v), u"no")));
  }();
  return enabled;
}

Pool& ThePool() {
  static Pool* pool = new Pool;  // lives as long as the process; emptied at exit by the closer below
  return *pool;
}

namespace {
struct PoolCloser {
  ~PoolCloser() { ThePool().Shutdown(); }
} g_poolCloser;
}  // namespace

}  // namespace detail

std::size_t IdleConnections() { return detail::ThePool().Idle(); }

std::size_t CloseIdleConnections() { return detail::ThePool().CloseIdle(); }

}  // namespace ado::sqlite
