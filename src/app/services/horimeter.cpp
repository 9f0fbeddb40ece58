/*
 * Stores hour-meter readings and weekly hours, and answers the current state and the reading
 * history of an equipment. A reading from the entry form goes through enter_reading: tenant check,
 * row lock, comparison with the locked value, then record_reading, which writes the log row and
 * the equipment row and commits both. merged_history writes nothing: it joins logs, fuellings and
 * work orders on one time line and works out each previous and new value again, so its figures
 * need not equal those stored in a log row. Weekly hours have a table of their own and do not move
 * the reading.
 */
#include "app/services/horimeter.hpp"

#include <algorithm>

#include "app/database/serial_writes.hpp"
#include "app/http/errors.hpp"
#include "app/models/equipment.hpp"
#include "app/services/equipment.hpp"
#include "app/utils/text.hpp"

namespace zorv::horimeter {

using models::equipments;
using models::horimeter_logs;

// On PostgreSQL only the id of the given row is used; the values come from the locked read,
// because another transaction may have moved the reading since the caller loaded the row. The lock
// lasts until the transaction ends, so the comparison and the write must both happen before the
// commit.
db::Row lock_for_reading(db::Session& db, const db::Row& equipment) {
    if (!db.is_postgres()) return equipment;
    auto row = db.query(equipments.select_all() + " WHERE id = ? FOR UPDATE", {equipment["id"]}).first();
    return row ? *row : equipment;
}

double current_reading(const db::Row& equipment) { return equipment["current_horimeter"].double_or(0.0); }

// The previous value is taken from the row passed in, so callers should pass the one
// lock_for_reading returned; a stale row would log a wrong previous value and difference. With
// 1200 stored and 1250.5 entered, the log gets previous 1200, new 1250.5, difference 50.5.
db::Row record_reading(db::Session& db, const db::Row& equipment, const Reading& reading) {
    const int64_t equipment_id = equipment["id"].int_or(0);
    const double previous = current_reading(equipment);
    int64_t log_id = db.insert(horimeter_logs, {{"equipment_id", equipment_id},
                                                {"previous_value", previous},
                                                {"new_value", reading.new_value},
                                                {"difference", reading.new_value - previous},
                                                {"recorded_by", db::Value(reading.recorded_by)},
                                                {"recorded_at", reading.recorded_at},
                                                {"notes", db::Value(reading.notes)}});
    std::vector<std::pair<std::string, db::Value>> change{{"current_horimeter", reading.new_value},
                                                          {"last_horimeter_update", reading.recorded_at}};
    // This takes the present moment, while last_horimeter_update takes the time carried by the
    // reading, so the two may differ.
    if (reading.touch_updated_at) change.emplace_back("updated_at", local_now());
    db.update(equipments, equipment_id, change);
    auto log = *db.find(horimeter_logs, log_id, unscoped());  // the log just written
    // Commits everything pending on the session, not just these two writes, and on PostgreSQL
    // releases the row lock.
    db.commit();
    return log;
}

// The log is declared outside the lambda so that it outlives the write unit. The refusals are
// thrown before anything is written.
db::Row enter_reading(db::Session& db, TenantId tenant, int64_t equipment_id, const Reading& reading) {
    db::Row log;
    db.database().serial_writes().run(db, [&](db::Session& unit) {
        // The tenant check comes first because the lock query looks the row up by id alone.
        auto eq = lock_for_reading(unit, equipment::require(unit, tenant, equipment_id));
        const double current = current_reading(eq);
        // An equal value is refused too: with 1500 stored, 1500 fails and 1500.1 passes. An
        // equipment without a reading counts as 0, so its first one must be above 0.
        if (reading.new_value <= current)
            throw http::HttpError(400, "O novo valor (" + format_number(reading.new_value) +
                                           ") deve ser maior que o valor atual (" + format_number(current) + ")");
        log = record_reading(unit, eq, reading);
    });
    return log;
}

Json current_state(db::Session& db, const db::Row& equipment) {
    const int64_t equipment_id = equipment["id"].int_or(0);
    // The latest log by time, not by insertion; the id decides between logs with the same time.
    auto last = db.query(horimeter_logs.select_all() + " WHERE equipment_id = ? ORDER BY recorded_at DESC, id DESC LIMIT 1",
                         {equipment_id})
                    .first();
    Json out = Json::object();
    out["equipment_id"] = equipment_id;
    out["equipment_prefix"] = equipment["prefix"].to_json();
    out["equipment_name"] = equipment["name"].to_json();
    out["current_horimeter"] = equipment["current_horimeter"].double_or(0.0);
    out["initial_horimeter"] = equipment["initial_horimeter"].double_or(0.0);
    auto updated = equipment["last_horimeter_update"].as_datetime();
    out["last_horimeter_update"] = updated ? Json(to_iso(*updated)) : Json();
    out["has_previous_logs"] = last.has_value();
    if (last) {
        out["last_log"] = horimeter_logs.row_json(
            *last, {"id", "previous_value", "new_value", "difference", "recorded_at", "recorded_by", "notes"});
    } else {
        // The key is written as null so that the answer has the same shape with or without logs.
        out["last_log"] = nullptr;
    }
    return out;
}

namespace {

// One event of the time line. `reading` stays empty for work orders, which carry no hour-meter
// value; `previous` and `next` are filled in only after the entries are sorted.
struct Entry {
    int64_t id = 0;
    std::optional<DateTime> time;
    std::optional<double> reading;
    std::string source, recorded_by, notes;
    double previous = 0, next = 0;
};

// `chars` is a set, not a sequence: any of its characters is cut from both ends, and text made
// only of them becomes empty.
std::string trim_chars(const std::string& s, std::string_view chars) {
    size_t b = s.find_first_not_of(chars);
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(chars);
    return s.substr(b, e - b + 1);
}

// The order of the columns is the order of preference; nullopt when none of them holds a date.
std::optional<DateTime> first_time(const db::Row& row, std::initializer_list<const char*> columns) {
    for (const char* c : columns)
        if (auto t = row[c].as_datetime()) return t;
    return std::nullopt;
}

}  // namespace

// Loads every entry and pages in memory, because each previous value depends on all older entries;
// a LIMIT in the queries would break the chain. From an initial 100, a log of 150, a work order
// and a fuelling at 180 give 100 to 150, 150 to 150 and 150 to 180.
Json merged_history(db::Session& db, const db::Row& equipment, int64_t skip, int64_t limit) {
    const int64_t equipment_id = equipment["id"].int_or(0);
    std::vector<Entry> entries;

    for (const auto& r : db.query("SELECT id, new_value, recorded_by, recorded_at, notes FROM horimeter_logs "
                                  "WHERE equipment_id = ? ORDER BY id",
                                  {equipment_id})) {
        Entry e;
        e.id = r["id"].int_or(0);
        e.source = "horimeter_log";
        e.time = r["recorded_at"].as_datetime();
        e.reading = r["new_value"].double_or(0.0);
        e.recorded_by = r["recorded_by"].text_or("");
        e.notes = r["notes"].text_or("");
        entries.push_back(std::move(e));
    }

    // The LEFT JOIN keeps fuellings whose material row is absent; their note then has no material
    // name.
    for (const auto& r : db.query("SELECT f.id, f.date, f.created_at, f.horimeter, f.operator, f.quantity, f.notes, "
                                  "m.name AS material_name FROM fuelings f LEFT JOIN materials m ON m.id = f.material_id "
                                  "WHERE f.equipment_id = ? ORDER BY f.id",
                                  {equipment_id})) {
        Entry e;
        e.id = r["id"].int_or(0);
        e.source = "fueling";
        e.time = first_time(r, {"date", "created_at"});
        e.reading = r["horimeter"].double_or(0.0);
        e.recorded_by = r["operator"].text_or("");
        std::string notes = "Abastecimento";
        if (auto m = r["material_name"].as_text()) notes += " de " + *m;
        if (auto q = r["quantity"].as_double()) notes += " - " + format_number(*q);
        if (auto n = r["notes"].as_text(); n && !n->empty()) notes += " | " + *n;
        e.notes = text::trim(notes);
        entries.push_back(std::move(e));
    }

    for (const auto& r : db.query("SELECT w.id, w.number, w.title, w.type, w.priority, w.status, w.assigned_to, "
                                  "w.requested_by, w.created_at, w.started_at, w.completed_at, t.name AS technician_name "
                                  "FROM work_orders w LEFT JOIN technicians t ON t.id = w.technician_id "
                                  "WHERE w.equipment_id = ? ORDER BY w.id",
                                  {equipment_id})) {
        Entry e;
        e.id = r["id"].int_or(0);
        e.source = "work_order";
        // A finished order is placed at its completion, a running one at its start, any other at
        // its creation.
        e.time = first_time(r, {"completed_at", "started_at", "created_at"});
        // The first name that is neither null nor empty is used.
        for (const char* k : {"assigned_to", "technician_name", "requested_by"}) {
            auto v = r[k].as_text();
            if (v && !v->empty()) {
                e.recorded_by = *v;
                break;
            }
        }
        std::string notes = "OS " + r["number"].text_or("") + " - " + r["title"].text_or("");
        // Trimming removes the separators left by empty outer parts: no type, "alta" and "aberta"
        // give "alta / aberta". With all three empty nothing remains and the parentheses are left
        // out.
        std::string kind = trim_chars(r["type"].text_or("") + " / " + r["priority"].text_or("") + " / " + r["status"].text_or(""),
                                      " /");
        if (!kind.empty()) notes += " (" + kind + ")";
        e.notes = notes;
        entries.push_back(std::move(e));
    }

    // Oldest first, undated entries before all dated ones. The sort is stable, so equal times keep
    // the loading order: logs, fuellings, work orders.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (!a.time || !b.time) return !a.time && b.time;
        return *a.time < *b.time;
    });
    double running = equipment["initial_horimeter"].double_or(0.0);
    for (auto& e : entries) {
        e.previous = running;
        // An entry without a reading repeats the running value, so its difference is 0.
        e.next = e.reading.value_or(running);
        running = e.next;
    }
    // Newest first for the answer, undated entries last. This must come after the chain above,
    // which needs ascending time.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (!a.time || !b.time) return a.time && !b.time;
        return *a.time > *b.time;
    });

    Json logs = Json::array();
    // Negative values count as 0. With 25 entries, skip 20 and limit 10 answer the last 5.
    size_t from = static_cast<size_t>(std::max<int64_t>(skip, 0));
    size_t count = static_cast<size_t>(std::max<int64_t>(limit, 0));
    for (size_t i = from; i < entries.size() && logs.size() < count; ++i) {
        const auto& e = entries[i];
        logs.push_back({{"id", e.id},
                        {"previous_value", e.previous},
                        {"new_value", e.next},
                        {"difference", e.next - e.previous},
                        {"source", e.source},
                        {"recorded_by", e.recorded_by},
                        {"recorded_at", e.time ? Json(to_iso(*e.time)) : Json()},
                        {"notes", e.notes}});
    }
    Json out = Json::object();
    out["equipment_id"] = equipment_id;
    out["equipment_prefix"] = equipment["prefix"].to_json();
    out["equipment_name"] = equipment["name"].to_json();
    out["initial_horimeter"] = equipment["initial_horimeter"].double_or(0.0);
    out["current_horimeter"] = equipment["current_horimeter"].double_or(0.0);
    auto mob = equipment["mobilization_date"].as_datetime();
    out["mobilization_date"] = mob ? Json(to_iso(*mob)) : Json();
    // Counts all entries, not just those on the page.
    out["total_logs"] = entries.size();
    out["logs"] = logs;
    return out;
}

