#include <sqlite3.h>

#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "app/database/connection.hpp"

namespace zorv::db {

namespace {

// Milliseconds since a fixed day of a stored date-time "YYYY-MM-DD HH:MM:SS[.fff...]" (or
// with a "T"), counted as SQLite's julianday counts them: whole days from the civil date,
// the seconds with their fraction rounded to the millisecond. Nothing for any other text,
// which julianday reads instead.
std::optional<int64_t> stored_time_ms(const unsigned char* s, int n) {
    if (!s || n < 19) return std::nullopt;
    auto digits = [&](int at, int count, int& out) {
        out = 0;
        for (int i = at; i < at + count; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, sec;
    if (!digits(0, 4, y) || s[4] != '-' || !digits(5, 2, mo) || s[7] != '-' || !digits(8, 2, d) ||
        (s[10] != ' ' && s[10] != 'T') || !digits(11, 2, h) || s[13] != ':' || !digits(14, 2, mi) || s[16] != ':' ||
        !digits(17, 2, sec))
        return std::nullopt;
    if (y < 1 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 59) return std::nullopt;
    double fraction = 0.0;
    if (n > 19) {
        if (s[19] != '.' || n == 20) return std::nullopt;
        double scale = 1.0;
        for (int i = 20; i < n; ++i) {
            if (s[i] < '0' || s[i] > '9') return std::nullopt;
            fraction = fraction * 10.0 + (s[i] - '0');
            scale *= 10.0;
        }
        fraction /= scale;
    }
    // Days from the civil date, linear in the day of the month as julianday's are.
    int yy = mo <= 2 ? y - 1 : y;
    int era = yy / 400, yoe = yy - era * 400;
    int doy = (153 * (mo > 2 ? mo - 3 : mo + 9) + 2) / 5 + d - 1;
    int64_t days = int64_t(era) * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
    double seconds = sec + fraction;
    return days * 86400000 + h * 3600000 + mi * 60000 + int64_t(seconds * 1000 + 0.5);
}

// elapsed_ms(from, to): the milliseconds from one stored date-time to another, as
// ROUND((julianday(to) - julianday(from)) * 86400000.0) gives them at a fraction of its
// cost; NULL when either is not in the stored form.
void elapsed_ms(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT || sqlite3_value_type(argv[1]) != SQLITE_TEXT) {
        sqlite3_result_null(ctx);
        return;
    }
    auto from = stored_time_ms(sqlite3_value_text(argv[0]), sqlite3_value_bytes(argv[0]));
    auto to = stored_time_ms(sqlite3_value_text(argv[1]), sqlite3_value_bytes(argv[1]));
    if (!from || !to) sqlite3_result_null(ctx);
    else sqlite3_result_double(ctx, double(*to - *from));
}

class SqliteConnection final : public Connection {
public:
    explicit SqliteConnection(const std::string& path) {
        static std::once_flag configured;
        std::call_once(configured, [] {
            // Without memory statistics every allocation of every connection skips the one
            // process-wide mutex that guards the counters.
            sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        });
        int rc = sqlite3_open_v2(path.c_str(), &db_,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI,
                                 nullptr);
        if (rc != SQLITE_OK) {
            std::string msg = db_ ? sqlite3_errmsg(db_) : "cannot open database";
            if (db_) sqlite3_close(db_);
            db_ = nullptr;
            throw DatabaseError("(sqlite3.OperationalError) " + msg);
        }
        sqlite3_busy_timeout(db_, 30000);
        sqlite3_create_function(db_, "elapsed_ms", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                elapsed_ms, nullptr, nullptr);
        // Checkpoints run on the database's own checkpointer thread, not inside a commit that
        // holds the write lock (a checkpoint syncs the file to disk). A log that grew under
        // load is cut back to the size limit whenever it starts over from its beginning.
        exec_script(
            "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; PRAGMA wal_autocheckpoint=0; "
            "PRAGMA journal_size_limit=67108864;");
    }
    ~SqliteConnection() override {
        for (auto& [_, st] : cache_) sqlite3_finalize(st);
        if (db_) sqlite3_close_v2(db_);
    }

    Dialect dialect() const override { return Dialect::SQLite; }

    void exec_script(const std::string& sql) override {
        // One statement (BEGIN, COMMIT, ROLLBACK, ...) is prepared once and kept, instead of
        // being parsed again on every transaction.
        if (sql.find(';') == std::string::npos) {
            run(sql, {}, [](sqlite3_stmt*, const std::shared_ptr<std::vector<std::string>>&, int) {}, nullptr);
            return;
        }
        char* err = nullptr;
        int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            std::string msg = err ? err : sqlite3_errmsg(db_);
            sqlite3_free(err);
            DatabaseError e("(sqlite3.OperationalError) " + msg);
            e.busy = rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
            throw e;
        }
    }

    Result execute(const std::string& sql, const Params& params) override {
        Result res;
        run(sql, params, [&](sqlite3_stmt* st, const std::shared_ptr<std::vector<std::string>>& names, int cols) {
            std::vector<Value> vals(static_cast<size_t>(cols));
            for (int c = 0; c < cols; ++c) read_column(st, c, vals[static_cast<size_t>(c)]);
            res.rows.emplace_back(names, std::move(vals));
        }, &res);
        return res;
    }

    void each(const std::string& sql, const Params& params, const std::function<void(const Row&)>& row) override {
        Row current;
        run(sql, params, [&](sqlite3_stmt* st, const std::shared_ptr<std::vector<std::string>>& names, int cols) {
            if (current.size() == 0 && cols > 0) current = Row(names, std::vector<Value>(static_cast<size_t>(cols)));
            auto& vals = current.mutable_values();
            for (int c = 0; c < cols; ++c) read_column(st, c, vals[static_cast<size_t>(c)]);
            row(current);
        }, nullptr);
    }

    bool alive() override { return db_ != nullptr; }

    std::vector<std::string> table_columns(const std::string& table) override {
        std::vector<std::string> out;
        auto r = execute("SELECT name FROM pragma_table_info(?)", {Value(table)});
        for (const auto& row : r) out.push_back(row.at(0).text_or());
        return out;
    }

private:
    // Binds, steps and hands each row to `on_row`; fills the column names and the count of
    // changed rows into `res` when given.
    template <class OnRow>
    void run(const std::string& sql, const Params& params, OnRow&& on_row, Result* res) {
        sqlite3_stmt* st = prepare(sql);
        if (!st) return;  // nothing but blanks or comments
        struct Reset {
            sqlite3_stmt* s;
            ~Reset() {
                sqlite3_reset(s);
                sqlite3_clear_bindings(s);
            }
        } reset{st};
        int n = sqlite3_bind_parameter_count(st);
        if (n != static_cast<int>(params.size()))
            throw DatabaseError("parameter count mismatch: expected " + std::to_string(n) + ", got " +
                                std::to_string(params.size()));
        for (int i = 0; i < n; ++i) bind(st, i + 1, params[static_cast<size_t>(i)]);
        int cols = sqlite3_column_count(st);
        auto names = std::make_shared<std::vector<std::string>>();
        for (int c = 0; c < cols; ++c) names->emplace_back(sqlite3_column_name(st, c));
        if (res) res->columns = names;
        while (true) {
            int rc = sqlite3_step(st);
            if (rc == SQLITE_ROW) {
                on_row(st, names, cols);
            } else if (rc == SQLITE_DONE) {
                break;
            } else {
                std::string msg = sqlite3_errmsg(db_);
                int ext = sqlite3_extended_errcode(db_);
                std::string kind = (rc == SQLITE_CONSTRAINT) ? "(sqlite3.IntegrityError) " : "(sqlite3.OperationalError) ";
                DatabaseError e(kind + msg);
                e.busy = rc == SQLITE_BUSY || rc == SQLITE_LOCKED || ext == SQLITE_BUSY_SNAPSHOT;
                throw e;
            }
        }
        if (res) res->affected = sqlite3_changes(db_);
    }

    // One look-up of the column, then its value read from it (each sqlite3_column_* call
    // finds the column again). The value is only read here, by the thread that steps the
    // statement, before the next step.
    static void read_column(sqlite3_stmt* st, int c, Value& out) {
        sqlite3_value* v = sqlite3_column_value(st, c);
        switch (sqlite3_value_type(v)) {
            case SQLITE_INTEGER: out = Value(static_cast<int64_t>(sqlite3_value_int64(v))); break;
            case SQLITE_FLOAT: out = Value(sqlite3_value_double(v)); break;
            case SQLITE_NULL: out = Value(); break;
            default: {
                auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
                out.assign_text(p ? p : "", static_cast<size_t>(sqlite3_value_bytes(v)));
            }
        }
    }

    sqlite3_stmt* prepare(const std::string& sql) {
        auto it = cache_.find(sql);
        if (it != cache_.end()) return it->second;
        sqlite3_stmt* st = nullptr;
        int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &st, nullptr);
        if (rc != SQLITE_OK) {
            DatabaseError e("(sqlite3.OperationalError) " + std::string(sqlite3_errmsg(db_)));
            e.busy = rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
            throw e;
        }
        if (cache_.size() > 512) {
            for (auto& [_, s] : cache_) sqlite3_finalize(s);
            cache_.clear();
        }
        cache_.emplace(sql, st);
        return st;
    }

    static void bind(sqlite3_stmt* st, int i, const Value& v) {
        const auto& s = v.storage();
        if (std::holds_alternative<std::monostate>(s)) sqlite3_bind_null(st, i);
        else if (auto p = std::get_if<int64_t>(&s)) sqlite3_bind_int64(st, i, *p);
        else if (auto p = std::get_if<double>(&s)) sqlite3_bind_double(st, i, *p);
        else if (auto p = std::get_if<bool>(&s)) sqlite3_bind_int(st, i, *p ? 1 : 0);
        else if (auto p = std::get_if<std::string>(&s))
            sqlite3_bind_text(st, i, p->data(), static_cast<int>(p->size()), SQLITE_TRANSIENT);
        else if (auto p = std::get_if<DateTime>(&s)) {
            std::string t = to_db_text(*p);
            sqlite3_bind_text(st, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
        }
    }

    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, sqlite3_stmt*> cache_;
};

}  // namespace

std::unique_ptr<Connection> open_sqlite(const std::string& path) { return std::make_unique<SqliteConnection>(path); }

}  // namespace zorv::db
