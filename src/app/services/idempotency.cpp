#include "app/services/idempotency.hpp"

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "app/database/serial_writes.hpp"
#include "app/database/session.hpp"
#include "app/models/idempotency.hpp"
#include "app/services/accounts.hpp"
#include "app/settings.hpp"
#include "app/startup.hpp"
#include "app/utils/crypto.hpp"

namespace zorv::idempotency {

namespace {

bool applies(const http::Request& req, std::string& key) {
    if (req.path.rfind("/api/", 0) != 0) return false;
    const std::string& m = req.method;
    if (m != "POST" && m != "PUT" && m != "PATCH" && m != "DELETE") return false;
    auto* k = req.headers.find("X-Idempotency-Key");
    if (!k || k->empty()) return false;
    key = *k;
    return true;
}

// Drops bytes that are not valid UTF-8.
std::string utf8_only(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0, n = s.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) ok = false;
        if (ok) {
            out.append(s, i, len);
            i += len;
        } else {
            ++i;
        }
    }
    return out;
}

struct Record {
    int64_t id = 0;
    int status = 0;  // kPending while its request runs
    std::string body;
    std::optional<DateTime> created_at;
};

// A reservation's states: its request runs (kPending), its request's data is committed but
// its answer not stored yet (kWritten: set in the same transaction as that data, so that a
// process killed in between leaves a record that says so), or the answer's status.
constexpr int kPending = 0;
constexpr int kWritten = -1;

const char* const kWhere = "key = ? AND method = ? AND path = ? AND body_hash = ? AND COALESCE(user_id, 0) = ?";

db::Params identity_params(const Claim& id) {
    return {db::Value(id.key), db::Value(id.method), db::Value(id.path), db::Value(id.body_hash),
            db::Value(id.caller.value_or(0))};
}

std::optional<Record> look_up(db::Database& database, const Claim& id) {
    db::Session s(database, std::nullopt, false);
    auto row = s.query(std::string("SELECT id, status_code, response_body, created_at FROM idempotency_records WHERE ") +
                           kWhere + " ORDER BY id LIMIT 1",
                       identity_params(id))
                   .first();
    s.rollback();
    if (!row) return std::nullopt;
    return Record{(*row)["id"].int_or(0), static_cast<int>((*row)["status_code"].int_or(kPending)),
                  (*row)["response_body"].text_or(""), (*row)["created_at"].as_datetime()};
}

// Runs a short write; on SQLite it shares a transaction with the other writes queued then.
void write(db::Database& database, const db::SerialWrites::Unit& unit) {
    db::Session s(database, std::nullopt, true);
    database.serial_writes().run(s, unit);
}

// The pending record of this request, or nullopt when another request holds the key.
std::optional<int64_t> reserve(db::Database& database, const Claim& id) {
    std::optional<int64_t> reserved;
    write(database, [&](db::Session& s) {
        auto r = s.query(
            "INSERT INTO idempotency_records (key, method, path, body_hash, status_code, response_body, created_at, user_id) "
            "VALUES (?, ?, ?, ?, ?, NULL, ?, ?) ON CONFLICT DO NOTHING RETURNING id",
            {db::Value(id.key), db::Value(id.method), db::Value(id.path), db::Value(id.body_hash), db::Value(kPending),
             db::Value(local_now()), db::Value(id.caller)});
        if (auto row = r.first()) reserved = (*row)["id"].int_or(0);
    });
    return reserved;
}

// Wakes the duplicates waiting in this process whenever a reservation ends.
std::mutex ended_mu;
std::condition_variable ended_cv;
uint64_t ended_count = 0;

void announce_end() {
    {
        std::lock_guard lock(ended_mu);
        ++ended_count;
    }
    ended_cv.notify_all();
}

// Frees the key of a request that ended without an answer: its reservation, if it still
// is one (a record its data commit wrote stays).
void release(db::Database& database, const Claim& claim) {
    if (claim.record) {
        try {
            write(database, [&](db::Session& s) {
                s.exec("DELETE FROM idempotency_records WHERE id = ? AND status_code = ?", {*claim.record, kPending});
            });
        } catch (const std::exception& e) {
            console(std::string("⚠️ Falha ao liberar chave de idempotência: ") + e.what());
        }
    }
    announce_end();
}

// Keys held by the requests this process runs on a SQLite database (guarded by ended_mu).
std::set<std::string> held_keys;

