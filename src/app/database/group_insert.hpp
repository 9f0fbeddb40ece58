#pragma once
// Group commit for small rows that many requests write at once (the request audit):
// rows handed in at the same moment go into one transaction, and every caller returns
// only when its row is committed, or with the failure of the batch. On PostgreSQL a few
// batches are in flight at once.
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

#include "app/database/database.hpp"
#include "app/database/wait_slot.hpp"
#include "app/database/table.hpp"

namespace zorv::db {

class GroupInsert {
public:
    using Columns = std::vector<std::pair<std::string, Value>>;
    // `Commit::NoFlushWait`: a batch's COMMIT does not wait for the disk (see
    // Session::commit_without_flush_wait), for rows that nothing the caller does depends on.
    enum class Commit { Durable, NoFlushWait };
    GroupInsert(Database& database, const Table& table, Commit commit = Commit::Durable);

    // Inserts the row, together with the rows other threads hand in meanwhile; throws
    // when the batch could not be committed.
    void insert(Columns row);

private:
    // Each waiting caller has a slot of its own (wait_slot.hpp).
    struct Pending {
        Columns row;
        WaitSlot slot;
        std::exception_ptr error;
        std::vector<std::shared_ptr<Pending>> wake_after;  // see finish_batch
    };
    Database& db_;
    const Table& table_;
    Commit commit_;
    int max_writers_;  // batches in flight at once
    std::mutex mu_;
    std::vector<std::shared_ptr<Pending>> queue_;  // rows waiting for a writer
    int writers_ = 0;
};

}  // namespace zorv::db
