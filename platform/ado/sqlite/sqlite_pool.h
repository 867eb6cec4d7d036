// Connections of the embedded provider kept open between uses, per server folder.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/ado/idle_pool.h"
#include "platform/ado/sqlite/sqlite_database.h"

namespace ado::sqlite::detail {

// Closing the last connection to a library in WAL mode checkpoints the log and drops the page cache; an idle
// connection behind the pool keeps both.
class Pool {
 public:
  // An idle connection to the folder that is still sound, or null.
  std::unique_ptr<Database> Take(const std::string& key);

  void Give(std::unique_ptr<Database> db);

  std::size_t CloseIdle() { return idle_.CloseIdle(); }
  std::size_t Idle() { return idle_.Idle(); }
  // At exit: idle connections are closed (which checkpoints their logs), later returns are closed at once.
  void Shutdown() { idle_.Shutdown(); }

  static bool Enabled();

 private:
  IdlePool<Database, std::string> idle_{8, std::chrono::seconds(60)};
};

// The process's pool; lives as long as the process and is emptied at exit.
Pool& ThePool();

}  // namespace ado::sqlite::detail