// A request's hold on its key in this process: taken once no other request of this
// process holds it, given back (waking the waiters) when the request is done.
class ProcessHold {
public:
    ProcessHold(const db::Database& database, const Claim& c)
        : name_(std::to_string(reinterpret_cast<uintptr_t>(&database)) + '\n' + c.key + '\n' + c.method + '\n' + c.path +
                '\n' + c.body_hash + '\n' + std::to_string(c.caller.value_or(0))) {}
    ~ProcessHold() {
        if (!held_) return;
        {
            std::lock_guard lock(ended_mu);
            held_keys.erase(name_);
            ++ended_count;
        }
        ended_cv.notify_all();
    }
    ProcessHold(const ProcessHold&) = delete;
    ProcessHold& operator=(const ProcessHold&) = delete;

    // False when another request still held the key at the deadline.
    bool take(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(ended_mu);
        waited_ = held_keys.count(name_) > 0;
        if (!ended_cv.wait_until(lock, deadline, [&] { return !held_keys.count(name_); })) return false;
        held_keys.insert(name_);
        held_ = true;
        return true;
    }

    // Whether take() found the key held by another request and waited for it.
    bool waited() const { return waited_; }

private:
    std::string name_;
    bool held_ = false;
    bool waited_ = false;
};

http::Response stored_answer(const Record& r) {
    http::Response res;
    res.status = r.status;
    res.body = r.body;
    res.headers.set("Content-Type", "application/json");
    return res;
}

http::Response in_progress() {
    return http::Response::json(409, R"({"detail":"Requisição em processamento"})");
}

// The request ran and its data is stored, but its answer was lost (the process stopped in
// between): running it again would repeat its effect.
http::Response already_done() {
    return http::Response::json(409, R"({"detail":"Requisição já processada; a resposta original não está disponível"})");
}

}  // namespace

http::Response handle(db::Database& database, http::Request& req, const Next& next, const Options& options) {
    auto claim = std::make_shared<Claim>();
    Claim& id = *claim;
    if (!applies(req, id.key)) return next(req);
    id.method = req.method;
    id.path = req.path;
    id.body_hash = crypto::sha256_hex(req.body);

    // Answers are bound to the caller: the same key sent by another login (or by no
    // login) runs on its own instead of receiving someone else's stored answer.
    std::shared_ptr<const db::Row> caller;
    {
        db::Session s(database, std::nullopt, false);
        if (auto token = accounts::request_token(req); token && !token->empty())
            if (auto user = accounts::user_for_token(s, *token)) {
                id.caller = (*user)["id"].as_int();
                caller = std::make_shared<const db::Row>(std::move(*user));
            }
        s.rollback();
    }

    const auto deadline = std::chrono::steady_clock::now() + options.wait;
    // SQLite: one process serves the file, so a hold in the process stands for the
    // reservation, and the record comes with the request's first data commit.
    const bool held_in_process = database.dialect() == db::Dialect::SQLite;
    ProcessHold hold(database, id);
    if (held_in_process && !hold.take(deadline)) return in_progress();
    // The caller's session as looked up above serves tenant resolution too, unless the request
    // waited for another holding its key (the session may have ended meanwhile).
    bool waited = hold.waited();
    while (true) {
        if (!held_in_process) {
            if (auto reserved = reserve(database, id)) {
                id.record = *reserved;
                break;
            }
        }
        uint64_t seen;
        {
            std::lock_guard lock(ended_mu);
            seen = ended_count;
        }
        auto found = look_up(database, id);
        if (!found) {
            if (held_in_process) break;  // the key is this request's
            if (std::chrono::steady_clock::now() >= deadline) return in_progress();
            continue;  // released in between: try again
        }
        const bool abandoned = found->created_at && *found->created_at < local_now() - options.abandoned;
        // Written: the first request's answer is on its way (wait for it below), unless its
        // process stopped before storing it.
        if (found->status == kWritten && abandoned) return already_done();
        if (found->status != kPending && found->status != kWritten) return stored_answer(*found);
        if (found->status == kPending && abandoned) {
            write(database, [&](db::Session& s) {
                s.exec("DELETE FROM idempotency_records WHERE id = ? AND status_code = ?", {found->id, kPending});
            });
            continue;
        }
        if (std::chrono::steady_clock::now() >= deadline) return in_progress();
        // Woken when a reservation of this process ends; other processes' are seen by looking again.
        waited = true;
        std::unique_lock lock(ended_mu);
        ended_cv.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(50)),
                            [&] { return ended_count != seen; });
    }

    http::Response res;
    req.idempotency_claim = claim;
    if (!waited) req.token_user = std::move(caller);
    try {
        res = next(req);
    } catch (...) {
        // No answer: the key is free again, and a repeat runs.
        release(database, id);
        throw;
    }

    try {
        write(database, [&](db::Session& s) {
            const std::string body = utf8_only(res.body);
            int64_t stored = 0;
            if (id.record) {
                db::Params params{db::Value(res.status), db::Value(body), db::Value(*id.record)};
                for (auto& p : identity_params(id)) params.push_back(std::move(p));
                stored = s.exec(std::string("UPDATE idempotency_records SET status_code = ?, response_body = ? WHERE id = ? AND ") +
                                    kWhere,
                                params);
            }
            // No record yet (the request wrote nothing, or its data commit did not go through):
            // the answer comes with one.
            if (stored == 0 && held_in_process)
                s.exec("INSERT INTO idempotency_records (key, method, path, body_hash, status_code, response_body, "
                       "created_at, user_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                       {db::Value(id.key), db::Value(id.method), db::Value(id.path), db::Value(id.body_hash),
                        db::Value(res.status), db::Value(body), db::Value(local_now()), db::Value(id.caller)});
        });
        announce_end();
    } catch (const std::exception& e) {
        console(std::string("⚠️ Falha ao salvar idempotência: ") + e.what());
        release(database, id);
    }
    return res;
}

