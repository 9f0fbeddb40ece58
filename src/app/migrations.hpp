#pragma once
// Numbered schema steps for databases made by an earlier release. A fresh database is
// created whole from the table declarations; the steps bring an older one to the same shape.
//
// Each step runs once: the versions applied are kept in `schema_migrations`, and a step is
// recorded right after it completes. A step must also be safe to run again on a database
// that already has its change (a fresh one, or one whose record was not written because the
// process stopped in between): the column steps below look before they alter.
#include <functional>
#include <string>
#include <vector>

#include "app/database/connection.hpp"
#include "app/database/database.hpp"
#include "app/database/table.hpp"

namespace zorv::migrations {

struct Migration {
    int version = 0;
    std::string name;  // recorded beside the version
    std::function<void(db::Connection&)> apply;
    // Never recorded: runs at every start, in its place among the others. For a rule the
    // stored rows may not allow yet (a unique index over data that may hold duplicates),
    // which is tried again until it holds.
    bool every_start = false;
};

// The step that adds the named columns of a declared table that the stored table lacks, each
// with the type, default and reference of its declaration, and its declared index. `announce`
// is printed once, before the first column is added (never on a database that has them all).
// A table not created yet is left alone: it will be created whole from its declaration.
Migration add_columns(int version, const db::Table& table, std::vector<std::string> columns, std::string announce = "");
// The same for a table whose declaration this build does not hold: the columns are given as
// declarations of their own.
Migration add_columns(int version, std::string table, std::vector<db::Column> columns, std::string announce = "");

// The step that creates the named indexes of declared tables (their declarations' own
// indexes over several columns) on stored tables that lack them. It is recorded under
// `name` (at most 200 characters, the column's size).
Migration add_indexes(int version, std::string name, std::vector<std::pair<const db::Table*, std::string>> indexes);

// The versions recorded so far.
std::vector<int> applied(db::Connection& conn);
// Runs, in order of version, every step not recorded yet, recording each as it completes.
// Stops at the first step that fails (the exception goes on; that step and the later ones
// run again at the next start).
void run(db::Connection& conn, const std::vector<Migration>& steps);

// The statement that adds a declared column to an existing table, in the dialect's own type.
std::string add_column_sql(const std::string& table, const db::Column& column, db::Dialect d);

}  // namespace zorv::migrations
