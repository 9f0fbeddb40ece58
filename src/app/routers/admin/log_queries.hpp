#pragma once
// Reading the audit and error logs for administrators: filters, the newest 1000 rows,
// and their CSV forms.
#include <optional>
#include <string>
#include <vector>

#include "app/database/session.hpp"
#include "app/utils/json.hpp"

namespace zorv::admin {

constexpr int kLogListLimit = 1000;

// Dates read leniently. A start that cannot be read drops both bounds; an end that
// cannot be read drops only itself. A bare date means midnight at its start.
struct DateRange {
    std::optional<DateTime> start;
    std::optional<DateTime> end;
    static DateRange read(const std::optional<std::string>& start, const std::optional<std::string>& end);
};

struct AuditFilter {
    std::optional<int64_t> user_id;
    std::optional<std::string> action;  // contained, any letter case
    std::optional<std::string> entity;  // contained, any letter case
    DateRange dates;
};
std::vector<db::Row> list_audit_logs(db::Session& db, const AuditFilter& filter);
Json audit_item(const db::Row& row);
std::string audit_csv(const std::vector<db::Row>& rows);

struct ErrorFilter {
    std::optional<std::string> module;      // contained, any letter case
    std::optional<std::string> error_type;  // contained, any letter case
    std::optional<std::string> status;      // equal
    std::optional<std::string> search;      // in message, stack or context, any letter case
    DateRange dates;
};
std::vector<db::Row> list_error_logs(db::Session& db, const ErrorFilter& filter);
Json error_item(const db::Row& row);
std::string errors_csv(const std::vector<db::Row>& rows);

// Sets an error's status ("open" or "resolved"); answers the stored status.
std::string set_error_status(db::Session& db, int64_t log_id, const std::string& status);

}  // namespace zorv::admin
