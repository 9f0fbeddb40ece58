/*
 * Copies an SQLite database through the library's backup API and checks a file's integrity. Both
 * functions open their own short-lived connections through Handle, which closes them on every way
 * out, exceptions included.
 */
#include "app/database/backup.hpp"

#include <sqlite3.h>

#include "app/database/connection.hpp"

namespace zorv::db {

namespace {

struct Handle {
    sqlite3* db = nullptr;
    Handle(const std::string& path, int flags) {
        if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
            std::string msg = db ? sqlite3_errmsg(db) : "cannot open database";
            // SQLite usually hands back a handle even when opening fails. It has to be closed
            // here, because the destructor doesn't run for an object whose constructor throws.
            sqlite3_close(db);
            db = nullptr;
            throw DatabaseError("(sqlite3.OperationalError) " + path + ": " + msg);
        }
        sqlite3_busy_timeout(db, 30000);
    }
    ~Handle() { sqlite3_close(db); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

}  // namespace

void sqlite_copy(const std::string& source, const std::string& dest) {
    Handle from(source, SQLITE_OPEN_READONLY);
    Handle to(dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3_backup* b = sqlite3_backup_init(to.db, "main", from.db, "main");
    if (!b) throw DatabaseError(std::string("(sqlite3.OperationalError) ") + sqlite3_errmsg(to.db));
    int rc;
    // Steps of 256 pages: a writer of the running server is held back for one step at a time
    // only; a write during the copy makes SQLite restart it from a consistent point.
    do {
        // A database of 1000 pages takes three full steps and a fourth of 232 pages, which returns
        // SQLITE_DONE.
        rc = sqlite3_backup_step(b, 256);
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(20);
    } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
    // Frees the backup object before the possible throw; rc still holds the result of the last
    // step.
    sqlite3_backup_finish(b);
    if (rc != SQLITE_DONE) throw DatabaseError(std::string("(sqlite3.OperationalError) ") + sqlite3_errstr(rc));
}

std::string sqlite_integrity(const std::string& path) {
    Handle h(path, SQLITE_OPEN_READONLY);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(h.db, "PRAGMA integrity_check", -1, &st, nullptr) != SQLITE_OK)
        return sqlite3_errmsg(h.db);
    std::string answer = "no answer";
    // The text belongs to the statement, so it is copied into answer before sqlite3_finalize.
    if (sqlite3_step(st) == SQLITE_ROW) answer = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    else answer = sqlite3_errmsg(h.db);
    sqlite3_finalize(st);
    return answer;
}

}  // namespace zorv::db
