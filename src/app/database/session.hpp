#pragma once
// The unit of work: one per request or start-up task. It takes a connection lazily,
// begins a transaction at the first statement (with the tenant statement on
// PostgreSQL), never commits by itself and rolls back what was not committed.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "app/database/database.hpp"
#include "app/database/table.hpp"

namespace zorv::db {

class Session {
public:
    // `write` asks SQLite for the write lock at BEGIN (BEGIN IMMEDIATE), so a
    // transaction that reads then writes never fails on a lock upgrade.
    Session(Database& db, std::optional<int64_t> tenant_id, bool write);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    Dialect dialect() const { return db_.dialect(); }
    Database& database() const { return db_; }
    bool is_postgres() const { return dialect() == Dialect::PostgreSQL; }
    std::optional<int64_t> tenant() const { return tenant_; }
    void set_write(bool w) { write_ = w; }
    bool writes() const { return write_; }
    // While held, commit() leaves the transaction open (a batch of units commits once).
    void hold_commits(bool hold) { hold_commits_ = hold; }
    // PostgreSQL: COMMIT returns before its log records reach the disk (synchronous_commit
    // off for this transaction). A crash of the database server can then lose the last
    // fraction of a second of such commits, never the rows of an ordinary commit, and never
    // one written before a later ordinary commit: that one flushes the log up to itself.
    // Only for rows nothing else depends on (the request audit). SQLite: no effect.
    void commit_without_flush_wait() { no_flush_wait_ = true; }
    // Each read of this unit runs on its own, outside a transaction: no BEGIN, tenant
    // setting or ROLLBACK around it (on PostgreSQL one round trip instead of two). Only for
    // units of independent reads that need neither one snapshot, nor locks, nor the tenant
    // setting (tenant resolution's session lookup). A statement that changes data still
    // opens a transaction.
    void read_without_transaction() { no_transaction_ = true; }
    // A statement that goes out inside the first commit that changed data, so that it is
    // committed with those changes or not at all (a keyed request's "its data is written"
    // mark). A serial write unit run for this session carries it into its batch.
    using CommitMark = std::function<void(Session&)>;
    void mark_first_write_commit(CommitMark mark) { mark_ = std::move(mark); }
    // Runs the mark once, in the open transaction; answers whether it ran now.
    bool run_commit_mark(Session& in);

    // Runs `f` in a read-only transaction of its own, whatever the unit's mode (on SQLite:
    // outside the write lock, on a snapshot of what is committed), and ends it. Inside an
    // open transaction `f` simply runs in it.
    template <class F>
    auto read_only(F&& f) -> decltype(f()) {
        if (in_tx_) return f();
        const bool was = write_;
        write_ = false;
        struct Restore {
            Session& s;
            bool was;
            ~Restore() {
                if (s.in_tx_) s.rollback();
                s.write_ = was;
            }
        } restore{*this, was};
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            commit();
        } else {
            auto out = f();
            commit();
            return out;
        }
    }

    Result query(const std::string& sql, const Params& params = {});
    int64_t exec(const std::string& sql, const Params& params = {}) { return query(sql, params).affected; }
    // A read that spans every tenant by design (the number sequences shared by all tenants).
    // It runs in this unit, which sees what it wrote itself; under row-level security it
    // also runs on the cross-tenant pool, which sees every tenant's committed rows, and the
    // rows of both come back (callers take the highest of them).
    Result query_across_tenants(const std::string& sql, const Params& params = {});
    // The rows one at a time, in a row reused between calls (see Connection::each).
    void each(const std::string& sql, const Params& params, const std::function<void(const Row&)>& row);
    void commit();
    void rollback();
    bool in_transaction() const { return in_tx_; }

    // Inserts the given columns (unknown names are an error) plus declared defaults for
    // the missing ones; answers the new id.
    int64_t insert(const Table& t, const std::vector<std::pair<std::string, Value>>& values);
    // Inserts many rows in as few statements as their columns allow (no ids answered).
    void insert_rows(const Table& t, const std::vector<std::vector<std::pair<std::string, Value>>>& rows);
    // Updates the given columns of one row by id; answers affected rows.
    int64_t update(const Table& t, int64_t id, const std::vector<std::pair<std::string, Value>>& values);
    int64_t remove(const Table& t, int64_t id);
    // The row with that id (every declared column) within the tenant (tables without a
    // tenant column are not filtered), or of any tenant.
    std::optional<Row> find(const Table& t, int64_t id, TenantId tenant);
    std::optional<Row> find(const Table& t, int64_t id, Unscoped);

    // The connection of the current transaction (for schema look-ups).
    Connection& connection();

private:
    void ensure_begun();
    void end_transaction(const char* sql);
    void release_writer();

    Database& db_;
    std::optional<int64_t> tenant_;
    bool write_;
    Lease lease_;                          // reads, and everything on PostgreSQL
    Connection* writer_conn_ = nullptr;    // SQLite write transactions, while writer_ is held
    bool in_tx_ = false;
    bool wrote_ = false;          // the open transaction ran an INSERT, UPDATE or DELETE
    bool begin_pending_ = false;  // PostgreSQL: BEGIN goes out with the first statement
    bool hold_commits_ = false;
    bool no_flush_wait_ = false;
    bool no_transaction_ = false;
    std::unique_lock<std::timed_mutex> writer_;
    CommitMark mark_;
};

}  // namespace zorv::db
