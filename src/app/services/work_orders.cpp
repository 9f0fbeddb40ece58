/*
 * Numbers, opens, changes, deletes and lists work orders, and answers their time logs, closed
 * history and filter options as JSON. Functions that act on one existing order call require()
 * first, so an order that is not the tenant's ends in a 404 before anything is written. Opening
 * checks the input, hands the columns to insert_work_order, which commits by itself, and then
 * records the hour-meter reading in a further commit. Numbers come from one sequence shared by the
 * tenants, and the unique rule in the database settles races between openers. The schema functions
 * describe the answers by hand, so an answer and its schema must change together.
 */
#include "app/services/work_orders.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "app/database/connection.hpp"
#include "app/http/errors.hpp"
#include "app/models/equipment.hpp"
#include "app/models/maintenance.hpp"
#include "app/schemas/maintenance.hpp"
#include "app/services/preventive_engine.hpp"
#include "app/services/stock_notifications.hpp"
#include "app/utils/text.hpp"

namespace zorv::work_orders {

namespace {

// Given when the table is empty, and when the last number is unreadable and the caller asked to
// restart.
constexpr long long kFirstNumber = 100000;

// True when the failure is the unique rule on the work order number.
bool is_number_taken(const db::DatabaseError& e) {
    // The test reads the error's text, lowered so that case does not matter. "IntegrityError:
    // UNIQUE constraint failed: work_orders.number" passes all three checks; a foreign key failure
    // has neither "unique" nor "duplicate" and is left to the caller as a real error.
    std::string msg = text::ascii_lower(e.what());
    if (msg.find("integrityerror") == std::string::npos) return false;
    if (msg.find("unique") == std::string::npos && msg.find("duplicate") == std::string::npos) return false;
    return msg.find("number") != std::string::npos;
}

// A time log as answered: its tenant is its work order's and stays out of the answer.
const std::initializer_list<std::string_view> kTimeLogKeys = {
    "id", "work_order_id", "technician", "start_time", "end_time", "hours_worked", "activity_description", "date"};

// Shared by add_time_log and time_logs, so a new log is answered in the same shape as a listed
// one.
Json time_log_json(const db::Row& row) { return models::time_logs.row_json(row, kTimeLogKeys); }

}  // namespace

// The number is read, not reserved: two openers that ask at the same moment get the same one.
// Whoever inserts with it must be ready for the unique rule to refuse it, as insert_work_order is.
std::string next_work_order_number(db::Session& db, bool restart_when_unreadable) {
    // One sequence for every tenant: the number of the highest-id row of any of them.
    auto r = db.query_across_tenants("SELECT id, number FROM work_orders ORDER BY id DESC LIMIT 1");
    if (r.rows.empty()) return std::to_string(kFirstNumber);
    // Picks the highest id among the returned rows, so the result does not depend on the query
    // giving back exactly one row.
    const db::Row* newest = &r.rows[0];
    for (const auto& row : r.rows)
        if (row["id"].int_or(0) > (*newest)["id"].int_or(0)) newest = &row;
    std::string last = (*newest)["number"].text_or();
    // Spaces around the number are tolerated here, while the error below quotes the text as
    // stored.
    auto n = text::to_int(text::trim(last));
    if (!n) {
        if (restart_when_unreadable) return std::to_string(kFirstNumber);
        throw std::runtime_error("invalid literal for int() with base 10: '" + last + "'");
    }
    // A newest row numbered "100041" gives "100042".
    return std::to_string(*n + 1);
}

// Each attempt asks for a number, inserts and commits; a refusal of the number leads to a rollback
// and another attempt. The other columns stay the same between attempts, only the number slot is
// rewritten.
int64_t insert_work_order(db::Session& db, std::vector<std::pair<std::string, db::Value>> columns,
                          std::string* number_out, bool restart_when_unreadable) {
    // The caller's number is dropped and an empty one appended, so the column appears once and
    // sits at the back. number_slot refers into the vector: appending to columns after this point
    // could move its elements and leave the reference dangling.
    std::erase_if(columns, [](const auto& kv) { return kv.first == "number"; });
    columns.emplace_back("number", db::Value());
    auto& number_slot = columns.back().second;

    // A refused number is never offered again, even when the highest-id row stays the
    // same (an older row may already hold the number that follows it).
    std::optional<long long> refused;
    // Bounds the loop, so a number that keeps being refused ends in the database's own error
    // instead of running forever.
    constexpr int kAttempts = 1000;
    for (int attempt = 1;; ++attempt) {
        std::string number = next_work_order_number(db, restart_when_unreadable);
        if (refused) {
            // Say the highest-id row holds 100041 and an older row already holds 100042. The first
            // attempt offers 100042 and is refused; the next read gives 100042 again, which is not
            // above the refused number, so 100043 is offered. If other openers have moved the
            // sequence further, the number just read is higher and is used as it is.
            auto n = text::to_int(number);
            if (n && *n <= *refused) number = std::to_string(*refused + 1);
        }
        number_slot = db::Value(number);
        try {
            // The commit stays inside the try, so a refusal that is raised at commit time is
            // handled like one raised by the insertion.
            int64_t id = db.insert(models::work_orders, columns);
            db.commit();
            // Written after the commit, so a caller's string is left untouched when the call
            // throws.
            if (number_out) *number_out = number;
            return id;
        } catch (const db::DatabaseError& e) {
            // Other database errors, and a refusal on the last attempt, go to the caller. No
            // rollback is made here in that case.
            if (!is_number_taken(e) || attempt >= kAttempts) throw;
            db.rollback();
            // Remembered across the rollback: the next read may well return the same number.
            refused = text::to_int(number);
        }
    }
}


// ---------------------------------------------------------------------------------------
// Routes' domain code

namespace {

const db::Table& T() { return models::work_orders; }

// A date-time column of a joined row in its ISO form, or null.
Json iso(const db::Row& row, const std::string& column) {
    // A value that cannot be read as a date-time is answered as it is stored, so one odd row does
    // not fail the whole history.
    const db::Value& v = row[column];
    if (v.is_null()) return nullptr;
    if (auto t = v.as_datetime()) return to_iso(*t);
    return v.to_json();
}

// The same rule as iso(), but written straight into the list's text without building a Json value.
void write_iso(JsonWriter& w, const db::Value& v) {
    if (auto t = v.is_null() ? std::nullopt : v.as_datetime()) db::write_datetime(w, *t);
    else v.write_json(w);
}

// An order may have no technician, so a missing id passes. open and change call this before their
// first write, and a 404 therefore leaves nothing half done.
void require_technician(db::Session& db, std::optional<int64_t> technician_id) {
    if (!technician_id) return;
    if (db.query("SELECT id FROM technicians WHERE id = ?", {*technician_id}).empty())
        throw http::HttpError(404, "Técnico não encontrado");
}


// Records the reading sent with an opening, as a reading of the equipment.
void record_opening_reading(db::Session& db, const db::Row& equipment, double value, const db::Row& order,
                            const std::optional<std::string>& requested_by) {
    // An equipment with no reading yet counts as 0. With 1200 stored and 1250.5 sent, the log gets
    // previous 1200, new 1250.5 and difference 50.5.
    double current = equipment["current_horimeter"].double_or(0.0);
    // The reading carries the order's opening time, so the log, the equipment and the order agree
    // on the moment; the clock serves if that column cannot be read.
    DateTime at = order["created_at"].as_datetime().value_or(local_now());
    db.insert(models::horimeter_logs, {{"equipment_id", equipment["id"].int_or(0)},
                                       {"previous_value", current},
                                       {"new_value", value},
                                       {"difference", value - current},
                                       {"recorded_by", requested_by ? *requested_by : std::string("Sistema - Abertura de OS")},
                                       {"recorded_at", at},
                                       {"notes", "Horímetro registrado ao abrir OS #" + order["number"].text_or()}});
    // The log and the equipment's current value share the commit below. Split apart, a failure
    // between them could leave a log whose new value the equipment never took.
    db.update(models::equipments, equipment["id"].int_or(0),
              {{"current_horimeter", value}, {"last_horimeter_update", at}, {"updated_at", local_now()}});
    db.commit();
}

// Accepts a JSON number or a string holding one, such as " 1250.5 ". Any other kind of value gives
// nothing, which open turns into a 400.
std::optional<double> reading_value(const Json& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) return text::to_double(text::trim(v.get<std::string>()));
    return std::nullopt;
}

}  // namespace

