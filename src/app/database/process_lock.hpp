#pragma once
// A lock shared by every server process on one PostgreSQL database (an advisory lock held by
// one pooled connection for the lock's lifetime). Start-up tasks hold it so that processes
// started together run them one after the other. On SQLite it holds nothing: one machine
// serves one file, and SQLite's own write lock already orders the writers.
#include <cstdint>

#include "app/database/database.hpp"

namespace zorv::db {

class ProcessLock {
public:
    ProcessLock(Database& database, int64_t key);
    ~ProcessLock();
    ProcessLock(const ProcessLock&) = delete;
    ProcessLock& operator=(const ProcessLock&) = delete;

private:
    Lease lease_;
    int64_t key_;
};

// The key of the start-up tasks' lock.
constexpr int64_t kStartupLockKey = 0x5a4f5256'00000001;  // "ZORV", 1

}  // namespace zorv::db
