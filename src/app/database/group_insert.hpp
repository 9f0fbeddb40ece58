#pragma once
// Group commit for small rows that many requests write at once (the request audit):
// rows handed in at the same moment go into one transaction, and every caller returns
// only when its row is committed, or with the failure of the batch.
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
    GroupInsert(Database& database, const Table& table) : db_(database), table_(table) {}

    // Inserts the row, together with the rows other threads hand in meanwhile; throws
    // when the batch could not be committed.
    void insert(Columns row);

private:
    // Each waiting caller has a slot of its own (wait_slot.hpp).
    struct Pending {
        Columns row;
        WaitSlot slot;
        std::exception_ptr error;
    };
    Database& db_;
    const Table& table_;
    std::mutex mu_;
    std::vector<std::shared_ptr<Pending>> queue_;
    bool writing_ = false;
};

}  // namespace zorv::db
