/*
 * Builds the table objects declared extern in the header. Each joins its columns in order with
 * optional unique rules and indexes, and refers to other tables by name, so no object here needs
 * another to be built first. They are filled in during static initialization, so static code in
 * another source file must not count on them yet. A column added here reaches a fresh database
 * directly, but a stored one only through a numbered step. Time defaults here are UTC, unlike the
 * local ones of the business tables.
 */
#include "app/models/admin.hpp"

namespace zorv::models {
using namespace db;

// Deleting a tenant clears tenant_id and keeps the account. In SQLite a unique column takes many
// nulls, so several users may lack an email, but two empty strings would clash.
const Table users{"users",
                  {
                      id(),
                      text("username", 100).required().unique().indexed(),
                      text("email", 200).unique().indexed(),
                      text("full_name", 200),
                      text("sector", 100),
                      text("company_code", 3),
                      integer("tenant_id").references("tenants", "SET NULL"),
                      text("password_hash", 256).required(),
                      text("password_salt", 64).required(),
                      boolean("is_active").default_to(true),
                      boolean("is_admin").default_to(false),
                      boolean("must_change_password").default_to(false),
                      datetime("password_changed_at").default_utc_now(),
                      datetime("temp_password_expires_at"),
                      datetime("created_at").default_utc_now(),
                  }};

// Deleting a role also removes its rows in user_roles and role_permissions, so the users who held
// it stay but lose it.
const Table roles{"roles",
                  {
                      id(),
                      text("name", 100).required().unique(),
                      text("description", 200),
                  }};

// The index finds one user's roles without reading everyone's.
const Table user_roles{"user_roles",
                       {
                           id(),
                           integer("user_id").required().references("users", "CASCADE"),
                           integer("role_id").required().references("roles", "CASCADE"),
                       },
                       {},
                       {{"ix_user_roles_user_id", {"user_id"}}}};

// Uniqueness is on the pair: one module may have many actions, but the same action only once. The
// module is plain text, not tied to the modules table.
const Table permissions{"permissions",
                        {
                            id(),
                            text("module", 100).required(),
                            text("action", 50).required(),
                        },
                        {{"uix_module_action", {"module", "action"}}}};

// Links go with whichever side is deleted, role or permission.
const Table role_permissions{"role_permissions",
                             {
                                 id(),
                                 integer("role_id").references("roles", "CASCADE"),
                                 integer("permission_id").references("permissions", "CASCADE"),
                             }};

// A session can end by its date or by is_revoked, so both have to be checked. expires_at has no
// default: whoever creates the row must supply it, in UTC to compare with created_at.
const Table session_tokens{"session_tokens",
                           {
                               id(),
                               integer("user_id").required().references("users", "CASCADE"),
                               text("token", 255).required().unique().indexed(),
                               datetime("created_at").default_utc_now(),
                               datetime("expires_at").required(),
                               boolean("is_revoked").default_to(false),
                           },
                           {},
                           {{"ix_session_tokens_user_id", {"user_id"}}}};

// The value cannot be null, so an unset setting is a missing row. The default gives updated_at
// only its first value.
const Table system_settings{"system_settings",
                            {
                                id(),
                                text("key", 100).required().unique(),
                                text("value", 1000).required(),
                                datetime("updated_at").default_utc_now(),
                            }};

// An inactive module still holds its unique name, so adding that name again fails.
const Table modules{"modules",
                    {
                        id(),
                        text("name", 100).required().unique(),
                        text("description", 200),
                        boolean("is_active").default_to(true),
                        datetime("created_at").default_utc_now(),
                    }};

// users.sector is text without a reference here, so renaming a sector leaves the users' value as
// it was.
const Table sectors{"sectors",
                    {
                        id(),
                        text("name", 100).required().unique(),
                        text("description", 200),
                        boolean("is_active").default_to(true),
                        datetime("created_at").default_utc_now(),
                    }};

// Entries outlive what they describe: deleting a user only clears user_id, and entity_id has no
// reference at all.
const Table audit_logs{"audit_logs",
                       {
                           id().reusable_ids(),
                           integer("user_id").references("users", "SET NULL"),
                           text("action", 100).required(),
                           text("entity", 100),
                           integer("entity_id"),
                           text("changes"),
                           datetime("created_at").default_utc_now(),
                       },
                       {},
                       {{"ix_audit_logs_created_at", {"created_at"}}}};

// Refers to no other table, so an error can be stored whatever rows exist.
const Table error_logs{"error_logs",
                       {
                           id().reusable_ids(),
                           text("module", 100),
                           text("error_type", 200),
                           text("message").required(),
                           text("stack"),
                           text("context"),
                           text("status", 20).default_to("open"),
                           datetime("created_at").default_utc_now(),
                       },
                       {},
                       {{"ix_error_logs_created_at", {"created_at"}}}};

// One row per numbered schema step applied to this database (app/migrations.hpp).
const Table schema_migrations{"schema_migrations",
                              {
                                  id(),
                                  integer("version").required().unique(),
                                  text("name", 200),
                                  datetime("applied_at"),
                              }};

}  // namespace zorv::models