// The row is handed back so callers can decide on its stored state: change looks at its
// timestamps, remove at its status, and add_time_log takes its tenant.
db::Row require(db::Session& db, TenantId tenant, int64_t work_order_id) {
    auto row = db.find(T(), work_order_id, tenant);
    if (!row) throw http::HttpError(404, "Ordem de serviço não encontrada");
    return *row;
}

Json row_json(const db::Row& work_order) { return T().row_json(work_order); }

Json row_schema() { return T().row_schema(); }

// The checks all come before the insertion, because from insert_work_order on the order is
// committed and a later failure can no longer take it back.
db::Row open(db::Session& db, TenantId tenant, const schemas::WorkOrderCreate& input) {
    // Looked up once and tested in two places, so that a missing equipment gets the message about
    // the hour meter when a reading was sent and the plain one otherwise.
    auto equipment = db.find(models::equipments, input.equipment_id, tenant);
    std::optional<double> reading;
    if (input.horimeter) {
        if (!equipment) throw http::HttpError(404, "Equipamento não encontrado para registrar horímetro");
        reading = reading_value(*input.horimeter);
        if (!reading) throw http::HttpError(400, "Valor de horímetro inválido");
        double current = (*equipment)["current_horimeter"].double_or(0.0);
        // The reading must be strictly higher: with 1200 stored, 1200 is refused and 1200.5
        // passes. Written as a negated "greater than", the test also refuses a NaN, which "less or
        // equal" would let through.
        if (!(*reading > current))
            throw http::HttpError(400, "O valor de horímetro informado (" + format_number(*reading) +
                                           ") deve ser maior que o valor atual (" + format_number(current) + ")");
    }
    // A work order always belongs to an equipment of its own tenant.
    if (!equipment) throw http::HttpError(404, "Equipamento não encontrado");
    require_technician(db, input.technician_id);

    // A new order starts as "Aberta", and its tenant is the caller's argument.
    auto columns = input.columns;
    columns.emplace_back("status", "Aberta");
    columns.emplace_back("tenant_id", tenant);
    // insert_work_order may roll back to retry, so nothing of this session may be pending when it
    // starts.
    db.commit();
    int64_t id = insert_work_order(db, std::move(columns));
    // Read back because record_opening_reading needs the number and the creation time as stored.
    // The row was just committed under this tenant, hence no check for a missing one.
    auto order = *db.find(T(), id, tenant);

    if (reading) {
        record_opening_reading(db, *equipment, *reading, order, input.requested_by);
        // The order and its reading are already committed when the preventive engine runs. Its
        // failure drops just what it left uncommitted, and the opening still succeeds.
        try {
            check_and_create_preventive_maintenance(db, input.equipment_id);
        } catch (const std::exception&) {
            db.rollback();
        }
    }
    return order;
}

