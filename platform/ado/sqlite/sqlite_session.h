// A session of the embedded provider: the statements and transactions of one ADO connection.
#pragma once

#include <memory>

#include "platform/ado/provider.h"
#include "platform/ado/sqlite/sqlite_database.h"

namespace ado::sqlite::detail {

// The connection goes back to the pool when the session and every rowset of it are gone.
std::shared_ptr<Session> MakeSession(std::shared_ptr<Database> db);

}  // namespace ado::sqlite::detail
