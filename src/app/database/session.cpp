/*
 * Turns single SQL statements into transactions that behave alike on SQLite and PostgreSQL.
 * Statements, including the generated INSERT, UPDATE, DELETE and SELECT texts, pass through
 * query() or each(), which open a transaction through ensure_begun() when one is needed. commit()
 * and rollback() both finish in end_transaction(), which clears the shared state flags and gives
 * back SQLite's write lock. in_tx_ ties these together: it decides whether a statement must begin
 * and whether there is anything to end.
 */
#include "app/database/session.hpp"

#include <stdexcept>

namespace zorv::db {

Session::Session(Database& db, std::optional<int64_t> tenant_id, bool write)
    : db_(db), tenant_(tenant_id), write_(write) {}

// An exception leaving a destructor would terminate the process, so a failing rollback is
// swallowed here.
Session::~Session() {
    try {
        rollback();
    } catch (...) {
    }
}

Connection& Session::connection() {
    // A SQLite write transaction must stay on the connection that ran its BEGIN IMMEDIATE.
    // Otherwise one lease is taken at first use and kept for later transactions.
    if (writer_conn_) return *writer_conn_;
    if (!lease_) lease_ = db_.acquire();
    return *lease_;
}

void Session::ensure_begun() {
    if (in_tx_) return;
    if (db_.dialect() == Dialect::SQLite) {
        if (write_) {
            // Deferred, because constructing the lock directly would wait without limit; the timed
            // attempt gives up after 30 seconds with in_tx_ still false.
            writer_ = std::unique_lock<std::timed_mutex>(db_.sqlite_writer(), std::defer_lock);
            if (!writer_.try_lock_for(std::chrono::seconds(30)))
                throw DatabaseError("(sqlite3.OperationalError) database is locked");
            try {
                writer_conn_ = &db_.sqlite_writer_connection();
                writer_conn_->exec_script("BEGIN IMMEDIATE");
            } catch (...) {
                // in_tx_ is not set yet, so no later rollback() would free the mutex; it has to
                // happen here.
                release_writer();
                throw;
            }
        } else {
            connection().exec_script("BEGIN");
        }
        in_tx_ = true;
        return;
    }
    // BEGIN and the tenant setting travel with the transaction's first statement.
    begin_pending_ = true;
    in_tx_ = true;
}

namespace {

// Looks only at the first word after blanks, in capitals: "\n UPDATE t" counts, while "update t"
// or a statement starting with WITH does not.
bool changes_data(const std::string& sql) {
    size_t i = sql.find_first_not_of(" \t\n");
    if (i == std::string::npos) return false;
    auto starts = [&](const char* word) { return sql.compare(i, std::char_traits<char>::length(word), word) == 0; };
    return starts("INSERT") || starts("UPDATE") || starts("DELETE");
}

}  // namespace

Result Session::query(const std::string& sql, const Params& params) {
    if (no_transaction_ && !in_tx_ && !changes_data(sql)) return connection().execute(sql, params);
    ensure_begun();
    if (!wrote_ && changes_data(sql)) wrote_ = true;
    if (begin_pending_) {
        // Cleared before the call: if it throws, BEGIN may already have reached the server, and
        // end_transaction() must then send a real ROLLBACK instead of skipping it.
        begin_pending_ = false;
        return connection().begin_and_execute(tenant_ ? std::to_string(*tenant_) : "0", sql, params);
    }
    return connection().execute(sql, params);
}

Result Session::query_across_tenants(const std::string& sql, const Params& params) {
    Result out = query(sql, params);
    if (!db_.row_level_security()) return out;
    // A separate session, so it cannot see this unit's uncommitted rows; those come from the first
    // query. A committed row visible to both is returned twice.
    Session all(db_.across_tenants(), tenant_, false);
    Result more = all.query(sql, params);
    for (auto& r : more.rows) out.rows.push_back(std::move(r));
    return out;
}

void Session::each(const std::string& sql, const Params& params, const std::function<void(const Row&)>& row) {
    if (no_transaction_ && !in_tx_ && !changes_data(sql)) return connection().each(sql, params, row);
    ensure_begun();
    // The first statement has to carry BEGIN, which only query() does, so its rows are all held in
    // memory before the callbacks start. Later statements go straight to the connection's each().
    if (begin_pending_) {
        for (const auto& r : query(sql, params)) row(r);
        return;
    }
    connection().each(sql, params, row);
}

void Session::release_writer() {
    // The pointer goes before the mutex: after the unlock another thread may be using that shared
    // connection.
    writer_conn_ = nullptr;
    if (writer_.owns_lock()) writer_.unlock();
}

// COMMIT or ROLLBACK; a connection that cannot even roll back is not used again.
void Session::end_transaction(const char* sql) {
    // Reset before anything can throw, so that even a failed COMMIT leaves the session ready to
    // begin a new transaction.
    in_tx_ = false;
    const bool wrote = wrote_;
    wrote_ = false;
    if (begin_pending_) {  // nothing reached the server
        begin_pending_ = false;
        return;
    }
    Connection& c = connection();
    try {
        if (sql[0] == 'R')
            c.rollback_unwaited();
        else if (no_flush_wait_ && db_.dialect() == Dialect::PostgreSQL)
            c.exec_script("SET LOCAL synchronous_commit TO OFF; COMMIT");
        else
            c.exec_script(sql);
    } catch (...) {
        bool committing = sql[0] == 'C';
        try {
            // A failed COMMIT is followed by a ROLLBACK to make the connection usable again. A
            // failed rollback is rethrown into the handler below, so both hopeless cases drop the
            // connection in one place.
            if (committing) c.exec_script("ROLLBACK");
            else throw;
        } catch (...) {
            if (writer_conn_) db_.reset_sqlite_writer_connection();
            else lease_.discard();
        }
        // Only now, after a possible reset of the writer connection, may the next writer have the
        // lock. The caller then hears of a failed commit, but not of a failed rollback.
        release_writer();
        if (committing) throw;
        return;
    }
    release_writer();
    if (wrote && sql[0] == 'C') db_.count_write_commit();
}

bool Session::run_commit_mark(Session& in) {
    if (!mark_) return false;
    auto mark = std::move(mark_);
    // Emptied explicitly, since a moved-from std::function has an unspecified value; doing it
    // before the call keeps the mark from running twice.
    mark_ = nullptr;
    mark(in);
    return true;
}

void Session::commit() {
    if (!in_tx_ || hold_commits_) return;
    // Must precede COMMIT to share its transaction. A commit that changed no data leaves the mark
    // for a later one.
    if (wrote_ && mark_) run_commit_mark(*this);
    end_transaction("COMMIT");
}

void Session::rollback() {
    if (in_tx_) end_transaction("ROLLBACK");
}

namespace {

// The columns and values of one inserted row: the given ones (unknown names are an error)
// plus the declared defaults of the missing ones.
void insert_columns(const Table& t, const std::vector<std::pair<std::string, Value>>& values, std::string& cols,
                    Params& params) {
    auto given = [&](const std::string& name) {
        for (const auto& [k, _] : values)
            if (k == name) return true;
        return false;
    };
    for (const auto& [k, v] : values) {
        if (!t.has_column(k)) throw std::invalid_argument("unknown column " + t.name() + "." + k);
        if (!cols.empty()) cols += ", ";
        cols += sql_name(k);
        params.push_back(v);
    }
    for (const auto& c : t.columns()) {
        // A column skipped here is absent from the statement, so the database itself fills in a
        // primary key that was not given.
        if (c.primary || given(c.name) || c.default_kind == DefaultKind::None) continue;
        Value v;
        if (c.default_kind == DefaultKind::Constant) v = c.default_value;
        else if (c.default_kind == DefaultKind::UtcNow) v = utc_now();
        else v = local_now();
        if (!cols.empty()) cols += ", ";
        cols += sql_name(c.name);
        params.push_back(std::move(v));
    }
}

// marks(3) gives "(?, ?, ?)".
std::string marks(size_t n) {
    std::string out = "(";
    for (size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
    return out + ")";
}

}  // namespace

int64_t Session::insert(const Table& t, const std::vector<std::pair<std::string, Value>>& values) {
    std::string cols;
    Params params;
    insert_columns(t, values, cols, params);
    std::string sql = cols.empty() ? "INSERT INTO " + t.name() + " DEFAULT VALUES RETURNING id"
                                   : "INSERT INTO " + t.name() + " (" + cols + ") VALUES " + marks(params.size()) + " RETURNING id";
    auto r = query(sql, params);
    return r.scalar().int_or(0);
}

void Session::insert_rows(const Table& t, const std::vector<std::vector<std::pair<std::string, Value>>>& rows) {
    // Rows with the same columns go into one statement, up to 100 at a time.
    size_t i = 0;
    while (i < rows.size()) {
        std::string cols;
        Params params;
        insert_columns(t, rows[i], cols, params);
        const size_t width = params.size();
        // A row without columns cannot join a VALUES list, so it goes alone through insert() as
        // DEFAULT VALUES.
        if (width == 0) {
            insert(t, rows[i++]);
            continue;
        }
        std::string values = marks(width);
        size_t j = i + 1;
        // 250 rows with equal columns become statements of 100, 100 and 50. The column text is
        // compared, so the same columns in another order also end the run, and that row starts the
        // next statement.
        for (; j < rows.size() && j - i < 100; ++j) {
            std::string next_cols;
            Params next;
            insert_columns(t, rows[j], next_cols, next);
            if (next_cols != cols) break;
            values += ", " + marks(width);
            for (auto& v : next) params.push_back(std::move(v));
        }
        exec("INSERT INTO " + t.name() + " (" + cols + ") VALUES " + values, params);
        i = j;
    }
}

int64_t Session::update(const Table& t, int64_t id, const std::vector<std::pair<std::string, Value>>& values) {
    // An empty SET list is not valid SQL; returning here also avoids opening a transaction.
    if (values.empty()) return 0;
    std::string sets;
    Params params;
    for (const auto& [k, v] : values) {
        if (!t.has_column(k)) throw std::invalid_argument("unknown column " + t.name() + "." + k);
        if (!sets.empty()) sets += ", ";
        sets += sql_name(k) + " = ?";
        params.push_back(v);
    }
    // Added last, because the id's placeholder follows those of the SET list.
    params.emplace_back(id);
    return exec("UPDATE " + t.name() + " SET " + sets + " WHERE id = ?", params);
}

int64_t Session::remove(const Table& t, int64_t id) {
    return exec("DELETE FROM " + t.name() + " WHERE id = ?", {Value(id)});
}

// A row of another tenant gives the same empty answer as an id that does not exist.
std::optional<Row> Session::find(const Table& t, int64_t id, TenantId tenant) {
    if (t.has_tenant()) return query(t.select_all() + " WHERE id = ? AND tenant_id = ?", {Value(id), Value(tenant)}).first();
    return query(t.select_all() + " WHERE id = ?", {Value(id)}).first();
}

std::optional<Row> Session::find(const Table& t, int64_t id, Unscoped) {
    return query(t.select_all() + " WHERE id = ?", {Value(id)}).first();
}

}  // namespace zorv::db