// The stamps are decided on the row as it was before this change, then the columns are written and
// committed together.
db::Row change(db::Session& db, TenantId tenant, int64_t work_order_id, const schemas::WorkOrderChange& input) {
    auto order = require(db, tenant, work_order_id);
    require_technician(db, input.technician_id);
    auto columns = input.columns;
    // Sets a timestamp the first time a status is reached, replacing a value sent for that column.
    // An order started at 08:00, put back to another status and started again at 10:00 without a
    // started_at in the input keeps 08:00.
    auto stamp = [&](const char* column) {
        if (!order[column].is_null()) return;
        std::erase_if(columns, [&](const auto& kv) { return kv.first == column; });
        columns.emplace_back(column, local_now());
    };
    if (input.status) {
        if (*input.status == "Em andamento") stamp("started_at");
        // Closing does not fill started_at: an order that goes straight from "Aberta" to "Fechada"
        // gets a completion time alone.
        if (*input.status == "Fechada") stamp("completed_at");
        columns.emplace_back("status", *input.status);
    }
    // A change without columns writes nothing, and the order is answered as it stands.
    if (!columns.empty()) db.update(T(), work_order_id, columns);
    db.commit();

    // Runs whenever "Fechada" is sent, also for an order that was closed before.
    if (input.status && *input.status == "Fechada") {
        // Settling the material requests never undoes the closing.
        try {
            // Has its own transaction, begun after the closing is committed, so the rollback below
            // reaches the settlement alone.
            settle_notifications_for_work_order(db, work_order_id);
            db.commit();
        } catch (const std::exception&) {
            db.rollback();
        }
    }
    // Read again so that the answer shows the stamps added here, which the row fetched at the
    // start lacks.
    return *db.find(T(), work_order_id, tenant);
}

