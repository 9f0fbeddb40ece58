/*
 * Implements Connection for PostgreSQL on top of libpq; open_postgres hands it out. A statement
 * written with "?" is rewritten to "$n", prepared once per connection under a short name and run
 * with its parameters as text; the answer becomes typed values or a DatabaseError. A ROLLBACK may
 * go out without its answer being read, so whatever sends a command settles that answer first:
 * libpq refuses a new command while results are pending. The unread answer and the statement names
 * are kept without a lock, so one thread uses a connection at a time.
 */
#include <libpq-fe.h>
#include <poll.h>

#include <unordered_map>

#include "app/database/connection.hpp"
#include "app/utils/text.hpp"

namespace zorv::db {

namespace {

// "?" placeholders become $1..$n; quoted texts and identifiers are left alone.
std::string rewrite_placeholders(const std::string& sql) {
    // "a = ? AND b = '?' AND c = ?" becomes "a = $1 AND b = '?' AND c = $2". `quote` holds the
    // character that opened the current quoted part, or 0 outside one. A doubled quote inside a
    // text closes and reopens it at once, so the scan is still inside the text afterwards.
    std::string out;
    out.reserve(sql.size() + 8);
    int n = 0;
    char quote = 0;
    for (size_t i = 0; i < sql.size(); ++i) {
        char c = sql[i];
        if (quote) {
            out += c;
            if (c == quote) quote = 0;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
            out += c;
        } else if (c == '?') {
            out += '$' + std::to_string(++n);
        } else {
            out += c;
        }
    }
    return out;
}

// Turns a column's text form into a Value by its type's Oid. A text that its parser rejects is
// kept as a string rather than failing the whole result, so readers of these columns may meet
// either kind; types not listed are strings too.
Value convert(Oid type, const char* s, int len) {
    std::string_view v(s, static_cast<size_t>(len));
    switch (type) {
        case 16: return Value(v == "t");
        case 20:
        case 21:
        case 23:
        case 26: {
            if (auto i = text::to_int(v)) return Value(*i);
            return Value(std::string(v));
        }
        case 700:
        case 701:
        case 1700: {
            if (auto d = text::to_double(v)) return Value(*d);
            return Value(std::string(v));
        }
        case 1114:
        case 1184: {
            if (auto t = parse_datetime(v)) return Value(*t);
            return Value(std::string(v));
        }
        default: return Value(std::string(v));
    }
}

// Parameters in text form, as libpq takes them (null pointers for nulls).
class ParamTexts {
public:
    // texts_ gets its full size up front because values_ points into its strings: growing it later
    // would move them and leave the pointers dangling. The pointers are good only while this
    // object lives, so it must outlast the call that sends them.
    explicit ParamTexts(const Params& params) : texts_(params.size()), values_(params.size(), nullptr) {
        for (size_t i = 0; i < params.size(); ++i) {
            const auto& s = params[i].storage();
            // Leaves the pointer null, which libpq sends as NULL; an empty string gets a pointer
            // to "" and stays distinct from it.
            if (std::holds_alternative<std::monostate>(s)) continue;
            if (auto p = std::get_if<bool>(&s)) texts_[i] = *p ? "true" : "false";
            else if (auto p = std::get_if<int64_t>(&s)) texts_[i] = std::to_string(*p);
            else if (auto p = std::get_if<double>(&s)) texts_[i] = format_number(*p);
            else if (auto p = std::get_if<std::string>(&s)) {
                // libpq reads parameters up to their first NUL: the stored text would be cut.
                if (p->find('\0') != std::string::npos)
                    throw std::runtime_error("text parameter contains a NUL character");
                texts_[i] = *p;
            }
            else if (auto p = std::get_if<DateTime>(&s)) texts_[i] = to_db_text(*p);
            values_[i] = texts_[i].c_str();
        }
    }
    int count() const { return static_cast<int>(values_.size()); }
    const char* const* values() const { return values_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<const char*> values_;
};

bool ok(PGresult* r) {
    ExecStatusType st = PQresultStatus(r);
    return st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
}

// The error of a failed result (which it clears), in the driver's wording.
DatabaseError failure(PGresult* r) {
    // The message and the SQLSTATE belong to the result, so both are copied or examined before
    // PQclear. SQLSTATE class 23 covers constraint violations: 23505, a duplicate key, is reported
    // as an IntegrityError.
    std::string msg = PQresultErrorMessage(r);
    const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    std::string kind = (state && std::string_view(state).substr(0, 2) == "23") ? "(psycopg2.errors.IntegrityError) "
                                                                              : "(psycopg2.errors) ";
    PQclear(r);
    return DatabaseError(kind + text::trim(msg));
}

// The rows of a successful result (which it clears).
Result to_result(PGresult* r) {
    Result res;
    int cols = PQnfields(r);
    // One list of column names, shared by the result and its rows instead of copied into each row.
    auto names = std::make_shared<std::vector<std::string>>();
    std::vector<Oid> types;
    for (int c = 0; c < cols; ++c) {
        names->emplace_back(PQfname(r, c));
        types.push_back(PQftype(r, c));
    }
    res.columns = names;
    int rows = PQntuples(r);
    res.rows.reserve(static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        std::vector<Value> vals;
        vals.reserve(static_cast<size_t>(cols));
        for (int c = 0; c < cols; ++c) {
            if (PQgetisnull(r, i, c)) vals.emplace_back();
            else vals.push_back(convert(types[static_cast<size_t>(c)], PQgetvalue(r, i, c), PQgetlength(r, i, c)));
        }
        res.rows.emplace_back(names, std::move(vals));
    }
    const char* affected = PQcmdTuples(r);
    // PQcmdTuples gives the count as text, "3" after an UPDATE of three rows, and an empty text
    // for commands without a count; then the number of returned rows stands in. The text belongs
    // to the result, so it is read before PQclear.
    res.affected = (affected && *affected) ? std::atoll(affected) : rows;
    PQclear(r);
    return res;
}

class PgConnection final : public Connection {
public:
    explicit PgConnection(const std::string& conninfo) {
        conn_ = PQconnectdb(conninfo.c_str());
        if (PQstatus(conn_) != CONNECTION_OK) {
            // A failed PQconnectdb still returns an object that holds the message and must be
            // freed. The destructor does not run when a constructor throws, so it is freed here,
            // after the message is copied.
            std::string msg = PQerrorMessage(conn_);
            PQfinish(conn_);
            conn_ = nullptr;
            throw DatabaseError("(psycopg2.OperationalError) " + text::trim(msg));
        }
        // Without a processor of its own, libpq prints server notices to stderr.
        PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
    }
    ~PgConnection() override {
        if (conn_) PQfinish(conn_);
    }