void prepare_records(db::Database& database) {
    try {
        auto lease = database.acquire();
        db::Connection& conn = *lease;
        if (!startup::table_exists(conn, "idempotency_records")) return;
        // Reservations whose request never committed anything: on SQLite (one process) every
        // one left by the previous run; on PostgreSQL other processes may be running theirs,
        // so only those past the abandon time.
        // Those whose request committed its data but not its answer keep, as their answer, the
        // refusal of a repeat.
        const bool sqlite = conn.dialect() == db::Dialect::SQLite;
        const std::string older = sqlite ? "" : " AND created_at < ?";
        db::Params pending{db::Value(kPending)}, written{db::Value(409), db::Value(already_done().body), db::Value(kWritten)};
        if (!sqlite) {
            pending.push_back(db::Value(local_now() - std::chrono::minutes(10)));
            written.push_back(db::Value(local_now() - std::chrono::minutes(10)));
        }
        conn.execute("DELETE FROM idempotency_records WHERE status_code = ?" + older, pending);
        conn.execute("UPDATE idempotency_records SET status_code = ?, response_body = ? WHERE status_code = ?" + older,
                     written);
        bool has_rule = conn.dialect() == db::Dialect::SQLite
                            ? !conn.execute("SELECT name FROM sqlite_master WHERE type = 'index' AND name = ?",
                                            {db::Value(std::string(models::kIdempotencyUniqueRule))})
                                   .empty()
                            : !conn.execute("SELECT indexname FROM pg_indexes WHERE indexname = ? AND schemaname = current_schema()",
                                            {db::Value(std::string(models::kIdempotencyUniqueRule))})
                                   .empty();
        if (has_rule) return;
        int64_t dropped = conn.execute(
                                  "DELETE FROM idempotency_records WHERE id NOT IN (SELECT MIN(id) FROM idempotency_records "
                                  "GROUP BY key, method, path, body_hash, COALESCE(user_id, 0))",
                                  {})
                              .affected;
        if (dropped > 0) console("🔄 Registros de idempotência repetidos removidos: " + std::to_string(dropped));
    } catch (const std::exception& e) {
        console(std::string("⚠️ Falha ao preparar registros de idempotência: ") + e.what());
    }
}

db::Session::CommitMark written_mark(std::shared_ptr<Claim> claim) {
    return [claim = std::move(claim)](db::Session& s) {
        if (claim->record) {
            s.exec("UPDATE idempotency_records SET status_code = ? WHERE id = ? AND status_code = ?",
                   {db::Value(kWritten), db::Value(*claim->record), db::Value(kPending)});
            return;
        }
        // Held in the process: the record starts here, written. A record of the same request
        // already there (another process on the file) fails the commit rather than letting
        // the request take effect twice.
        auto r = s.query(
            "INSERT INTO idempotency_records (key, method, path, body_hash, status_code, response_body, created_at, user_id) "
            "VALUES (?, ?, ?, ?, ?, NULL, ?, ?) RETURNING id",
            {db::Value(claim->key), db::Value(claim->method), db::Value(claim->path), db::Value(claim->body_hash),
             db::Value(kWritten), db::Value(local_now()), db::Value(claim->caller)});
        claim->record = r.scalar().as_int();
    };
}

}  // namespace zorv::idempotency
