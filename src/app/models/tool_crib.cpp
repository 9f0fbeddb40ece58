/*
 * Describes loans, each row tying one employee to one warehouse material.
 */
#include "app/models/tool_crib.hpp"

namespace zorv::models {
using namespace db;

// Status and return_date are independent columns, so closing a loan means writing both. A row left
// at its defaults is one unit, "Aberto", lent now. The lent quantity is not taken from
// materials.current_stock by this table.
const Table tool_loans{"tool_loans",
                       {
                           id(),
                           integer("employee_id").required().indexed().references("employees"),
                           integer("material_id").required().indexed().references("materials"),
                           real("quantity").default_to(1.0),
                           datetime("loan_date").default_local_now(),
                           datetime("expected_return_date"),
                           datetime("return_date"),
                           text("status", 20).default_to("Aberto"),
                           text("notes"),
                           tenant_id().required(),
                       }};

}  // namespace zorv::models
