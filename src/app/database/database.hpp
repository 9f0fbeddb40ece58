#pragma once
// The engine: a pool of connections to one database, created once per process.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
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

    // Path of the SQLite file (empty for PostgreSQL).
    const std::string& sqlite_path() const { return sqlite_path_; }

    // SQLite takes one writer at a time. Writers of this process queue here instead of
    // spinning in SQLite's busy handler, whose sleeps stretch the latency tail; other
    // processes on the same file are still kept apart by the busy timeout.
    std::timed_mutex& sqlite_writer() { return sqlite_writer_; }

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
};

// "postgresql://u:secret@h/db" -> "postgresql://u:***@h/db".
std::string mask_url_password(const std::string& url);
// SQLite file path of a sqlite URL ("sqlite:///./x.db" -> "./x.db").
std::string sqlite_path_of(const std::string& url);

}  // namespace zorv::db
