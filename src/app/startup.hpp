#pragma once
// The fixed sequence that runs once before the first request is served.
#include <functional>
#include <string>
#include <vector>

#include "app/database/database.hpp"
#include "app/settings.hpp"

namespace zorv::startup {

// Creates every declared table that does not exist yet.
void create_missing_tables(db::Database& database);
// True when the table exists and lacks the column (a table not declared yet is skipped).
bool column_missing(db::Connection& conn, const std::string& table, const std::string& column);
bool table_exists(db::Connection& conn, const std::string& table);

void run_migrations(db::Database& database);
void backfill_tenants(db::Database& database);
void ensure_admin_user(db::Database& database);
void seed_modules(db::Database& database);

// The database of the settings; with row-level security on, the server's restricted pool
// with the named cross-tenant pool beside it (see Database::across_tenants). Refuses
// (runtime_error) a setting it cannot honour.
std::shared_ptr<db::Database> open_database(const Settings& settings);
// With row-level security on: checks both roles and brings the policies to the declared
// tables (run after the tables are created). Throws what stops the start.
void secure_rows(db::Database& database);

// All tasks in order, each guarded on its own (only table creation may stop the start);
// the areas' own tasks run after the tenants' backfill (src/app/areas/). `files_root` is where
// uploaded files live (Settings::files_root()); empty leaves the files alone.
void run_all(db::Database& database, const std::string& files_root = {});

}  // namespace zorv::startup