// Both refusals come before the first DELETE, so a refused deletion leaves the order and its
// dependent rows whole.
void remove(db::Session& db, TenantId tenant, int64_t work_order_id) {
    auto order = require(db, tenant, work_order_id);
    if (order["status"].text_or() == "Em andamento")
        throw http::HttpError(400, "Não é possível excluir uma ordem de serviço em andamento");
    // Material requests are the warehouse's records: a work order they point to stays.
    if (!db.query("SELECT id FROM stock_notifications WHERE work_order_id = ? LIMIT 1", {work_order_id}).empty())
        throw http::HttpError(400, "Não é possível excluir uma ordem de serviço com solicitações de materiais vinculadas");
    // The dependent rows go first and the order last, under one commit: no log, material or
    // checklist line is left pointing at an order that is gone, and a failure midway commits none
    // of it.
    db.exec("DELETE FROM time_logs WHERE work_order_id = ?", {work_order_id});
    db.exec("DELETE FROM work_order_materials WHERE work_order_id = ?", {work_order_id});
    db.exec("DELETE FROM work_order_checklists WHERE work_order_id = ?", {work_order_id});
    db.remove(T(), work_order_id);
    db.commit();
}

Json add_time_log(db::Session& db, TenantId tenant, int64_t work_order_id, const schemas::TimeLogCreate& input) {
    auto order = require(db, tenant, work_order_id);
    // Elapsed time as a decimal number of hours: 08:00 to 09:30 is 5400 seconds, divided by 3600
    // gives 1.5.
    double hours = std::chrono::duration<double>(input.end_time - input.start_time).count() / 3600.0;
    // The tenant is copied from the order, not taken from the input, so a log cannot belong to
    // another tenant than its order.
    int64_t id = db.insert(models::time_logs, {{"work_order_id", work_order_id},
                                               {"tenant_id", order["tenant_id"]},
                                               {"technician", input.technician},
                                               {"start_time", input.start_time},
                                               {"end_time", input.end_time},
                                               {"hours_worked", hours},
                                               {"activity_description", db::Value(input.activity_description)}});
    // Summed after the insertion in the same transaction, so the new log is counted. Logs of 1.5
    // and 2.0 hours plus a new one of 0.5 give 4.0.
    double total = db.query("SELECT COALESCE(SUM(hours_worked), 0) AS total FROM time_logs WHERE work_order_id = ?",
                            {work_order_id})
                       .front()["total"]
                       .double_or(0.0);
    // The total replaces whatever actual_hours held, including a value set by hand; log and total
    // are committed together.
    db.update(T(), work_order_id, {{"actual_hours", total}});
    db.commit();
    return time_log_json(*db.find(models::time_logs, id, tenant));
}

Json time_logs(db::Session& db, TenantId tenant, int64_t work_order_id) {
    // Called for its 404 alone. The query below filters by the order's id and not by tenant, so
    // this check is what keeps other tenants' logs out.
    require(db, tenant, work_order_id);
    Json out = Json::array();
    for (const auto& row : db.query(models::time_logs.select_all() + " WHERE work_order_id = ? ORDER BY id", {work_order_id}))
        out.push_back(time_log_json(row));
    return out;
}