Json week(db::Session& db, int64_t equipment_id, const std::string& week_key, bool read_row) {
    std::optional<db::Row> row;
    if (read_row)
        row = db.query(models::weekly_hours.select_all() + " WHERE equipment_id = ? AND week = ? LIMIT 1",
                       {equipment_id, week_key})
                  .first();
    Json out = Json::object();
    out["equipment_id"] = equipment_id;
    out["week"] = week_key;
    // The day names serve both as column names and as JSON keys.
    for (const auto& day : schemas::WeekDays::names()) out[day] = row ? (*row)[day].double_or(0.0) : 0.0;
    out["total_hours"] = row ? (*row)["total_hours"].double_or(0.0) : 0.0;
    return out;
}

// Updates the row of this equipment and week when there is one, otherwise inserts it. The total is
// computed from the days here, so it is stored in step with them.
Json save_week(db::Session& db, int64_t equipment_id, const std::string& week_key, const schemas::WeekDays& days) {
    std::vector<std::pair<std::string, db::Value>> values;
    // Names and hours are paired by position, so both must keep the same day order.
    for (size_t i = 0; i < days.hours.size(); ++i) values.emplace_back(schemas::WeekDays::names()[i], days.hours[i]);
    values.emplace_back("total_hours", days.total());
    auto existing = db.query("SELECT id FROM weekly_hours WHERE equipment_id = ? AND week = ? LIMIT 1", {equipment_id, week_key})
                        .first();
    std::string message;
    int64_t id = 0;
    if (existing) {
        id = (*existing)["id"].int_or(0);
        values.emplace_back("updated_at", local_now());
        db.update(models::weekly_hours, id, values);
        message = "Horas semanais atualizadas com sucesso";
    } else {
        values.emplace_back("equipment_id", equipment_id);
        values.emplace_back("week", week_key);
        id = db.insert(models::weekly_hours, values);
        message = "Horas semanais salvas com sucesso";
    }
    db.commit();
    return {{"message", message}, {"weekly_hours", models::weekly_hours.row_json(*db.find(models::weekly_hours, id, unscoped()))}};
}

}  // namespace zorv::horimeter
