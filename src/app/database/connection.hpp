#pragma once
// One live connection to either database. Statements use "?" placeholders; the
// PostgreSQL driver rewrites them to $n. Prepared statements are cached per connection.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/database/value.hpp"

namespace zorv::db {

class Connection {
public:
    virtual ~Connection() = default;
    virtual Dialect dialect() const = 0;
    virtual Result execute(const std::string& sql, const Params& params) = 0;
    // Hands the rows of a query to `row` one at a time. The row is reused from one call to
    // the next (copy what must outlive the call). SQLite reads them as it goes.
    virtual void each(const std::string& sql, const Params& params, const std::function<void(const Row&)>& row) {
        for (const auto& r : execute(sql, params)) row(r);
    }
    // Runs SQL text without parameters (may hold several statements on SQLite).
    virtual void exec_script(const std::string& sql) = 0;
    // Ends the open transaction without keeping anything. PostgreSQL sends it and reads its
    // answer only when the connection is next used: a round trip nobody waits for.
    virtual void rollback_unwaited() { exec_script("ROLLBACK"); }
    virtual bool alive() = 0;
    // Opens a transaction (BEGIN and the tenant setting for this transaction) and runs its
    // first statement: one round trip on PostgreSQL.
    virtual Result begin_and_execute(const std::string& tenant_setting, const std::string& sql, const Params& params) {
        exec_script("BEGIN; SELECT set_config('app.tenant_id', '" + tenant_setting + "', true)");
        return execute(sql, params);
    }
    // Columns of a table as the database reports them (for migrations).
    virtual std::vector<std::string> table_columns(const std::string& table) = 0;

    std::chrono::steady_clock::time_point created = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point returned = created;  // last time it went back to the pool
};

std::unique_ptr<Connection> open_sqlite(const std::string& path);
std::unique_ptr<Connection> open_postgres(const std::string& conninfo);

// Raised for database failures; `what()` carries the driver's message.
class DatabaseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    bool busy = false;  // SQLite lock contention
};

}  // namespace zorv::db
