#include "app/database/group_insert.hpp"

#include "app/database/session.hpp"

namespace zorv::db {

void GroupInsert::insert(Columns row) {
    Pending mine{std::move(row), false, nullptr};
    std::unique_lock lock(mu_);
    queue_.push_back(&mine);
    while (!mine.done) {
        if (writing_) {
            cv_.wait(lock);
            continue;
        }
        // This caller writes everything queued so far, its own row included.
        writing_ = true;
        std::vector<Pending*> batch;
        batch.swap(queue_);
        lock.unlock();
        std::exception_ptr error;
        try {
            Session s(db_, std::nullopt, true);
            for (auto* p : batch) s.insert(table_, p->row);
            s.commit();
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        for (auto* p : batch) {
            p->done = true;
            p->error = error;
        }
        writing_ = false;
        cv_.notify_all();
    }
    if (mine.error) std::rethrow_exception(mine.error);
}

}  // namespace zorv::db