std::string list_json(db::Session& db, TenantId tenant, const ListFilter& f) {
    // The tenant's orders that pass the filters, newest first, one page of them.
    std::string filter = " WHERE wo.tenant_id = ?";
    // The SQL text and this list grow side by side: a "?" added to the filter needs its value
    // appended at the same point, because parameters are matched by position.
    db::Params params{tenant};
    // An empty text means no filter, as does an id of 0 further down, so blank query fields do not
    // empty the list.
    if (f.status && !f.status->empty()) {
        filter += " AND wo.status = ?";
        params.emplace_back(*f.status);
    }
    if (f.equipment_id && *f.equipment_id) {
        filter += " AND wo.equipment_id = ?";
        params.emplace_back(*f.equipment_id);
    }
    if (f.technician_id && *f.technician_id) {
        filter += " AND wo.technician_id = ?";
        params.emplace_back(*f.technician_id);
    }
    if (f.number && !f.number->empty()) {
        filter += " AND wo.number = ?";
        params.emplace_back(*f.number);
    }
    if (f.opened_date && !f.opened_date->empty()) {
        // A date that cannot be parsed is ignored, and the list comes back without this filter.
        if (auto day = parse_datetime(*f.opened_date)) {
            // The time of day is cut off to cover the whole day: a value of 14:30 searches from
            // 00:00:00 to 23:59:59 of that day.
            auto start = std::chrono::floor<std::chrono::days>(*day);
            DateTime from = std::chrono::time_point_cast<std::chrono::microseconds>(start);
            DateTime to = from + std::chrono::hours(23) + std::chrono::minutes(59) + std::chrono::seconds(59);
            filter += " AND wo.created_at >= ? AND wo.created_at <= ?";
            params.emplace_back(from);
            params.emplace_back(to);
        }
    }
    if (f.type && !f.type->empty()) {
        filter += " AND wo.type = ?";
        params.emplace_back(*f.type);
    }
    // The same rules as the home page's counts (dashboard::metrics), so a card and the
    // list it opens show one figure.
    if (f.overdue) {
        // An order without a due date is left out here and in the next filter, since comparing
        // NULL in SQL is not true.
        filter += " AND wo.status <> 'Fechada' AND wo.due_date < ?";
        params.emplace_back(f.now);
    }
    if (f.due_within_days) {
        // With 7 days the bound is now plus 168 hours, counted from the current time and not from
        // midnight.
        filter += " AND wo.status <> 'Fechada' AND wo.due_date <= ?";
        params.emplace_back(f.now + std::chrono::hours(24 * *f.due_within_days));
    }
    // Newest first, so the first page is the work that came in last.
    filter += " ORDER BY wo.id DESC LIMIT ? OFFSET ?";
    // Negative values become 0, which gives an empty page. SQLite reads a negative LIMIT as no
    // limit at all, and PostgreSQL refuses one.
    params.emplace_back(std::max<int64_t>(f.limit, 0));
    params.emplace_back(std::max<int64_t>(f.skip, 0));
    // technician_found is the id from the joined table. It tells an order with no matching
    // technician from one whose technician has no name.
    const std::string select =
        "SELECT wo.id, wo.number, wo.title, wo.description, wo.priority, wo.type, wo.status, wo.equipment_id, "
        "e.name AS equipment_name, e.prefix AS equipment_prefix, wo.requested_by, wo.assigned_to, wo.technician_id, "
        "t.id AS technician_found, t.name AS technician_name, wo.estimated_hours, wo.actual_hours, wo.cost, wo.created_at, wo.started_at, "
        "wo.completed_at, wo.due_date, wo.notes FROM ";
    // The inner join means an order is listed when its equipment row exists, while the left join
    // keeps orders that have no technician.
    const std::string joins =
        " JOIN equipments e ON e.id = wo.equipment_id LEFT JOIN technicians t ON t.id = wo.technician_id";
    std::string sql;
    // The filter names columns of wo alone, which is what lets it run inside the subquery without
    // the joins. It appears once in either form, so the same parameters serve both. The outer
    // ORDER BY is needed because a join does not promise to keep the subquery's order.
    if (db.is_postgres()) {
        // The page's ids first, from the (tenant_id, id) index alone; then only those rows
        // are read and joined. Limiting the joined rows instead, PostgreSQL walks the primary
        // key backwards through every newer order of the other tenants (tens of milliseconds
        // for a tenant whose orders are not the newest). SQLite already pages through that
        // index, and reads less without the detour.
        sql = select + "(SELECT wo.id FROM work_orders wo" + filter + ") page JOIN work_orders wo ON wo.id = page.id" + joins +
              " ORDER BY wo.id DESC";
    } else {
        sql = select + "work_orders wo" + joins + filter;
    }

    // The answer's keys in order; the row's columns by place, found once for the result.
    enum Key {
        // These positions index both lists below, so the three must keep the same order: Notes is
        // 21 in each. TechnicianFound stays last because it is read but never answered, and keys
        // has no entry for it.
        Id, Number, Title, Description, Priority, Type, Status, EquipmentId, EquipmentName, EquipmentPrefix, RequestedBy,
        AssignedTo, TechnicianId, TechnicianName, EstimatedHours, ActualHours, Cost, CreatedAt, StartedAt, CompletedAt,
        DueDate, Notes, TechnicianFound
    };
    // Columns are found by name, so the order of the SELECT may differ from the order of Key.
    db::ColumnPlaces at({"id", "number", "title", "description", "priority", "type", "status", "equipment_id",
                         "equipment_name", "equipment_prefix", "requested_by", "assigned_to", "technician_id",
                         "technician_name", "estimated_hours", "actual_hours", "cost", "created_at", "started_at",
                         "completed_at", "due_date", "notes", "technician_found"});
    // Built on the first call and shared by later ones; C++ makes this initialization safe when
    // several threads arrive together.
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        for (const char* name : {"id", "number", "title", "description", "priority", "type", "status", "equipment_id",
                                 "equipment_name", "equipment_prefix", "requested_by", "assigned_to", "technician_id",
                                 "technician_name", "estimated_hours", "actual_hours", "cost", "created_at", "started_at",
                                 "completed_at", "due_date", "notes"})
            k.push_back(JsonWriter::key_text(name));
        return k;
    }();

    std::string out;
    // Starts with 64 KiB, which spares repeated regrowth while rows are appended.
    out.reserve(64 * 1024);
    JsonWriter w(out);
    w.begin_array();
    // Each row is written to the text as it arrives, with no Json tree in between. If the query
    // fails midway, the exception leaves and the partial text is discarded with the local string.
    db.each(sql, params, [&](const db::Row& r) {
        auto v = [&](Key k) -> const db::Value& { return at.get(r, k); };
        w.begin_object();
        for (Key k : {Id, Number, Title, Description, Priority, Type, Status, EquipmentId})
            w.prepared_key(keys[k]), v(k).write_json(w);
        w.prepared_key(keys[EquipmentName]);
        if (v(EquipmentName).is_null()) w.string("N/A");
        else v(EquipmentName).write_json(w);
        for (Key k : {EquipmentPrefix, RequestedBy, AssignedTo, TechnicianId}) w.prepared_key(keys[k]), v(k).write_json(w);
        // With no technician row, the free text of assigned_to stands in: an order assigned to
        // "Equipe A" without a technician id answers "Equipe A". With a matching row its own name
        // is answered, even when null.
        w.prepared_key(keys[TechnicianName]);
        (v(TechnicianFound).is_null() ? v(AssignedTo) : v(TechnicianName)).write_json(w);
        for (Key k : {EstimatedHours, ActualHours, Cost}) w.prepared_key(keys[k]), db::write_number_or_null(w, v(k));
        for (Key k : {CreatedAt, StartedAt, CompletedAt, DueDate}) w.prepared_key(keys[k]), write_iso(w, v(k));
        w.prepared_key(keys[Notes]), v(Notes).write_json(w);
        w.end_object();
    });
    w.end_array();
    return out;
}