    Dialect dialect() const override { return Dialect::PostgreSQL; }

    // Goes through the simple query protocol, which takes several statements separated by
    // semicolons; a prepared statement holds just one. A failure stops the script there, and a
    // BEGIN it had already run leaves the transaction open for the caller to roll back. An empty
    // script counts as success.
    void exec_script(const std::string& sql) override {
        settle();
        PGresult* r = PQexec(conn_, sql.c_str());
        ExecStatusType st = PQresultStatus(r);
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK && st != PGRES_EMPTY_QUERY) {
            std::string msg = PQresultErrorMessage(r);
            PQclear(r);
            throw DatabaseError("(psycopg2.errors) " + text::trim(msg));
        }
        PQclear(r);
    }

    void rollback_unwaited() override {
        settle();
        if (!PQsendQuery(conn_, "ROLLBACK"))
            throw DatabaseError("(psycopg2.OperationalError) " + text::trim(PQerrorMessage(conn_)));
        // The next command, or alive(), reads the answer; a failed ROLLBACK therefore shows up
        // there and not here.
        unwaited_ = true;
    }

    Result execute(const std::string& sql, const Params& params) override {
        settle();
        const std::string& name = prepared(sql);
        ParamTexts p(params);
        PGresult* r = PQexecPrepared(conn_, name.c_str(), p.count(), p.values(), nullptr, nullptr, 0);
        if (!ok(r)) throw failure(r);
        return to_result(r);
    }

    // BEGIN, the tenant setting and the statement (prepared on the way when new) go out as
    // one pipeline and come back together.
    Result begin_and_execute(const std::string& tenant_setting, const std::string& sql, const Params& params) override {
        settle();
        auto known = names_.find(sql);
        const bool fresh = known == names_.end();
        // Names are numbered by the size of the map, which only grows: with three statements
        // known, the next is "s4". The name is copied because the map gets its entry only once the
        // server has accepted the statement.
        const std::string name = fresh ? "s" + std::to_string(names_.size() + 1) : known->second;
        // The base class is named explicitly, as a plain call would come back to this override.
        if (!PQenterPipelineMode(conn_)) return Connection::begin_and_execute(tenant_setting, sql, params);
        ParamTexts p(params);
        const char* tenant[1] = {tenant_setting.c_str()};
        // PQsendQueryParams is used even for BEGIN, since pipeline mode does not allow
        // PQsendQuery. The `true` in set_config ties the setting to this transaction, so a pooled
        // connection does not carry one tenant into the next loan.
        bool queued = PQsendQueryParams(conn_, "BEGIN", 0, nullptr, nullptr, nullptr, nullptr, 0) &&
                      PQsendQueryParams(conn_, "SELECT set_config('app.tenant_id', $1, true)", 1, nullptr, tenant, nullptr,
                                        nullptr, 0);
        int sent = queued ? 2 : 0;
        if (queued && fresh) {
            queued = PQsendPrepare(conn_, name.c_str(), rewrite_placeholders(sql).c_str(), 0, nullptr);
            if (queued) ++sent;
        }
        if (queued) {
            queued = PQsendQueryPrepared(conn_, name.c_str(), p.count(), p.values(), nullptr, nullptr, 0);
            if (queued) ++sent;
        }
        // The sync comes first in the condition so that it is sent even when queueing failed half
        // way; the commands already queued need it to be answered and the pipeline closed.
        queued = PQpipelineSync(conn_) && queued;
        PQflush(conn_);

        // Every command answers with its results and a null; the sync point closes the lot.
        PGresult* last = nullptr;
        std::string error;
        bool prepared_ok = !fresh;
        // A new statement makes four commands: 0 BEGIN, 1 the setting, 2 the prepare, 3 the
        // statement; a known one makes three. Once one fails, the server skips the rest and they
        // come back as PGRES_PIPELINE_ABORTED, so only the first real error is kept.
        for (int i = 0; i < sent; ++i) {
            while (PGresult* r = PQgetResult(conn_)) {
                if (!ok(r)) {
                    if (error.empty() && PQresultStatus(r) != PGRES_PIPELINE_ABORTED) error = failure(r).what();  // clears r
                    else PQclear(r);
                    continue;
                }
                if (fresh && i == 2) prepared_ok = true;
                if (i == sent - 1 && error.empty()) {
                    if (last) PQclear(last);
                    last = r;
                } else {
                    PQclear(r);
                }
            }
        }
        while (PGresult* r = PQgetResult(conn_)) {  // the sync point
            bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
            PQclear(r);
            if (sync) break;
        }
        // Leaving pipeline mode fails while results are unread, hence the draining above.
        PQexitPipelineMode(conn_);
        // Recorded even if the statement itself then failed: a prepared statement outlives a
        // rolled-back transaction, and preparing the same name again would be an error.
        if (fresh && prepared_ok) names_.emplace(sql, name);
        if (!queued && error.empty()) error = "(psycopg2.OperationalError) " + text::trim(PQerrorMessage(conn_));
        // BEGIN may have taken effect by now, so the connection can be left in a failed
        // transaction; alive() answers false until that is rolled back.
        if (!error.empty() || !last) {
            if (last) PQclear(last);
            throw DatabaseError(error.empty() ? "(psycopg2.OperationalError) no result" : error);
        }
        return to_result(last);
    }

