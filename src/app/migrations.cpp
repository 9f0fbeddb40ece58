/*
 * Builds schema migration steps and applies the outstanding ones to a database in version order.
 * The builders capture copies of the column or index declarations in a closure, and no SQL runs
 * until the runner calls it with a connection. The runner compares each step's version with those
 * stored in schema_migrations, which must already exist, and records a step once it has succeeded.
 * Steps flagged for every start bypass that record.
 */
#include "app/migrations.hpp"

#include <algorithm>
#include <set>

#include "app/settings.hpp"
#include "app/startup.hpp"
#include "app/utils/time.hpp"

namespace zorv::migrations {

std::string add_column_sql(const std::string& table, const db::Column& c, db::Dialect d) {
    bool pg = d == db::Dialect::PostgreSQL;
    // SQLite has no IF NOT EXISTS for ADD COLUMN, so the clause is added for PostgreSQL alone;
    // add_columns checks for the column itself beforehand.
    std::string sql = "ALTER TABLE " + table + " ADD COLUMN " + (pg ? "IF NOT EXISTS " : "") + db::sql_name(c.name) + " " +
                      db::sql_type(c, d);
    // Existing rows take the default, so a required column needs one to be added at all;
    // uniqueness comes with the column's index (SQLite adds no UNIQUE column).
    if (c.default_kind == db::DefaultKind::Constant) {
        sql += " DEFAULT " + db::sql_literal(c.default_value, d);
        // NOT NULL is written only together with a constant default. A required column with any
        // other kind of default is added as nullable.
        if (c.not_null) sql += " NOT NULL";
    }
    if (!c.ref_table.empty()) {
        sql += " REFERENCES " + c.ref_table + "(id)";
        if (!c.ref_on_delete.empty()) sql += " ON DELETE " + c.ref_on_delete;
    }
    return sql;
}

Migration add_columns(int version, std::string table, std::vector<db::Column> columns, std::string announce) {
    // The recorded name joins table and columns: table "users" with columns "a" and "b" gives
    // "users.a,b".
    std::string name = table + ".";
    for (size_t i = 0; i < columns.size(); ++i) name += (i ? "," : "") + columns[i].name;
    return {version, name, [table, columns, announce](db::Connection& conn) {
                // With no such table the step does nothing, yet it returns normally, so run still
                // records its version.
                if (!startup::table_exists(conn, table)) return;
                auto present = conn.table_columns(table);
                // An empty announcement counts as already made. Otherwise it is printed once, just
                // before the first column that is really missing.
                bool announced = announce.empty();
                for (const auto& c : columns) {
                    if (std::find(present.begin(), present.end(), c.name) != present.end()) continue;
                    if (!announced) console(announce);
                    announced = true;
                    conn.exec_script(add_column_sql(table, c, conn.dialect()));
                }
                // Also when the columns were there already: a start stopped between the
                // column and its index finishes the index now.
                for (const auto& c : columns)
                    if (c.is_indexed || c.is_unique) conn.exec_script(db::index_ddl(table, c));
            }};
}

// Looks the names up in the declared table while the step is being built, so a misspelt column
// throws before any migration touches the database.
Migration add_columns(int version, const db::Table& table, std::vector<std::string> columns, std::string announce) {
    std::vector<db::Column> declared;
    for (const auto& name : columns) {
        const db::Column* c = table.column(name);
        if (!c) throw std::logic_error("migration " + std::to_string(version) + ": " + table.name() + " declares no " + name);
        declared.push_back(*c);
    }
    return add_columns(version, table.name(), std::move(declared), std::move(announce));
}

// The table pointers are needed only during this call, because each index declaration is copied
// into the step. An index name the table doesn't declare throws here, not when the step runs.
Migration add_indexes(int version, std::string name, std::vector<std::pair<const db::Table*, std::string>> indexes) {
    if (name.empty() || name.size() > 200)
        throw std::logic_error("migration " + std::to_string(version) + ": a name of 1 to 200 characters");
    std::vector<std::pair<std::string, db::Index>> declared;
    for (const auto& wanted : indexes) {
        const db::Table* table = wanted.first;
        const std::string& index = wanted.second;
        auto it = std::find_if(table->indexes().begin(), table->indexes().end(),
                               [&](const db::Index& ix) { return ix.name == index; });
        if (it == table->indexes().end())
            throw std::logic_error("migration " + std::to_string(version) + ": " + table->name() + " declares no " + index);
        declared.emplace_back(table->name(), *it);
    }
    return {version, std::move(name), [declared](db::Connection& conn) {
                for (const auto& [table, ix] : declared)
                    if (startup::table_exists(conn, table)) conn.exec_script(db::index_ddl(table, ix));
            }};
}

std::vector<int> applied(db::Connection& conn) {
    std::vector<int> out;
    for (const auto& r : conn.execute("SELECT version FROM schema_migrations ORDER BY version", {}))
        out.push_back(static_cast<int>(r.at(0).int_or(0)));
    return out;
}

// Each version is checked against the recorded set, not against the highest one: with 1 and 3
// recorded, a newly added step 2 still runs. Steps that share a version keep their given order.
void run(db::Connection& conn, const std::vector<Migration>& steps) {
    auto done_list = applied(conn);
    std::set<int> done(done_list.begin(), done_list.end());
    std::vector<const Migration*> ordered;
    for (const auto& m : steps) ordered.push_back(&m);
    std::stable_sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return a->version < b->version; });
    for (const Migration* m : ordered) {
        if (!m->every_start && done.count(m->version)) continue;
        // Applied before it is recorded, so a step that throws leaves its version unrecorded,
        // stops the later steps and is tried again on the next run. No transaction is opened here,
        // so a step should tolerate finding its work half done.
        m->apply(conn);
        if (m->every_start) continue;
        conn.execute("INSERT INTO schema_migrations (version, name, applied_at) VALUES (?, ?, ?)",
                     {db::Value(int64_t(m->version)), db::Value(m->name), db::Value(utc_now())});
        // Makes a later step in this run with the same version be skipped, unless it is flagged
        // for every start.
        done.insert(m->version);
    }
}

}  // namespace zorv::migrations