Json list_schema() {
    // Describes the order's own columns; the joined ones follow by hand because they are not in
    // the table.
    Json item = T().row_schema({"id", "number", "title", "description", "priority", "type", "status", "equipment_id",
                                "requested_by", "assigned_to", "technician_id", "estimated_hours", "actual_hours", "cost",
                                "created_at", "started_at", "completed_at", "due_date", "notes"});
    // Never null, since list_json writes "N/A" for a missing name. The prefix and the technician's
    // name can be null.
    item["properties"]["equipment_name"] = {{"type", "string"}};
    item["properties"]["equipment_prefix"] = {{"type", {"string", "null"}}};
    item["properties"]["technician_name"] = {{"type", {"string", "null"}}};
    for (const char* k : {"equipment_name", "equipment_prefix", "technician_name"}) item["required"].push_back(k);
    return {{"type", "array"}, {"items", std::move(item)}};
}

Json history_short(db::Session& db, TenantId tenant) {
    // Ordered by id, oldest first, and without paging, unlike list_json.
    Json out = Json::array();
    for (const auto& r : db.query("SELECT id, title, completed_at, equipment_id FROM work_orders "
                                  "WHERE tenant_id = ? AND status = 'Fechada' ORDER BY id",
                                  {tenant})) {
        out.push_back({{"id", r["id"].to_json()}, {"title", r["title"].to_json()}, {"completed_at", iso(r, "completed_at")},
                       {"equipment_id", r["equipment_id"].to_json()}});
    }
    return out;
}

