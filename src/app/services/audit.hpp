#pragma once
#include <optional>
#include <string>

#include "app/database/session.hpp"

namespace zorv::audit {

// Adds one audit_logs row and commits the unit it receives (with whatever else is
// pending there). Throws when the commit fails.
void log_audit(db::Session& db, std::optional<int64_t> user_id, const std::string& action,
               const std::optional<std::string>& entity = std::nullopt, std::optional<int64_t> entity_id = std::nullopt,
               const std::optional<std::string>& changes = std::nullopt);

struct ErrorRow {
    std::optional<std::string> module;
    std::optional<std::string> error_type;
    std::string message;
    std::optional<std::string> stack;
    std::optional<std::string> context;
};
// Writes one error_logs row in a unit of its own; throws when it cannot.
void write_error_row(db::Database& database, const ErrorRow& row);

}  // namespace zorv::audit
