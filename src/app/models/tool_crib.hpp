#pragma once
// Tool crib: tools (warehouse materials) lent to employees.
#include "app/database/table.hpp"

namespace zorv::models {
extern const db::Table tool_loans;
}  // namespace zorv::models
