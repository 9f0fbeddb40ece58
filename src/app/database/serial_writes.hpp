#pragma once
// SQLite takes one writer at a time, and handing its write lock from one waiting thread to
// the next costs a wake-up each time. Short write units of a hot route are handed in here
// instead: the thread that finds no one running them runs the queued units back to back in
// one transaction, each unit under a savepoint of its own (a failing unit is undone alone),
// and wakes each caller once the batch has committed, with its own unit's failure if any.
// Units commit nothing themselves: their commit() calls wait for the batch's. On PostgreSQL
// a unit simply runs on the caller's own unit of work and is committed after it.
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/database/database.hpp"
#include "app/database/wait_slot.hpp"

namespace zorv::db {

class Session;

class SerialWrites {
public:
    using Unit = std::function<void(Session&)>;
    explicit SerialWrites(Database& database) : db_(database) {}

    // Runs `unit` and returns once its writes are committed; throws what the unit threw (its
    // writes undone), or the batch's commit failure. `caller` is the caller's unit of work,
    // with no transaction open: on PostgreSQL the unit runs on it.
    void run(Session& caller, const Unit& unit);

private:
    // Each waiting caller has a slot of its own (wait_slot.hpp).
    struct Pending {
        Pending(const Unit* u, Session* c) : unit(u), caller(c) {}
        const Unit* unit;
        Session* caller;
        WaitSlot slot;
        std::exception_ptr error;
        std::vector<std::shared_ptr<Pending>> wake_after;  // see finish_batch
    };
    using Batch = std::vector<std::shared_ptr<Pending>>;
    void run_batch(const Batch& batch);

    Database& db_;
    std::mutex mu_;
    Batch queue_;
    bool running_ = false;
};

}  // namespace zorv::db
