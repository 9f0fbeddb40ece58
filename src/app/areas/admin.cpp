// Accounts, tenants, sessions, the module catalogue, the logs and the record of schema steps.
#include "app/areas/area.hpp"
#include "app/models/admin.hpp"
#include "app/models/idempotency.hpp"
#include "app/models/tenant.hpp"

namespace zorv::areas {

// The tables may be listed in any order, since tables_in_creation_order puts referenced ones
// first. The whole declaration is plain data; nothing touches a database until the steps are
// applied elsewhere.
Area admin() {
    using migrations::add_columns;
    Area a;
    a.name = "admin";
    a.tables = {&models::tenants, &models::users, &models::roles, &models::user_roles, &models::permissions,
                &models::role_permissions, &models::session_tokens, &models::system_settings, &models::modules,
                &models::sectors, &models::audit_logs, &models::error_logs, &models::idempotency_records,
                &models::schema_migrations};
    // Step versions form one sequence over all areas: 2 belongs to hr, which is why the numbers
    // here jump. A new step needs a version that no area uses, or areas::all() throws.
    a.migrations = {
        add_columns(1, models::users, {"password_changed_at"}, "🔄 Aplicando migração users.password_changed_at..."),
        add_columns(4, models::users, {"tenant_id"}),
    };
    a.navigation = pages::NavArea{"admin",
        "Administração",
        "shield-lock",
        {
            {"Visão geral", "/admin/", "shield-lock"},
            {"Usuários", "/admin/users-page", "people"},
            {"Cadastro de usuário", "/admin/register", "person-plus"},
            {"Auditoria", "/admin/logs-page", "journal-text"},
            {"Erros", "/admin/errors-page", "bug"},
            {"API", "/api/docs", "braces"},
        },
        true};
    return a;
}

}  // namespace zorv::areas
