#include "app/database/group_insert.hpp"

#include "app/database/session.hpp"

namespace zorv::db {

void GroupInsert::insert(Columns row) {
    Pending mine;
    mine.row = std::move(row);
    std::unique_lock lock(mu_);
    queue_.push_back(&mine);
    if (writing_) {
        mine.cv.wait(lock, [&] { return mine.done || mine.leads; });
        if (mine.done) {
            if (mine.error) std::rethrow_exception(mine.error);
            return;
        }
    }
    // This caller writes everything queued so far, its own row included.
    writing_ = true;
    std::vector<Pending*> batch;
    batch.swap(queue_);
    lock.unlock();
    std::exception_ptr error;
    try {
        Session s(db_, std::nullopt, true);
        std::vector<Columns> rows;
        rows.reserve(batch.size());
        for (auto* p : batch) rows.push_back(std::move(p->row));
        s.insert_rows(table_, rows);
        s.commit();
    } catch (...) {
        error = std::current_exception();
    }
    lock.lock();
    for (auto* p : batch) {
        p->done = true;
        p->error = error;
        if (p != &mine) p->cv.notify_one();
    }
    // Rows that arrived meanwhile: the first of their callers writes them next.
    if (!queue_.empty()) {
        queue_.front()->leads = true;
        queue_.front()->cv.notify_one();
    } else {
        writing_ = false;
    }
    lock.unlock();
    if (error) std::rethrow_exception(error);
}

}  // namespace zorv::db
