#pragma once
// Accounts, sessions, settings, the module catalogue, the two log tables and the record of
// the schema steps applied.
#include "app/database/table.hpp"

namespace zorv::models {
extern const db::Table users;
extern const db::Table roles;
extern const db::Table user_roles;
extern const db::Table permissions;
extern const db::Table role_permissions;
extern const db::Table session_tokens;
extern const db::Table system_settings;
extern const db::Table modules;
extern const db::Table sectors;
extern const db::Table audit_logs;
extern const db::Table error_logs;
extern const db::Table schema_migrations;
}  // namespace zorv::models
