#pragma once
// Work orders: the shared numbering and insertion every opener uses (users, the
// preventive engine, plans, alerts), the listing shapes, the status rule, closing and
// time logs.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/database/session.hpp"
#include "app/utils/time.hpp"
#include "app/utils/json.hpp"

namespace zorv::work_orders {

// The next work order number: the number of the row with the highest id in the whole
// table (all tenants) plus one, "100000" for an empty table. A last number that is not
// a whole number is a failure (std::runtime_error), unless `restart_when_unreadable`,
// which answers "100000" instead (generation from an alert).
std::string next_work_order_number(db::Session& db, bool restart_when_unreadable = false);

// Numbers, inserts and commits one work order with the given columns (a "number" among
// them is ignored). When the unique rule on `number` refuses the insertion because
// another opener took that number at the same moment, the transaction is rolled back
// and the next number is taken again in a fresh transaction. Anything uncommitted in
// `db` before the call must be committed first: a retry rolls it back. Answers the new
// id; the number given goes to `number_out` when not null.
int64_t insert_work_order(db::Session& db, std::vector<std::pair<std::string, db::Value>> columns,
                          std::string* number_out = nullptr, bool restart_when_unreadable = false);

}  // namespace zorv::work_orders

namespace zorv {
using work_orders::insert_work_order;
using work_orders::next_work_order_number;
}  // namespace zorv

namespace zorv::schemas {
struct WorkOrderCreate;
struct WorkOrderChange;
struct TimeLogCreate;
}  // namespace zorv::schemas

namespace zorv::work_orders {

// The work order of the tenant, or 404 "Ordem de serviço não encontrada".
db::Row require(db::Session& db, TenantId tenant, int64_t work_order_id);
// The work order as a JSON object of every column.
Json row_json(const db::Row& work_order);
// The schema of row_json's answer, for the API document.
Json row_schema();

// Opening by a user: the hour-meter checks, the insertion, then the reading and the
// preventive engine when a reading was sent. Answers the new row.
db::Row open(db::Session& db, TenantId tenant, const schemas::WorkOrderCreate& input);

// Change with the status timestamps; closing settles the material requests.
db::Row change(db::Session& db, TenantId tenant, int64_t work_order_id, const schemas::WorkOrderChange& input);

// Deletion with its time logs; a work order in progress is refused.
void remove(db::Session& db, TenantId tenant, int64_t work_order_id);

// Time logs: the new log (the work order's actual hours become the sum of its logs) and
// the list.
Json add_time_log(db::Session& db, TenantId tenant, int64_t work_order_id, const schemas::TimeLogCreate& input);
Json time_logs(db::Session& db, TenantId tenant, int64_t work_order_id);

struct ListFilter {
    std::optional<std::string> status;
    std::optional<int64_t> equipment_id;
    std::optional<int64_t> technician_id;
    std::optional<std::string> opened_date;
    std::optional<std::string> number;
    std::optional<std::string> type;
    // Not closed and due before `now`: the home page's "em atraso" figure.
    bool overdue = false;
    // Not closed and due by `now` plus so many days (those already late included): with
    // type "Preventiva" and 7 days, the home page's "preventivas nos próximos 7 dias".
    std::optional<int64_t> due_within_days;
    DateTime now = local_now();
    int64_t skip = 0;
    int64_t limit = 100;
};
// Answers the JSON text of the list, newest first (highest id first), paged by skip/limit.
std::string list_json(db::Session& db, TenantId tenant, const ListFilter& filter);
// The schema of list_json's answer.
Json list_schema();
// The answers of the time logs, the history lists and the filter options.
Json time_log_schema();
Json time_logs_schema();
Json history_short_schema();
Json history_list_schema();
Json filter_options_schema();

// Closed work orders: the short form of GET /history and the detailed list.
Json history_short(db::Session& db, TenantId tenant);
Json history_list(db::Session& db, TenantId tenant);

// Options of the work-order filters.
Json filter_options(db::Session& db, TenantId tenant);

}  // namespace zorv::work_orders
