// Hour-meter readings, the merged history and weekly hours.
#include "app/context.hpp"
#include "app/models/equipment.hpp"
#include "app/routers/maintenance/equipment.hpp"
#include "app/schemas/maintenance_equipment.hpp"
#include "app/services/equipment.hpp"
#include "app/services/horimeter.hpp"
#include "app/services/preventive_engine.hpp"
#include "app/utils/json_schema.hpp"
#include "app/utils/tenancy.hpp"

namespace zorv::routers::maintenance_routes {

namespace {

// Gives an empty string when the check returned no object or a count of zero or less, so callers
// can test for empty before appending. A count of 2 gives "2 ordem(ns) de manutenção preventiva
// criada(s).". An object passed in must hold a numeric orders_created.
std::string orders_created_text(const Json& result) {
    if (!result.is_object()) return "";
    auto n = result["orders_created"].get<long long>();
    if (n <= 0) return "";
    return std::to_string(n) + " ordem(ns) de manutenção preventiva criada(s).";
}

// Corrects the current reading: the equipment is resolved for the tenant first, then the body is
// read, and the row is locked last, so a bad id or body is refused before any lock is asked for.
http::Response change_reading(Context& c) {
    auto found = equipment::require(c.db(), c.tenant(), c.path_int("equipment_id"));
    auto input = schemas::reading_change(c.json_body());
    auto eq = horimeter::lock_for_reading(c.db(), found);
    // Compares with the row returned by the lock, not with the one found earlier, which another
    // request may have changed meanwhile. Equality is refused too: with a current reading of 1200,
    // a new value of 1200 answers 400 and 1200.5 goes on.
    if (input.new_value <= horimeter::current_reading(eq)) throw http::HttpError(400, "Novo valor deve ser maior que o atual");
    // The time is taken from the server here, while enter_reading passes the recorded_at of its
    // body. The reading has to be recorded before the preventive check below, so that the check
    // runs after the new value is in place.
    horimeter::record_reading(c.db(), eq, {input.new_value, input.recorded_by, input.notes, local_now(), false});
    Json result = check_and_create_preventive_maintenance(c.db(), eq["id"].int_or(0));

    Json out = Json::object();
    std::string message = "Horímetro atualizado com sucesso";
    if (auto extra = orders_created_text(result); !extra.empty()) message += ". " + extra;
    out["message"] = message;
    // Reads the row again because eq still holds the values from before the reading was recorded.
    out["equipment"] = models::equipments.row_json(*c.db().find(models::equipments, eq["id"].int_or(0), c.tenant()));
    if (result.is_object()) out["maintenance_orders_created"] = result;
    return c.json(out);
}

// This column list is repeated in entered_schema; change both together or the declared answer no
// longer matches the one sent.
Json log_answer(const db::Row& log) {
    return models::horimeter_logs.row_json(
        log, {"id", "equipment_id", "previous_value", "new_value", "difference", "recorded_by", "recorded_at", "notes"});
}

// The maintenance key is described but left out of the required list, since enter_reading adds it
// only when the preventive check returns an object.
Json entered_schema() {
    Json log = models::horimeter_logs.row_schema(
        {"id", "equipment_id", "previous_value", "new_value", "difference", "recorded_by", "recorded_at", "notes"});
    return {{"type", "object"},
            {"properties", {{"message", {{"type", "string"}}}, {"log", std::move(log)}, {"maintenance", {{"type", "object"}}}}},
            {"required", {"message", "log"}}};
}

namespace js = json_schema;

// maintenance_orders_created stands apart from the other two keys because change_reading leaves it
// out when the check gives no object.
Json changed_schema() {
    return js::object({{"message", js::text()}, {"equipment", models::equipments.row_schema()}},
                      {{"maintenance_orders_created", {{"type", "object"}}}});
}

// Base shared by the state and history schemas. Each call returns a fresh object, so the keys one
// of them adds don't show up in the other.
Json equipment_keys() {
    return js::object({{"equipment_id", js::integer()},
                       {"equipment_prefix", js::nullable(js::text())},
                       {"equipment_name", js::nullable(js::text())},
                       {"current_horimeter", js::number()},
                       {"initial_horimeter", js::number()}});
}

Json state_schema() {
    Json s = equipment_keys();
    Json last = models::horimeter_logs.row_schema(
        {"id", "previous_value", "new_value", "difference", "recorded_at", "recorded_by", "notes"});
    s["properties"]["last_horimeter_update"] = js::nullable(js::text());
    s["properties"]["has_previous_logs"] = js::boolean();
    // The key is present even for equipment without readings, so the schema accepts null as well
    // as a log row.
    s["properties"]["last_log"] = {{"anyOf", Json::array({std::move(last), js::type("null")})}};
    // Keys added by hand must go into both properties and required; here the loop does the second
    // half for the three keys set above.
    for (const char* k : {"last_horimeter_update", "has_previous_logs", "last_log"}) s["required"].push_back(k);
    return s;
}

Json history_schema() {
    Json s = equipment_keys();
    // Entries come from three sources, so this shape is written out by hand instead of being taken
    // from the horimeter_logs columns.
    Json log = js::object({{"id", js::integer()},
                           {"previous_value", js::number()},
                           {"new_value", js::number()},
                           {"difference", js::number()},
                           {"source", js::one_of_texts({"horimeter_log", "fueling", "work_order"})},
                           {"recorded_by", js::text()},
                           {"recorded_at", js::nullable(js::text())},
                           {"notes", js::text()}});
    s["properties"]["mobilization_date"] = js::nullable(js::text());
    s["properties"]["total_logs"] = js::integer();
    s["properties"]["logs"] = js::array_of(std::move(log));
    for (const char* k : {"mobilization_date", "total_logs", "logs"}) s["required"].push_back(k);
    return s;
}

Json week_schema() {
    js::Props props{{"equipment_id", js::integer()}, {"week", js::text()}, {"total_hours", js::number()}};
    // Builds one numeric key for each name in WeekDays, so the day keys of the answer are not
    // spelled out a second time here.
    for (const auto& day : schemas::WeekDays::names()) props.emplace_back(day, js::number());
    return js::object(props);
}

Json week_saved_schema() {
    return js::object({{"message", js::text()}, {"weekly_hours", models::weekly_hours.row_schema()}});
}

// Enters a new reading. Checks run from cheap to costly: equipment, JSON syntax, text content,
// fields; then the reading is recorded and the preventive check follows it. No "greater than
// current" test is made here, unlike in change_reading.
http::Response enter_reading(Context& c) {
    const int64_t id = c.path_int("equipment_id");
    TenantId tenant = c.tenant();
    // Looked up first (404 before any complaint about the body), outside the write lock.
    c.db().read_only([&] { equipment::require(c.db(), tenant, id); });
    // An empty body is parsed as {}, so it goes on to the field checks in reading_entry instead of
    // being answered as malformed JSON.
    auto body = parse_json(c.req.body.empty() ? std::string_view("{}") : std::string_view(c.req.body));
    if (!body) throw http::HttpError(400, "Valor inválido: o corpo da requisição não é um JSON válido");
    // Runs on the parsed body as a whole, before any field is taken out of it, and reports the
    // errors with "body" as the start of their path.
    if (auto nul = http::nul_text_errors(*body, Json::array({"body"})); !nul.empty())
        throw http::ValidationError(std::move(nul));
    auto entry = schemas::reading_entry(*body);
    // Recording and the preventive check share one try block, so an unexpected failure in either
    // one triggers the rollback and is answered as a 500.
    try {
        auto log = horimeter::enter_reading(c.db(), tenant, id,
                                            {entry.new_value, entry.recorded_by, entry.notes, entry.recorded_at, true});
        Json result = check_and_create_preventive_maintenance(c.db(), id);

        std::string message = "Horímetro lançado com sucesso";
        if (auto extra = orders_created_text(result); !extra.empty()) message += " " + extra;
        Json out = Json::object();
        out["message"] = message;
        out["log"] = log_answer(log);
        if (result.is_object()) out["maintenance"] = result;
        return c.json(out);
    } catch (const http::HttpError&) {
        // Errors that already carry a status leave unchanged; this handler must stay ahead of the
        // general one, which would turn them into a 500.
        throw;
    } catch (const std::exception& e) {
        c.db().rollback();
        throw http::HttpError(500, std::string("Erro ao lançar horímetro: ") + e.what());
    }
}

http::Response reading_state(Context& c) {
    auto eq = equipment::require(c.db(), c.tenant(), c.path_int("equipment_id"));
    return c.json(horimeter::current_state(c.db(), eq));
}

// The fallbacks of 0 and 50 are repeated in the route's query declaration, so a change to one
// needs the same change in the other.
http::Response reading_history(Context& c) {
    auto eq = equipment::require(c.db(), c.tenant(), c.path_int("equipment_id"));
    return c.json(horimeter::merged_history(c.db(), eq, c.query_int_or("skip", 0), c.query_int_or("limit", 50)));
}

http::Response week_hours(Context& c) {
    TenantId tenant = c.tenant();
    int64_t id = c.path_int("equipment_id");
    auto week = c.query("week");
    // Without a week there is nothing to look up, so the request is refused with an error that
    // points at query.week before the database is touched.
    if (!week) throw http::ValidationError({http::missing_field(Json::array({"query", "week"}))});
    // Another tenant's equipment reads as a week without a row: all zeros.
    bool own = tenancy::owned_by_id(c.db(), models::equipments, id, tenant).has_value();
    // Ownership travels on as a flag because the service call receives no tenant; dropping it
    // would leave the service unable to tell whose equipment this is.
    return c.json(horimeter::week(c.db(), id, *week, own));
}

http::Response save_week_hours(Context& c) {
    TenantId tenant = c.tenant();
    const Json& body = c.json_body();
    // A body that is not an object, such as a list, has no keys to read; both values then stay
    // null and the request ends in the 400 below.
    Json id_value = body.is_object() ? body.value("equipment_id", Json()) : Json();
    Json week_value = body.is_object() ? body.value("week", Json()) : Json();
    // Null, an empty string and the number 0 all count as not filled in, so equipment_id 0 gets
    // the 400. The text "0" is not blank and goes on to the integer conversion.
    auto blank = [](const Json& v) { return v.is_null() || (v.is_string() && v.get<std::string>().empty()) || v == 0; };
    if (blank(id_value) || blank(week_value)) throw http::HttpError(400, "equipment_id e week são obrigatórios");
    auto id = schemas::lenient_integer(id_value);
    if (!id) throw http::ValidationError({http::int_parsing(Json::array({"body", "equipment_id"}), id_value)});
    // A numeric week such as 5 passes the blank test above and is stopped here, so the
    // get<std::string>() below can rely on its type.
    if (!week_value.is_string()) throw http::ValidationError({http::string_type(Json::array({"body", "week"}), week_value)});
    // save_week is given no tenant, so this call is what ties the write to the caller's own
    // equipment. It has to stay before the save.
    equipment::require(c.db(), tenant, *id);
    auto days = schemas::week_days(body);
    return c.json(horimeter::save_week(c.db(), *id, week_value.get<std::string>(), days));
}

// Still resolves the equipment, so an id the tenant can't reach gets an error as on the other
// routes; otherwise it answers a fixed message and records nothing.
http::Response disabled_update(Context& c) {
    equipment::require(c.db(), c.tenant(), c.path_int("equipment_id"));
    return c.json({{"message", "Funcionalidade de horímetro temporariamente desabilitada"}});
}

}  // namespace

void add_reading_routes(http::Router& r) {
    r.put("/equipment/{equipment_id}/horimeter", http::Access::Tenant, change_reading, {.summary = "Corrige a leitura de horímetro atual", .body = schemas::reading_change_schema, .answer = changed_schema});
    r.post("/equipment/{equipment_id}/horimeter", http::Access::Tenant, enter_reading,
           {.summary = "Lança uma leitura de horímetro", .body = schemas::reading_entry_schema, .answer = entered_schema});
    r.get("/equipment/{equipment_id}/horimeter", http::Access::Tenant, reading_state, {.summary = "Horímetro atual de um equipamento", .answer = state_schema});
    r.get("/equipment/{equipment_id}/horimeter/history", http::Access::Tenant, reading_history,
          {.summary = "Histórico de leituras de horímetro", .query = {{"skip", "integer", 0}, {"limit", "integer", 50}}, .answer = history_schema});
    r.get("/api/equipment/{equipment_id}/weekly-hours", http::Access::Tenant, week_hours, {.summary = "Horas de trabalho por dia da semana", .query = {{"week"}}, .answer = week_schema});
    // Unlike the other routes here, this one has no id in its path: the handler takes equipment_id
    // from the body.
    r.post("/api/equipment/weekly-hours", http::Access::Tenant, save_week_hours, {.summary = "Grava as horas de trabalho por dia da semana", .body = schemas::week_hours_schema, .answer = week_saved_schema});
    r.post("/api/equipment/{equipment_id}/update-horimeter", http::Access::Tenant, disabled_update, {.summary = "Rota antiga de leitura (desativada: use /horimeter)", .body = http::no_body, .answer = js::message});
}

}  // namespace zorv::routers::maintenance_routes
