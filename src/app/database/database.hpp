#pragma once
// The engine: a pool of connections to one database, created once per process.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/database/connection.hpp"

namespace zorv::db {

struct PoolSettings {
    int size = 10;
    int max_overflow = 20;
    int recycle_seconds = 300;
    int timeout_seconds = 30;
};

class Database;
class SerialWrites;

// A connection on loan from the pool; returned when the lease ends.
class Lease {
public:
    Lease() = default;
    Lease(Database* owner, std::unique_ptr<Connection> c) : owner_(owner), conn_(std::move(c)) {}
    Lease(Lease&& o) noexcept : owner_(o.owner_), conn_(std::move(o.conn_)) { o.owner_ = nullptr; }
    Lease& operator=(Lease&& o) noexcept;
    ~Lease();
    Connection* operator->() const { return conn_.get(); }
    Connection& operator*() const { return *conn_; }
    explicit operator bool() const { return conn_ != nullptr; }
    void discard() { conn_.reset(); }  // a broken connection is not returned

private:
    void release();
    Database* owner_ = nullptr;
    std::unique_ptr<Connection> conn_;
};

class Database {
public:
    // "sqlite:///relative.db", "sqlite:////abs/path.db", or a PostgreSQL URL/conninfo.
    Database(std::string url, PoolSettings settings);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    Dialect dialect() const { return dialect_; }
    const std::string& url() const { return url_; }
    Lease acquire();

    // With row-level security on (PostgreSQL), this pool's role sees the rows of the tenant
    // its transaction names only. What reads or writes across tenants by design (start-up
    // tasks, the pipeline's own rows, logins and session look-ups, administrators, the
    // shared number sequences) goes through a second pool on a named role that the policies
    // do not restrict. Without row-level security both are this database.
    Database& across_tenants() { return across_tenants_ ? *across_tenants_ : *this; }
    void set_across_tenants(std::shared_ptr<Database> other) { across_tenants_ = std::move(other); }
    bool row_level_security() const { return across_tenants_ != nullptr; }

    // Path of the SQLite file (empty for PostgreSQL).
    const std::string& sqlite_path() const { return sqlite_path_; }

    // SQLite takes one writer at a time. Writers of this process queue here instead of
    // spinning in SQLite's busy handler, whose sleeps stretch the latency tail; other
    // processes on the same file are still kept apart by the busy timeout.
    std::timed_mutex& sqlite_writer() { return sqlite_writer_; }
    // The one connection SQLite write transactions run on, used only by the holder of
    // sqlite_writer(). As no other connection of this process writes, its page cache stays
    // valid from one write to the next instead of being reloaded after every commit.
    Connection& sqlite_writer_connection();
    // Drops it after a failure it may not have recovered from; the next writer opens another.
    void reset_sqlite_writer_connection() { sqlite_writer_conn_.reset(); }

    // Write units of hot routes run back to back (see serial_writes.hpp).
    SerialWrites& serial_writes() { return *serial_writes_; }

    // Committed transactions that changed data: the checkpointer looks for new ones, and the
    // benchmarks read commits per request from it.
    void count_write_commit() { write_commits_.fetch_add(1, std::memory_order_relaxed); }
    uint64_t write_commits() const { return write_commits_.load(std::memory_order_relaxed); }

private:
    friend class Lease;
    void give_back(std::unique_ptr<Connection> c);
    std::unique_ptr<Connection> open();

    std::string url_;
    std::string sqlite_path_;
    std::string conninfo_;
    Dialect dialect_;
    PoolSettings settings_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::unique_ptr<Connection>> idle_;
    int open_count_ = 0;
    std::timed_mutex sqlite_writer_;
    std::unique_ptr<Connection> sqlite_writer_conn_;
    std::unique_ptr<SerialWrites> serial_writes_;
    std::shared_ptr<Database> across_tenants_;

    // SQLite: copies the write-ahead log back into the database file in the background, a
    // few times a second while writes come in, so no writer waits for it.
    void checkpoint_loop();
    std::mutex checkpoint_mu_;
    std::condition_variable checkpoint_cv_;
    bool stopping_ = false;
    std::thread checkpointer_;
    std::atomic<uint64_t> write_commits_{0};
};

// "postgresql://u:secret@h/db" -> "postgresql://u:***@h/db".
std::string mask_url_password(const std::string& url);
// SQLite file path of a sqlite URL ("sqlite:///./x.db" -> "./x.db").
std::string sqlite_path_of(const std::string& url);

}  // namespace zorv::db
