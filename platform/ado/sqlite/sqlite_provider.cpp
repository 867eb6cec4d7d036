#include "platform/ado/sqlite/sqlite_provider.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "platform/ado/provider.h"
#include "platform/ado/sqlite/sqlite_database.h"
#include "platform/ado/sqlite/sqlite_error.h"
#include "platform/ado/sqlite/sqlite_pool.h"
#include "platform/ado/sqlite/sqlite_session.h"
#include "platform/ado/text.h"
#include "platform/com/utf.h"

namespace ado::sqlite {
namespace detail {
namespace {

// Waits for another connection's write in short steps of varying length. SQLite's own busy timeout backs off to
// 100 ms steps, so a station that has waited longest asks least often and can lose its turn again and again to
// stations that keep the library busy; short, jittered steps let every waiting station take its turn.
int WaitForTheLock(void*, int attempt) {
  using Clock = std::chrono::steady_clock;
  thread_local Clock::time_point since;
  thread_local std::minstd_rand jitter(static_cast<unsigned>(Clock::now().time_since_epoch().count() ^ ::getpid()));
  if (attempt == 0) since = Clock::now();
  if (Clock::now() - since >= std::chrono::milliseconds(kBusyTimeoutMs)) return 0;
  std::this_thread::sleep_for(std::chrono::microseconds(200 + jitter() % 800));
  return 1;
}

class SqliteProvider : public Provider {
 public:
  HRESULT Connect(const ConnectRequest& request, std::shared_ptr<Session>& session, ProviderErrors& errors) override {
    std::u16string_view source = request.dataSource;
    if (StartsWithNoCase(source, u"sqlite:")) source.remove_prefix(7);
    std::filesystem::path dir(Utf16ToUtf8(source));
    std::error_code ec;
    if (source.empty() || !std::filesystem::is_directory(dir, ec)) {
      ProviderError e;
      e.description = u"The server folder '" + std::u16string(source) + u"' does not exist.";
      e.sqlState = u"08001";
      e.source = kSource;
      errors.push_back(std::move(e));
      return errors.back().number;
    }
    // The pool's key: the folder as written, made absolute (without asking the file system again).
    std::string key = std::filesystem::absolute(dir, ec).lexically_normal().string();
    if (ec) key = dir.string();
    std::unique_ptr<Database> db = Pool::Enabled() ? ThePool().Take(key) : nullptr;
    if (!db) {
      db = std::make_unique<Database>();
      db->dir = dir;
      db->poolKey = key;
      // No mutex of the connection's own: a connection serves one session at a time, which the pool hands over
      // under its lock, and the SQLite library takes and leaves it in every call otherwise.
      int rc =
          sqlite3_open_v2(":memory:", &db->db,
                          SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
      if (rc != SQLITE_OK) {
        errors.push_back(SqliteError(db->db, rc));
        return errors.back().number;
      }
      sqlite3_extended_result_codes(db->db, 1);
      sqlite3_busy_handler(db->db, &WaitForTheLock, nullptr);
    }
    // When the session and every rowset of it are gone, the connection goes back to the pool.
    std::shared_ptr<Database> shared(db.release(), [](Database* p) { ThePool().Give(std::unique_ptr<Database>(p)); });
    session = MakeSession(std::move(shared));
    return S_OK;
  }
};

SqliteProvider& Instance() {
  static SqliteProvider* provider = new SqliteProvider;  // lives as long as the process
  return *provider;
}

// The provider registers itself as the library loads. The connections call SynchronousSetting below, which keeps
// this file in any link of the library.
[[maybe_unused]] const bool g_registered = (RegisterProvider(u"sqlite", &Instance()), true);

}  // namespace
}  // namespace detail

const char* SynchronousSetting() {
  static const char* setting = [] {
    const char* v = std::getenv(kSynchronousVariable);
    for (const char* allowed : {"FULL", "NORMAL", "EXTRA"})
      if (v && EqualsNoCase(Utf8ToUtf16(v), Utf8ToUtf16(allowed))) return allowed;
    return kSynchronous;
  }();
  return setting;
}

}  // namespace ado::sqlite
