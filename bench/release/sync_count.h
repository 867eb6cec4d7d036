// Counts the syncs SQLite asks of the file system in this process: a wrapper around the default VFS, made the
// default before the first connection opens, so the connector's provider and the baseline are counted alike.
#pragma once

#include <cstdint>

namespace bench {

// Installs the counting VFS; call before any SQLite connection opens. False when SQLite refused it.
bool CountSqliteSyncs();
// Syncs (xSync calls of database and log files) since CountSqliteSyncs.
std::uint64_t SqliteSyncs();

}  // namespace bench
