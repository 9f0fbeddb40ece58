// Audit and error logs for administrators: lists, CSV exports, the error status.
#include "app/context.hpp"
#include "app/routers/admin/log_queries.hpp"
#include "app/routers/admin/routes.hpp"
#include "app/models/admin.hpp"
#include "app/utils/json_schema.hpp"
#include "app/utils/text.hpp"

namespace zorv::routers::admin_routes {

namespace {

// Shared by both lists, so the two date parameters mean the same in each.
admin::DateRange dates(Context& c) { return admin::DateRange::read(c.query("start_date"), c.query("end_date")); }

http::Response audit_logs(Context& c) {
    admin::AuditFilter filter;
    if (auto v = c.query("user_id")) filter.user_id = text::to_int(text::trim(*v));  // not a number: no filter
    filter.action = c.query("action");
    filter.entity = c.query("entity");
    filter.dates = dates(c);
    auto rows = admin::list_audit_logs(c.db(), filter);
    // The export is made from the rows already read, so it has the same filters and the same row
    // limit as the JSON list.
    if (wants_csv(c)) return csv_answer(admin::audit_csv(rows), "audit_logs.csv");
    Json items = Json::array();
    for (const auto& r : rows) items.push_back(admin::audit_item(r));
    // The total counts the rows in this answer, after the limit: with 5000 matches it is 1000.
    return c.json({{"status", "ok"}, {"total", items.size()}, {"items", items}});
}

http::Response error_logs(Context& c) {
    // The values are matched to the fields of ErrorFilter by position. The first four have the
    // same type, so a changed order there would still compile and filter the wrong columns.
    admin::ErrorFilter filter{c.query("module"), c.query("error_type"), c.query("status"), c.query("search"), dates(c)};
    auto rows = admin::list_error_logs(c.db(), filter);
    // No file name is passed, so this export carries no Content-Disposition header, unlike the
    // audit one.
    if (wants_csv(c)) return csv_answer(admin::errors_csv(rows));
    Json items = Json::array();
    for (const auto& r : rows) items.push_back(admin::error_item(r));
    return c.json({{"status", "ok"}, {"items", items}, {"total", items.size()}});
}

http::Response error_status(Context& c) {
    int64_t log_id = c.path_int("log_id");
    const Json& body = c.body_object();
    // A missing status or one that is not text becomes "", which set_error_status refuses with
    // 400.
    std::string status = body.contains("status") && body["status"].is_string() ? body["status"].get<std::string>() : "";
    std::string stored = admin::set_error_status(c.db(), log_id, status);
    // Answers the value as stored, that is, after trimming, not the text that was sent.
    return c.json({{"status", "ok"}, {"id", log_id}, {"new_status", stored}});
}

namespace js = json_schema;

Json audit_list_schema() {
    return js::object({{"status", js::text()}, {"total", js::integer()}, {"items", js::array_of(models::audit_logs.row_schema())}});
}

// The column names repeat the keys that error_item copies; a change to one list needs the same
// change in the other.
Json error_list_schema() {
    return js::object({{"status", js::text()},
                       {"total", js::integer()},
                       {"items", js::array_of(models::error_logs.row_schema(
                                     {"id", "created_at", "module", "error_type", "message", "stack", "status"}))}});
}

Json error_status_body() {
    // These are the two values set_error_status accepts, and both places must agree.
    return js::object({{"status", js::one_of_texts({"open", "resolved"})}});
}

Json error_status_answer() {
    return js::object({{"status", js::text()}, {"id", js::integer()}, {"new_status", js::text()}});
}

}  // namespace

void add_log_routes(http::Router& r) {
    using http::Access;
    r.get("/logs-page", Access::AdminPage, [](Context& c) { return admin_page(c, "admin/logs.html"); });
    r.get("/errors-page", Access::AdminPage, [](Context& c) { return admin_page(c, "admin/errors.html"); });
    r.get("/audit-logs", Access::Admin, audit_logs, {.summary = "Registros de auditoria", .answer = audit_list_schema});
    r.get("/error-logs", Access::Admin, error_logs, {.summary = "Registros de erros", .answer = error_list_schema});
    // The name in braces is the one error_status reads with path_int, so they can only be renamed
    // together.
    r.post("/error-logs/{log_id}/status", Access::Admin, error_status, {.summary = "Muda a situação de um registro de erro", .body = error_status_body, .answer = error_status_answer});
}

}  // namespace zorv::routers::admin_routes
