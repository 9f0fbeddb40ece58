#include "app/database/group_insert.hpp"

#include "app/database/session.hpp"

namespace zorv::db {

namespace {
// Batches one caller writes back to back before it hands its turn on: handing it to a
// sleeping thread puts a wake-up between two commits.
constexpr int kRoundsByOneThread = 4;
}  // namespace

GroupInsert::GroupInsert(Database& database, const Table& table, Commit commit)
    : db_(database),
      table_(table),
      commit_(commit),
      // SQLite takes one writer at a time anyway. On PostgreSQL a batch is two round trips
      // the writer sits out; meanwhile the next rows go out on another connection.
      max_writers_(database.dialect() == Dialect::SQLite ? 1 : 4) {}

void GroupInsert::insert(Columns row) {
    auto mine = std::make_shared<Pending>();
    mine->row = std::move(row);
    std::unique_lock lock(mu_);
    if (writers_ < max_writers_) {
        ++writers_;
    } else {
        queue_.push_back(mine);
        lock.unlock();
        if (mine->slot.wait() == WaitSlot::Done) {
            wake_the_rest(*mine);
            if (mine->error) std::rethrow_exception(mine->error);
            return;
        }
        lock.lock();  // handed a writer's turn, and taken off the queue for it
    }
    // This caller's row with everything queued so far, then what came in meanwhile.
    std::vector<std::shared_ptr<Pending>> batch{mine};
    for (int round = 0; round < kRoundsByOneThread && (round == 0 || !queue_.empty()); ++round) {
        if (round > 0) batch.clear();
        batch.insert(batch.end(), queue_.begin(), queue_.end());
        queue_.clear();
        lock.unlock();
        std::exception_ptr error;
        try {
            Session s(db_, std::nullopt, true);
            if (commit_ == Commit::NoFlushWait) s.commit_without_flush_wait();
            std::vector<Columns> rows;
            rows.reserve(batch.size());
            for (auto& p : batch) rows.push_back(std::move(p->row));
            s.insert_rows(table_, rows);
            s.commit();
        } catch (...) {
            error = std::current_exception();
        }
        for (auto& p : batch) p->error = error;
        finish_batch(batch, mine.get());
        lock.lock();
    }
    // Rows that arrived meanwhile: the first of their callers takes this turn and writes them.
    if (!queue_.empty()) {
        auto next = queue_.front();
        queue_.erase(queue_.begin());
        next->slot.set(WaitSlot::Leads);
    } else {
        --writers_;
    }
    lock.unlock();
    if (mine->error) std::rethrow_exception(mine->error);
}

}  // namespace zorv::db
