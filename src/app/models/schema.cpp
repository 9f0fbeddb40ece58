#include "app/models/schema.hpp"

#include "app/models/admin.hpp"
#include "app/models/idempotency.hpp"
#include "app/models/tenant.hpp"

namespace zorv::models {

const std::vector<const db::Table*>& all_tables() {
    static const std::vector<const db::Table*> tables{
        &tenants,     &users,      &roles,         &user_roles,  &permissions,         &role_permissions,
        &session_tokens, &system_settings, &modules, &sectors, &audit_logs, &error_logs, &idempotency_records,
    };
    return tables;
}

const db::Table* find_table(std::string_view name) {
    for (const auto* t : all_tables())
        if (t->name() == name) return t;
    return nullptr;
}

}  // namespace zorv::models