Json history_list(db::Session& db, TenantId tenant) {
    Json out = Json::array();
    // The left join keeps closed orders whose equipment row no longer exists, so the history stays
    // complete; equipment_found tells those apart.
    auto rows = db.query(
        "SELECT wo.id, wo.title, wo.description, wo.type, wo.priority, wo.status, wo.equipment_id, "
        "e.id AS equipment_found, e.name AS equipment_name, e.model AS equipment_model, wo.requested_by, "
        "wo.assigned_to, wo.estimated_hours, wo.actual_hours, wo.cost, wo.created_at, wo.started_at, "
        "wo.completed_at, wo.due_date, wo.notes "
        "FROM work_orders wo LEFT JOIN equipments e ON e.id = wo.equipment_id "
        "WHERE wo.tenant_id = ? AND wo.status = 'Fechada' ORDER BY wo.id",
        {tenant});
    for (const auto& r : rows) {
        bool found = !r["equipment_found"].is_null();
        Json j = Json::object();
        j["id"] = r["id"].to_json();
        for (const char* k : {"title", "description", "type", "priority", "status"}) j[k] = r[k].to_json();
        j["equipment_id"] = r["equipment_id"].to_json();
        // The two fields treat null differently. A missing name is "N/A" in either case, but a
        // model is "N/A" when there is no equipment and null when the equipment exists without
        // one.
        j["equipment_name"] = found && !r["equipment_name"].is_null() ? r["equipment_name"].to_json() : Json("N/A");
        j["equipment_model"] = found ? r["equipment_model"].to_json() : Json("N/A");
        j["requested_by"] = r["requested_by"].to_json();
        j["assigned_to"] = r["assigned_to"].to_json();
        j["estimated_hours"] = db::number_or_null(r["estimated_hours"]);
        j["actual_hours"] = db::number_or_null(r["actual_hours"]);
        // A missing cost is answered as 0, whereas the two hour figures above stay null.
        j["cost"] = r["cost"].double_or(0.0);
        for (const char* k : {"created_at", "started_at", "completed_at", "due_date"}) j[k] = iso(r, k);
        j["notes"] = r["notes"].to_json();
        out.push_back(std::move(j));
    }
    return out;
}

