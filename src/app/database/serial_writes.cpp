#include "app/database/serial_writes.hpp"

#include "app/database/session.hpp"

namespace zorv::db {

namespace {
// Units one thread runs for others before it hands the queue on and returns to its own
// request.
constexpr size_t kMaxRunByOneThread = 64;
}  // namespace

// One transaction for the whole batch, a savepoint per unit: a unit that fails is undone
// alone, and the batch shares one commit.
void SerialWrites::run_batch(const Batch& batch) {
    try {
        Session s(db_, std::nullopt, true);
        s.hold_commits(true);
        for (auto& p : batch) {
            s.exec("SAVEPOINT unit");
            try {
                (*p->unit)(s);
                // The caller's commit mark is committed with its unit's writes.
                p->caller->run_commit_mark(s);
                s.exec("RELEASE unit");
            } catch (...) {
                p->error = std::current_exception();
                s.exec("ROLLBACK TO unit");
                s.exec("RELEASE unit");
            }
        }
        s.hold_commits(false);
        s.commit();
    } catch (...) {
        for (auto& p : batch)
            if (!p->error) p->error = std::current_exception();
    }
}

void SerialWrites::run(Session& caller, const Unit& unit) {
    if (db_.dialect() != Dialect::SQLite) {
        caller.hold_commits(true);
        try {
            unit(caller);
        } catch (...) {
            caller.hold_commits(false);
            caller.rollback();
            throw;
        }
        caller.hold_commits(false);
        caller.commit();
        return;
    }
    auto mine = std::make_shared<Pending>(&unit, &caller);
    std::unique_lock lock(mu_);
    queue_.push_back(mine);
    if (running_) {
        lock.unlock();
        if (mine->slot.wait() == WaitSlot::Done) {
            wake_the_rest(*mine);
            if (mine->error) std::rethrow_exception(mine->error);
            return;
        }
        lock.lock();  // handed the queue: this caller runs it next
    }
    running_ = true;
    size_t ran = 0;
    while (!queue_.empty() && ran < kMaxRunByOneThread) {
        Batch batch;
        batch.swap(queue_);
        lock.unlock();
        run_batch(batch);
        ran += batch.size();
        finish_batch(batch, mine.get());
        lock.lock();
    }
    // Units that arrived meanwhile: the first of their callers runs them next.
    if (!queue_.empty()) {
        auto next = queue_.front();
        next->slot.set(WaitSlot::Leads);
    } else {
        running_ = false;
    }
    lock.unlock();
    if (mine->error) std::rethrow_exception(mine->error);
}

}  // namespace zorv::db
