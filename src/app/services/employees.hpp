#pragma once
// The employee register: registration numbers from one running sequence shared by all
// tenants, creation, changes, deletion and the badge.
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/session.hpp"
#include "app/tenant_id.hpp"
#include "app/schemas/hr.hpp"
#include "app/utils/json.hpp"

namespace zorv::employees {

// The number the next creation takes: the highest of the whole table plus one, or
// 50000 when there is none at or above 50000.
int64_t next_matricula(db::Session& db);

// The tenant's employee, or 404 "Funcionário não encontrado".
db::Row require_employee(db::Session& db, TenantId tenant, int64_t employee_id);
// The employee answer (no badge code, no tenant).
Json employee_json(const db::Row& employee);
// The schema of employee_json's answer, for the API document; and of a list of them.
Json employee_schema();
Json employee_list_schema();

Json list_employees(db::Session& db, TenantId tenant, int64_t skip, int64_t limit, bool active_only);
Json employee_by_matricula(db::Session& db, TenantId tenant, int64_t matricula);
Json create_employee(db::Session& db, TenantId tenant, const schemas::Columns& fields);
Json update_employee(db::Session& db, TenantId tenant, int64_t employee_id, const schemas::Columns& changes);
// Refused with 409 while the employee has tool loans on record.
void delete_employee(db::Session& db, TenantId tenant, int64_t employee_id);

struct Badge {
    std::string pdf;
    std::string file_name;  // "cracha_{matricula}.pdf"
};
// Gives the employee a badge code (the registration number) on first use and draws the badge.
Badge employee_badge(db::Session& db, TenantId tenant, int64_t employee_id);

}  // namespace zorv::employees