Json filter_options(db::Session& db, TenantId tenant) {
    // The four lists exist from the start, so a failure below still answers the full shape, with
    // empty lists.
    Json out = Json::object();
    out["equipments"] = Json::array();
    out["technicians"] = Json::array();
    out["types"] = Json::array();
    out["priorities"] = Json::array();
    try {
        // Collected in locals and assigned after both queries have succeeded: if the second fails,
        // the equipment list stays empty too instead of giving half an answer.
        Json equipments = Json::array();
        for (const auto& r : db.query("SELECT id, name FROM equipments WHERE tenant_id = ? ORDER BY id", {tenant}))
            equipments.push_back({{"id", r["id"].to_json()}, {"name", r["name"].to_json()}});
        Json technicians = Json::array();
        // These names come from the text written on the tenant's orders, not from the technicians
        // table, so they carry no id.
        for (const auto& r : db.query("SELECT DISTINCT assigned_to FROM work_orders WHERE tenant_id = ? AND "
                                      "assigned_to IS NOT NULL AND assigned_to <> '' ORDER BY assigned_to",
                                      {tenant}))
            technicians.push_back({{"name", r["assigned_to"].to_json()}});
        out["equipments"] = equipments;
        out["technicians"] = technicians;
        out["types"] = Json::array({{{"value", "preventive"}, {"label", "Preventiva"}},
                                    {{"value", "corrective"}, {"label", "Corretiva"}},
                                    {{"value", "emergency"}, {"label", "Emergencial"}}});
        out["priorities"] = Json::array({{{"value", "low"}, {"label", "Baixa"}},
                                         {{"value", "medium"}, {"label", "Média"}},
                                         {{"value", "high"}, {"label", "Alta"}},
                                         {{"value", "critical"}, {"label", "Crítica"}}});
    } catch (const std::exception& e) {
        std::printf("Erro ao buscar opções de filtro: %s\n", e.what());
        std::fflush(stdout);
        // PostgreSQL refuses further statements in a transaction after an error, so the session
        // must be rolled back before it is used again.
        db.rollback();
    }
    return out;
}

// Built from the same key list as the answer, so a key added there shows up in both.
Json time_log_schema() { return models::time_logs.row_schema(kTimeLogKeys); }
Json time_logs_schema() { return {{"type", "array"}, {"items", time_log_schema()}}; }

Json history_short_schema() {
    return {{"type", "array"}, {"items", T().row_schema({"id", "title", "completed_at", "equipment_id"})}};
}

Json history_list_schema() {
    // cost is left out of the table's columns here and added below as a plain number, because
    // history_list turns null into 0.
    Json item = T().row_schema({"id", "title", "description", "type", "priority", "status", "equipment_id", "requested_by",
                                "assigned_to", "estimated_hours", "actual_hours", "created_at", "started_at",
                                "completed_at", "due_date", "notes"});
    item["properties"]["equipment_name"] = {{"type", "string"}};
    item["properties"]["equipment_model"] = {{"type", {"string", "null"}}};
    item["properties"]["cost"] = {{"type", "number"}};
    for (const char* k : {"equipment_name", "equipment_model", "cost"}) item["required"].push_back(k);
    return {{"type", "array"}, {"items", std::move(item)}};
}

Json filter_options_schema() {
    // Wraps the properties of one entry into the schema of an array of such objects.
    auto list_of = [](Json props, Json required) {
        return Json{{"type", "array"},
                    {"items", {{"type", "object"}, {"properties", std::move(props)}, {"required", std::move(required)}}}};
    };
    Json choice = list_of({{"value", {{"type", "string"}}}, {"label", {{"type", "string"}}}}, {"value", "label"});
    // An equipment's name may be null, but a technician's may not: the query in filter_options
    // leaves out null and empty names.
    return {{"type", "object"},
            {"properties",
             {{"equipments", list_of({{"id", {{"type", "integer"}}}, {"name", {{"type", {"string", "null"}}}}}, {"id", "name"})},
              {"technicians", list_of({{"name", {{"type", "string"}}}}, {"name"})},
              {"types", choice},
              {"priorities", choice}}},
            {"required", {"equipments", "technicians", "types", "priorities"}}};
}

}  // namespace zorv::work_orders
