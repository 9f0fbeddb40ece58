#pragma once
// The tool crib: tools are warehouse materials lent to employees. A loan takes its
// quantity out of the material's stock, its return puts it back once.
#include <cstdint>
#include <string>

#include "app/database/session.hpp"
#include "app/tenant_id.hpp"
#include "app/schemas/hr.hpp"
#include "app/utils/json.hpp"

namespace zorv::tool_crib {

// {id, name, role, badge_code} of the tenant's active employee with that badge code.
Json employee_by_badge(db::Session& db, TenantId tenant, const std::string& code);
// {id, code, name, current_stock} of the tenant's active material whose barcode or code
// is `code` (a barcode match first).
Json tool_by_code(db::Session& db, TenantId tenant, const std::string& code);

// Answers the new loan's id.
int64_t create_loan(db::Session& db, TenantId tenant, const schemas::LoanInput& in);
void return_loan(db::Session& db, TenantId tenant, int64_t loan_id, const schemas::ReturnInput& in);
// The employee's open loans: {id, material_name, quantity, loan_date, code}.
Json open_loans(db::Session& db, TenantId tenant, int64_t employee_id);

}  // namespace zorv::tool_crib
