#include "app/database/database.hpp"

#include <chrono>

#include "app/database/serial_writes.hpp"

namespace zorv::db {

std::string mask_url_password(const std::string& url) {
    size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    size_t auth_start = scheme + 3;
    size_t at = url.find('@', auth_start);
    size_t slash = url.find('/', auth_start);
    if (at == std::string::npos || (slash != std::string::npos && slash < at)) return url;
    size_t colon = url.find(':', auth_start);
    if (colon == std::string::npos || colon > at) return url;
    return url.substr(0, colon + 1) + "***" + url.substr(at);
}

std::string sqlite_path_of(const std::string& url) {
    std::string rest = url;
    size_t p = rest.find(":///");
    if (p != std::string::npos) rest = rest.substr(p + 4);
    else if ((p = rest.find("://")) != std::string::npos) rest = rest.substr(p + 3);
    size_t q = rest.find('?');
    if (q != std::string::npos) rest = rest.substr(0, q);
    if (rest.empty()) rest = ":memory:";
    return rest;
}

Database::Database(std::string url, PoolSettings settings)
    : url_(std::move(url)), settings_(settings), serial_writes_(std::make_unique<SerialWrites>(*this)) {
    if (url_.find("sqlite") != std::string::npos) {
        dialect_ = Dialect::SQLite;
        sqlite_path_ = sqlite_path_of(url_);
        if (sqlite_path_ != ":memory:") checkpointer_ = std::thread([this] { checkpoint_loop(); });
    } else {
        dialect_ = Dialect::PostgreSQL;
        conninfo_ = url_;
        // libpq reads "postgresql://" and "postgres://"; accept the "+driver" form too.
        size_t plus = conninfo_.find('+');
        size_t scheme = conninfo_.find("://");
        if (plus != std::string::npos && scheme != std::string::npos && plus < scheme)
            conninfo_ = conninfo_.substr(0, plus) + conninfo_.substr(scheme);
    }
}

Database::~Database() {
    if (checkpointer_.joinable()) {
        {
            std::lock_guard g(checkpoint_mu_);
            stopping_ = true;
        }
        checkpoint_cv_.notify_all();
        checkpointer_.join();
    }
}

void Database::checkpoint_loop() {
    std::unique_ptr<Connection> conn;
    uint64_t done = 0;       // commits copied into the database file
    uint64_t truncated = 0;  // commits when the log was last emptied
    std::unique_lock lock(checkpoint_mu_);
    while (!checkpoint_cv_.wait_for(lock, std::chrono::milliseconds(200), [&] { return stopping_; })) {
        const uint64_t now = write_commits();
        const bool idle = now == done;
        if (idle && truncated == done) continue;
        lock.unlock();
        try {
            if (!conn) {
                conn = open();
                // A truncating checkpoint waits for readers and writers to finish; briefly,
                // as it is tried again on the next idle round anyway.
                conn->exec_script("PRAGMA busy_timeout=100");
            }
            if (idle) {
                // Nothing written since the last round: empty the log file, so a burst of
                // writes leaves no large file behind.
                // Its row says whether it was kept from finishing (busy = 1).
                auto r = conn->execute("PRAGMA wal_checkpoint(TRUNCATE)", {});
                if (r.empty() || r.rows[0].at(0).int_or(1) == 0) truncated = done;
            } else {
                conn->exec_script("PRAGMA wal_checkpoint(PASSIVE)");
                done = now;
            }
        } catch (const std::exception&) {
            conn.reset();  // tried again on the next round
        }
        lock.lock();
    }
}

std::unique_ptr<Connection> Database::open() {
    if (dialect_ == Dialect::SQLite) return open_sqlite(sqlite_path_);
    return open_postgres(conninfo_);
}

Connection& Database::sqlite_writer_connection() {
    if (!sqlite_writer_conn_) {
        sqlite_writer_conn_ = open();
        // Room for the pages writes touch (indexes, the tails of growing tables) in one cache.
        sqlite_writer_conn_->exec_script("PRAGMA cache_size=-32768");
    }
    return *sqlite_writer_conn_;
}

Lease Database::acquire() {
    using clock = std::chrono::steady_clock;
    std::unique_lock lock(mu_);
    // SQLite opens as many connections as there are concurrent users (the file
    // serialises writers); PostgreSQL keeps to pool size plus overflow.
    int limit = dialect_ == Dialect::SQLite ? 256 : settings_.size + settings_.max_overflow;
    auto deadline = clock::now() + std::chrono::seconds(settings_.timeout_seconds);
    while (true) {
        while (!idle_.empty()) {
            auto c = std::move(idle_.back());
            idle_.pop_back();
            // The liveness check polls the socket: outside the pool's lock, which every
            // request takes twice.
            lock.unlock();
            bool expired = dialect_ == Dialect::PostgreSQL && settings_.recycle_seconds >= 0 &&
                           clock::now() - c->created > std::chrono::seconds(settings_.recycle_seconds);
            if (!expired && c->alive()) return Lease(this, std::move(c));
            c.reset();
            lock.lock();
            --open_count_;  // dead or too old: replaced silently
        }
        if (open_count_ < limit) {
            ++open_count_;
            lock.unlock();
            try {
                return Lease(this, open());
            } catch (...) {
                std::lock_guard g(mu_);
                --open_count_;
                cv_.notify_one();
                throw;
            }
        }
        if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && idle_.empty() && open_count_ >= limit)
            throw DatabaseError("QueuePool limit reached, connection timed out");
    }
}

void Database::give_back(std::unique_ptr<Connection> c) {
    using clock = std::chrono::steady_clock;
    std::vector<std::unique_ptr<Connection>> closing;
    {
        std::lock_guard g(mu_);
        auto now = clock::now();
        if (c) {
            c->returned = now;
            idle_.push_back(std::move(c));
        } else {
            --open_count_;
        }
        // Beyond `size`, idle PostgreSQL connections are closed once they have been idle for
        // a while: closing them at once would reconnect on every request under steady
        // load above the pool size (a new server process per connection).
        if (dialect_ == Dialect::PostgreSQL) {
            while (static_cast<int>(idle_.size()) > settings_.size && now - idle_.front()->returned > std::chrono::seconds(10)) {
                closing.push_back(std::move(idle_.front()));
                idle_.erase(idle_.begin());
                --open_count_;
            }
        }
    }
    cv_.notify_one();
}

Lease& Lease::operator=(Lease&& o) noexcept {
    if (this != &o) {
        release();
        owner_ = o.owner_;
        conn_ = std::move(o.conn_);
        o.owner_ = nullptr;
    }
    return *this;
}

Lease::~Lease() { release(); }

void Lease::release() {
    if (owner_) {
        owner_->give_back(std::move(conn_));
        owner_ = nullptr;
    }
}

}  // namespace zorv::db
