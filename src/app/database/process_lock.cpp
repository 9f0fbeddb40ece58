#include "app/database/process_lock.hpp"

#include "app/database/connection.hpp"

namespace zorv::db {

ProcessLock::ProcessLock(Database& database, int64_t key) : key_(key) {
    if (database.dialect() != Dialect::PostgreSQL) return;
    lease_ = database.acquire();
    lease_->execute("SELECT pg_advisory_lock(?)", {Value(key_)});
}

ProcessLock::~ProcessLock() {
    if (!lease_) return;
    try {
        lease_->execute("SELECT pg_advisory_unlock(?)", {Value(key_)});
    } catch (...) {
        // A connection that cannot unlock is closed, which releases the lock too.
        lease_.discard();
    }
}

}  // namespace zorv::db
