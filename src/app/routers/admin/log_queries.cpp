/*
 * Turns the administrators' log filters into SQL over the audit and error tables, and the rows
 * found into JSON items or CSV text. Both list functions work alike: they start from an unscoped
 * query, add a bound condition for each filter that was given, and append the order and limit
 * last. The item and CSV functions work only on rows already read, so one list result can serve
 * either form. Changing an error's status is the one write here, and it commits by itself.
 */
#include "app/routers/admin/log_queries.hpp"

#include "app/http/errors.hpp"
#include "app/models/admin.hpp"
#include "app/utils/csv.hpp"
#include "app/utils/tenancy.hpp"
#include "app/utils/text.hpp"

namespace zorv::admin {

namespace {

// "%text%" for LIKE, with the pattern characters of the text taken literally.
std::string like_pattern(const std::string& s) {
    std::string out = "%";
    for (char ch : text::lower(s)) {
        // The backslash is escaped as well because it is the ESCAPE character of the condition;
        // "50%_A" becomes "%50\%\_a%".
        if (ch == '%' || ch == '_' || ch == '\\') out += '\\';
        out += ch;
    }
    return out + "%";
}

// "column contains the text, ignoring letter case".
void where_contains(tenancy::Scoped& q, std::initializer_list<const char*> columns, const std::string& needle) {
    std::string cond;
    db::Params params;
    // Each column brings its own placeholder, so the same pattern is bound once per column.
    for (const char* c : columns) {
        if (!cond.empty()) cond += " OR ";
        cond += std::string("LOWER(") + c + ") LIKE ? ESCAPE '\\'";
        params.emplace_back(like_pattern(needle));
    }
    // The parentheses hold the ORs together as one condition beside the other filters.
    q.where(columns.size() > 1 ? "(" + cond + ")" : cond, std::move(params));
}

// A filter text that was given (the error list trims its texts, the audit list not).
std::optional<std::string> given(const std::optional<std::string>& v, bool trimmed) {
    if (!v) return std::nullopt;
    // Without trimming, a filter of spaces is not empty and is searched for as it stands.
    std::string t = trimmed ? text::trim(*v) : *v;
    if (t.empty()) return std::nullopt;
    return t;
}

// Both bounds are inclusive. As a bare date means midnight, an end of 2024-05-10 keeps an entry
// made at 00:00:00 that day but not one made at 08:00.
void where_dates(tenancy::Scoped& q, const DateRange& d) {
    if (d.start) q.where("created_at >= ?", {db::Value(*d.start)});
    if (d.end) q.where("created_at <= ?", {db::Value(*d.end)});
}

std::string iso_or_empty(const db::Value& v) {
    auto t = v.as_datetime();
    return t ? to_iso(*t) : "";
}

// An id cell: empty for nothing and for 0.
csv::Cell id_cell(const db::Value& v) {
    auto n = v.as_int();
    if (!n || *n == 0) return csv::Cell();
    return csv::Cell(*n);
}

}  // namespace

DateRange DateRange::read(const std::optional<std::string>& start, const std::optional<std::string>& end) {
    DateRange r;
    if (start && !start->empty()) {
        r.start = parse_datetime(text::trim(*start));
        // Returns before the end is read, so a bad start cannot leave a range that has only an
        // end.
        if (!r.start) return {};
    }
    if (end && !end->empty()) r.end = parse_datetime(text::trim(*end));
    return r;
}

std::vector<db::Row> list_audit_logs(db::Session& db, const AuditFilter& f) {
    auto q = tenancy::query_tenant(models::audit_logs, unscoped());
    if (f.user_id) q.where("user_id = ?", {db::Value(*f.user_id)});
    if (auto a = given(f.action, false)) where_contains(q, {"action"}, *a);
    if (auto e = given(f.entity, false)) where_contains(q, {"entity"}, *e);
    where_dates(q, f.dates);
    // Rows with the same created_at are ordered by id, which keeps the choice of rows at the limit
    // stable. The clause has to follow the last condition.
    q.sql += " ORDER BY created_at DESC, id DESC LIMIT " + std::to_string(kLogListLimit);
    auto r = db.query(q.sql, q.params);
    return {r.rows.begin(), r.rows.end()};
}

Json audit_item(const db::Row& row) { return models::audit_logs.row_json(row); }

std::string audit_csv(const std::vector<db::Row>& rows) {
    csv::Writer w;
    w.row({"id", "user_id", "action", "entity", "entity_id", "changes", "created_at"});
    for (const auto& r : rows) {
        std::string changes = r["changes"].text_or("");
        // Each break becomes one space, so an entry stays on one line of the export; "\r\n" leaves
        // two spaces.
        for (char& ch : changes)
            if (ch == '\n' || ch == '\r') ch = ' ';
        w.row({r["id"].int_or(0), id_cell(r["user_id"]), r["action"].as_text(), r["entity"].as_text(),
               id_cell(r["entity_id"]), changes, iso_or_empty(r["created_at"])});
    }
    return w.str();
}

std::vector<db::Row> list_error_logs(db::Session& db, const ErrorFilter& f) {
    auto q = tenancy::query_tenant(models::error_logs, unscoped());
    if (auto m = given(f.module, true)) where_contains(q, {"module"}, *m);
    if (auto t = given(f.error_type, true)) where_contains(q, {"error_type"}, *t);
    if (auto s = given(f.status, true)) q.where("status = ?", {db::Value(*s)});
    if (auto s = given(f.search, true)) where_contains(q, {"message", "stack", "context"}, *s);
    where_dates(q, f.dates);
    q.sql += " ORDER BY created_at DESC, id DESC LIMIT " + std::to_string(kLogListLimit);
    auto r = db.query(q.sql, q.params);
    return {r.rows.begin(), r.rows.end()};
}

// Copies a fixed choice of keys from the typed row. The context column can be searched by
// list_error_logs but is not part of the item.
Json error_item(const db::Row& row) {
    Json typed = models::error_logs.row_json(row);
    Json j = Json::object();
    for (const char* k : {"id", "created_at", "module", "error_type", "message", "stack", "status"}) j[k] = typed[k];
    return j;
}

std::string errors_csv(const std::vector<db::Row>& rows) {
    csv::Writer w;
    w.row({"ID", "Data", "Módulo", "Tipo", "Mensagem", "Status"});
    for (const auto& r : rows) {
        std::string message = text::replace_all(r["message"].text_or(""), "\n", " ");
        // The export cuts the message to a prefix of 500, while error_item gives it whole; a null
        // status is written as "open".
        w.row({r["id"].int_or(0), iso_or_empty(r["created_at"]), r["module"].text_or(""), r["error_type"].text_or(""),
               text::prefix(message, 500), r["status"].text_or("open")});
    }
    return w.str();
}

std::string set_error_status(db::Session& db, int64_t log_id, const std::string& raw_status) {
    std::string status = text::trim(raw_status);
    // Checked before the lookup, so a bad status gives 400 even for an unknown id. " resolved "
    // passes after the trim, "Resolved" does not.
    if (status != "open" && status != "resolved") throw http::HttpError(400, "Status inválido: use 'open' ou 'resolved'");
    if (!db.find(models::error_logs, log_id, unscoped())) throw http::HttpError(404, "Log não encontrado");
    db.update(models::error_logs, log_id, {{"status", status}});
    db.commit();
    return status;
}

}  // namespace zorv::admin
