#pragma once
// User administration: registration (with the tenant made on first use of a legal id
// and the welcome mail), the user list, changes, deletion, sectors and the overview
// counts. The routes in users.cpp are thin over these.
#include <optional>
#include <string>
#include <vector>

#include "app/database/session.hpp"
#include "app/templates_config.hpp"
#include "app/utils/json.hpp"

namespace zorv::admin {

// The registration body, read leniently: texts may come as numbers, truth values
// follow json_truthy.
struct RegistrationInput {
    std::string username;
    std::optional<std::string> email;
    std::optional<std::string> full_name;
    std::optional<std::string> sector;
    std::optional<std::string> legal_id;
    std::optional<std::string> company_code;
    bool is_admin = false;
    std::optional<std::string> role_name;
    std::optional<std::string> password;
    bool temporary = true;  // generate_temp_password as decided from the body
    int temp_password_days = 90;

    static RegistrationInput read(const Json& body);
};

struct Registration {
    db::Row user;
    std::string token;
    std::optional<std::string> temp_password;  // only when the system drew it
};

// The whole registration; refusals are HttpErrors with the Portuguese texts.
Registration register_user(db::Session& db, const Templates& templates, const RegistrationInput& in, bool by_admin);

struct UserFilter {
    std::optional<std::string> search;
    std::optional<std::string> sector;
    std::optional<bool> is_admin;
    std::optional<bool> is_active;
};
// "true"/"1"/"True" and "false"/"0"/"False"; anything else means no filter.
std::optional<bool> flag_filter(const std::optional<std::string>& value);
// Every tenant's users matching the filter, newest first.
std::vector<db::Row> list_users(db::Session& db, const UserFilter& filter);
Json user_list_item(const db::Row& user);
std::string users_csv(const std::vector<db::Row>& users);

// Applies a user change from the body; refuses a missing user with 404.
void update_user(db::Session& db, int64_t user_id, const Json& body, int64_t acting_admin);
void delete_user(db::Session& db, int64_t user_id, int64_t acting_admin);

// Role row of that name, made with "Perfil {name}" when missing.
int64_t ensure_role(db::Session& db, const std::string& name);

std::vector<db::Row> list_sectors(db::Session& db);
// Every company, by code: what an administrator picks from to view a company's data.
std::vector<db::Row> list_tenants(db::Session& db);
// Answers the new sector's id.
int64_t create_sector(db::Session& db, const std::string& name, const std::optional<std::string>& description);

// Row counts of the work orders, equipment, materials and employees tables (0 for a
// table not created yet): of every tenant, or only of `tenant_id` (none without one).
Json overview_metrics(db::Session& db, std::optional<TenantId> tenant_id, bool all_tenants);

// The login address the welcome mail points to.
std::string login_url();

}  // namespace zorv::admin
