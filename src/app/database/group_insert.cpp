#include "app/database/group_insert.hpp"

#include "app/database/session.hpp"

namespace zorv::db {

namespace {
// Batches one caller writes back to back before it hands the queue on: handing it to a
// sleeping thread puts a wake-up between two commits.
constexpr int kRoundsByOneThread = 4;
}  // namespace

void GroupInsert::insert(Columns row) {
    auto mine = std::make_shared<Pending>();
    mine->row = std::move(row);
    std::unique_lock lock(mu_);
    queue_.push_back(mine);
    if (writing_) {
        lock.unlock();
        if (mine->slot.wait() == WaitSlot::Done) {
            if (mine->error) std::rethrow_exception(mine->error);
            return;
        }
        lock.lock();  // handed the queue: this caller writes next
    }
    writing_ = true;
    // Everything queued so far, this caller's row included, then what came in meanwhile.
    for (int round = 0; round < kRoundsByOneThread && !queue_.empty(); ++round) {
        std::vector<std::shared_ptr<Pending>> batch;
        batch.swap(queue_);
        lock.unlock();
        std::exception_ptr error;
        try {
            Session s(db_, std::nullopt, true);
            std::vector<Columns> rows;
            rows.reserve(batch.size());
            for (auto& p : batch) rows.push_back(std::move(p->row));
            s.insert_rows(table_, rows);
            s.commit();
        } catch (...) {
            error = std::current_exception();
        }
        for (auto& p : batch) {
            p->error = error;
            if (p == mine) mine->slot.set_own(WaitSlot::Done);
            else p->slot.set(WaitSlot::Done);
        }
        lock.lock();
    }
    // Rows that arrived meanwhile: the first of their callers writes them next.
    if (!queue_.empty()) {
        auto next = queue_.front();
        next->slot.set(WaitSlot::Leads);
    } else {
        writing_ = false;
    }
    lock.unlock();
    if (mine->error) std::rethrow_exception(mine->error);
}

}  // namespace zorv::db
