/*
 * Declares the request-record table and shares its unique index's name.
 */
#pragma once
#include "app/database/table.hpp"

namespace zorv::models {
extern const db::Table idempotency_records;
inline constexpr const char* kIdempotencyUniqueRule = "ux_idempotency_records_request";
}