    // Checks the connection without a round trip, apart from waiting for the answer to an unwaited
    // ROLLBACK. A connection still inside a transaction counts as not alive, so its state cannot
    // leak to the next user.
    bool alive() override {
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) return false;
        if (!finish_unwaited()) return false;
        // An idle connection has nothing to read; readable means the server closed it
        // (or sent a notice), which PQconsumeInput tells apart.
        pollfd pfd{PQsocket(conn_), POLLIN, 0};
        int rc = ::poll(&pfd, 1, 0);
        if (rc < 0) return false;
        if (rc > 0) {
            if (!PQconsumeInput(conn_)) return false;
            if (PQstatus(conn_) != CONNECTION_OK) return false;
        }
        return PQtransactionStatus(conn_) == PQTRANS_IDLE;
    }

    std::vector<std::string> table_columns(const std::string& table) override {
        std::vector<std::string> out;
        auto r = execute(
            "SELECT column_name FROM information_schema.columns WHERE table_name = ? AND table_schema = current_schema()",
            {Value(table)});
        for (const auto& row : r) out.push_back(row.at(0).text_or());
        return out;
    }

private:
    // Reads the answer of a command sent without waiting (rollback_unwaited); false when it
    // failed, which leaves the connection in doubt.
    bool finish_unwaited() {
        // The flag drops before reading, so a failure is reported once. Reading goes on to the
        // null that ends the answer, even after an error, or libpq would still consider the
        // command running.
        if (!unwaited_) return true;
        unwaited_ = false;
        bool good = true;
        while (PGresult* r = PQgetResult(conn_)) {
            if (PQresultStatus(r) != PGRES_COMMAND_OK) good = false;
            PQclear(r);
        }
        return good;
    }
    void settle() {
        if (!finish_unwaited()) throw DatabaseError("(psycopg2.OperationalError) " + text::trim(PQerrorMessage(conn_)));
    }

    // The returned reference stays valid when later statements are added, as unordered_map does
    // not move its elements. A statement that fails to prepare is not recorded, and its name is
    // free for the next one.
    const std::string& prepared(const std::string& sql) {
        auto it = names_.find(sql);
        if (it != names_.end()) return it->second;
        std::string name = "s" + std::to_string(names_.size() + 1);
        std::string pg_sql = rewrite_placeholders(sql);
        PGresult* r = PQprepare(conn_, name.c_str(), pg_sql.c_str(), 0, nullptr);
        if (PQresultStatus(r) != PGRES_COMMAND_OK) {
            std::string msg = PQresultErrorMessage(r);
            PQclear(r);
            throw DatabaseError("(psycopg2.errors) " + text::trim(msg));
        }
        PQclear(r);
        return names_.emplace(sql, name).first->second;
    }

    PGconn* conn_ = nullptr;
    bool unwaited_ = false;  // a ROLLBACK's answer is still to be read
    // SQL text with its "?" placeholders to the statement's name on the server. Prepared
    // statements belong to one server session, so the map lives and dies with the connection.
    std::unordered_map<std::string, std::string> names_;
};

}  // namespace

// Throws DatabaseError when the connection cannot be made, so a returned one has connected.
std::unique_ptr<Connection> open_postgres(const std::string& conninfo) {
    return std::make_unique<PgConnection>(conninfo);
}

}  // namespace zorv::db
