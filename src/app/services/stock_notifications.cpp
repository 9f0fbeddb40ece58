/*
 * Creates stock notifications for the materials of a maintenance plan, lists them, and closes them
 * by attending, by a status change or along with their work order. A notification starts as
 * "Pendente" with one item for each plan material found; attend issues all the items through
 * stock::write_movement or none of them. Attending and changing a status first lock the
 * notification's row on PostgreSQL, so two requests for one notification take turns. attend and
 * update_status commit their own work, while settle_notifications_for_work_order leaves that to
 * its caller.
 */
#include "app/services/stock_notifications.hpp"

#include <map>
#include <stdexcept>

#include "app/http/errors.hpp"
#include "app/models/warehouse.hpp"
#include "app/schemas/warehouse.hpp"
#include "app/services/stock.hpp"

namespace zorv::stock_notifications {

namespace {

// Builds the list for an IN clause: 3 gives "?, ?, ?". Zero gives an empty text, and "IN ()" is
// not valid in standard SQL, so callers first make sure that there is something to look up.
std::string placeholders(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += i ? ", ?" : "?";
    return s;
}

Json text_or_na(const db::Value& v) {
    auto s = v.as_text();
    return s && !s->empty() ? Json(*s) : Json("N/A");
}

// Ask for `for_update` when the row is about to be changed; the lock lasts until the transaction
// ends. Another tenant's notification gives the same 404 as an unknown id.
db::Row require_notification(db::Session& db, TenantId tenant, int64_t id, bool for_update) {
    std::string sql = models::stock_notifications.select_all() + " WHERE id = ? AND tenant_id = ?";
    if (for_update && db.is_postgres()) sql += " FOR UPDATE";
    auto row = db.query(sql, {id, tenant}).first();
    if (!row) throw http::HttpError(404, "Notificação não encontrada");
    return *row;
}

}  // namespace

int64_t create_stock_notification(db::Session& db, const db::Row& work_order, const db::Row& equipment,
                                  const db::Row& plan, const std::string& message) {
    // The notification and its items take the tenant of the work order, not of the equipment or
    // the plan.
    db::Value tenant = work_order["tenant_id"];
    std::vector<std::pair<std::string, db::Value>> values{{"work_order_id", work_order["id"]},
                                                          {"equipment_id", equipment["id"]},
                                                          {"maintenance_plan_id", plan["id"]},
                                                          {"status", "Pendente"},
                                                          {"message", message},
                                                          {"created_at", local_now()},
                                                          {"tenant_id", tenant}};
    // Without a priority in the plan the column is left out of the insert, not written as null.
    if (plan.has("priority") && !plan["priority"].is_null()) values.emplace_back("priority", plan["priority"]);
    int64_t id = db.insert(models::stock_notifications, values);
    // This also commits whatever the caller had pending. The items below are inserted after it and
    // not committed here, so the caller has to commit them.
    db.commit();

    // One item per plan material whose material exists (in the work order's tenant).
    auto lines = db.query(
        "SELECT pm.material_id, pm.quantity, m.current_stock FROM maintenance_plan_materials pm "
        "JOIN materials m ON m.id = pm.material_id AND m.tenant_id = ? WHERE pm.plan_id = ? ORDER BY pm.id",
        {tenant, plan["id"]});
    // quantity_available records the stock at this moment. attend does not rely on it and compares
    // quantity_needed with the material's current stock.
    for (const auto& line : lines)
        db.insert(models::stock_notification_items, {{"notification_id", id},
                                                     {"material_id", line["material_id"]},
                                                     {"quantity_needed", line["quantity"].double_or(0.0)},
                                                     {"quantity_available", line["current_stock"].double_or(0.0)},
                                                     {"quantity_reserved", 0.0},
                                                     {"status", "Pendente"},
                                                     {"tenant_id", tenant}});
    return id;
}

// Writes within the caller's open transaction and does not commit, so the notifications are closed
// together with whatever else the caller commits.
void settle_notifications_for_work_order(db::Session& db, int64_t work_order_id) {
    auto notifications = db.query("SELECT id, notes FROM stock_notifications WHERE work_order_id = ? ORDER BY id", {work_order_id});
    if (notifications.empty()) return;
    std::map<int64_t, std::pair<int64_t, int64_t>> counts;  // notification -> (items, delivered)
    for (const auto& r : db.query(
             "SELECT i.notification_id, COUNT(*) AS total, SUM(CASE WHEN i.status = ? THEN 1 ELSE 0 END) AS delivered "
             "FROM stock_notification_items i JOIN stock_notifications n ON n.id = i.notification_id "
             "WHERE n.work_order_id = ? GROUP BY i.notification_id",
             {"Entregue", work_order_id}))
        counts[r["notification_id"].int_or(0)] = {r["total"].int_or(0), r["delivered"].int_or(0)};
    std::string by = db.query("SELECT assigned_to FROM work_orders WHERE id = ?", {work_order_id}).scalar().text_or("");
    if (by.empty()) by = "Sistema";
    for (const auto& n : notifications) {
        int64_t id = n["id"].int_or(0);
        // A notification without items has no entry in the map, and operator[] then gives (0, 0).
        // The two are equal, so it ends as "Atendida". With 3 items, 3 delivered also gives
        // "Atendida" and 2 delivered gives "Cancelada".
        auto [total, delivered] = counts[id];
        std::string notes = n["notes"].text_or("");
        // The line break is added only after existing notes, so notes that were empty do not start
        // with a blank line.
        notes += (notes.empty() ? "" : "\n") + std::string("Encerrada automaticamente ao fechar OS");
        db.update(models::stock_notifications, id,
                  {{"status", total == delivered ? "Atendida" : "Cancelada"},
                   {"attended_at", local_now()},
                   {"attended_by", by},
                   {"notes", notes}});
    }
}

Json list_notifications(db::Session& db, TenantId tenant, const std::string& status, int64_t skip, int64_t limit) {
    std::string sql =
        "SELECT n.id, n.work_order_id, n.status, n.priority, n.message, n.created_at, n.attended_at, n.attended_by, "
        "wo.number AS work_order_number, e.name AS equipment_name, e.prefix AS equipment_prefix, p.name AS plan_name "
        "FROM stock_notifications n LEFT JOIN work_orders wo ON wo.id = n.work_order_id "
        "LEFT JOIN equipments e ON e.id = n.equipment_id LEFT JOIN maintenance_plans p ON p.id = n.maintenance_plan_id "
        "WHERE n.tenant_id = ?";
    db::Params params{tenant};
    // "Todas" turns the filter off; any other text must match the stored status exactly.
    if (status != "Todas") {
        sql += " AND n.status = ?";
        params.emplace_back(status);
    }
    sql += " ORDER BY n.created_at DESC, n.id DESC LIMIT ? OFFSET ?";
    params.emplace_back(limit);
    params.emplace_back(skip);
    auto rows = db.query(sql, params);

    // The items of the whole page are read in one query and grouped by notification, instead of
    // one query for each row. The test for an empty page keeps the IN list from being empty.
    std::map<int64_t, Json> items;
    if (!rows.empty()) {
        db::Params ids;
        for (const auto& r : rows) ids.emplace_back(r["id"].int_or(0));
        for (const auto& i : db.query(
                 "SELECT i.id, i.notification_id, i.material_id, i.quantity_needed, i.quantity_available, i.quantity_reserved, "
                 "i.status, m.code, m.name, m.unit FROM stock_notification_items i JOIN materials m ON m.id = i.material_id "
                 "WHERE i.notification_id IN (" + placeholders(ids.size()) + ") ORDER BY i.id",
                 ids)) {
            Json& list = items[i["notification_id"].int_or(0)];
            // operator[] creates a null Json for a notification seen for the first time; it
            // becomes an array before the first item is added.
            if (list.is_null()) list = Json::array();
            auto num = [](const db::Value& v) { return v.as_double() ? Json(*v.as_double()) : Json(nullptr); };
            list.push_back({{"id", i["id"].to_json()},
                            {"material_id", i["material_id"].to_json()},
                            {"material_code", i["code"].text_or("")},
                            {"material_name", i["name"].text_or("")},
                            {"material_unit", i["unit"].text_or("")},
                            {"quantity_needed", num(i["quantity_needed"])},
                            {"quantity_available", num(i["quantity_available"])},
                            {"quantity_reserved", num(i["quantity_reserved"])},
                            {"status", i["status"].to_json()}});
        }
    }

    Json out = Json::array();
    for (const auto& r : rows) {
        int64_t id = r["id"].int_or(0);
        // find, not operator[], so that a notification without items answers an empty array
        // instead of null.
        auto it = items.find(id);
        out.push_back({{"id", id},
                       {"work_order_id", r["work_order_id"].to_json()},
                       {"work_order_number", text_or_na(r["work_order_number"])},
                       {"equipment_name", text_or_na(r["equipment_name"])},
                       {"equipment_prefix", text_or_na(r["equipment_prefix"])},
                       {"maintenance_plan_name", text_or_na(r["plan_name"])},
                       {"status", r["status"].to_json()},
                       {"priority", r["priority"].to_json()},
                       {"message", r["message"].to_json()},
                       {"created_at", db::iso_or_null(r["created_at"])},
                       {"attended_at", db::iso_or_null(r["attended_at"])},
                       {"attended_by", r["attended_by"].to_json()},
                       {"items", it == items.end() ? Json::array() : it->second}});
    }
    return out;
}

// Issues every item whose material is found, or nothing at all. A shortage is a normal answer with
// "success" false, while errors are thrown after a rollback.
Json attend(db::Session& db, TenantId tenant, int64_t notification_id, const schemas::AttendInput& in) {
    // The lock has to come before the status check: a second request waits here, then reads the
    // status the first one stored and gets the 400 instead of issuing the materials twice.
    auto notification = require_notification(db, tenant, notification_id, true);
    if (notification["status"].text_or("") != "Pendente") throw http::HttpError(400, "Notificação já foi atendida ou cancelada");

    try {
        auto items = db.query(models::stock_notification_items.select_all() + " WHERE notification_id = ? ORDER BY id", {notification_id});
        // The materials of the items, locked for the issue on PostgreSQL; their stock is
        // followed here so that two items of one material both count.
        std::map<int64_t, db::Row> materials;
        if (!items.empty()) {
            db::Params params{tenant};
            for (const auto& i : items) params.emplace_back(i["material_id"]);
            // Two items may name the same material, so an id can appear twice in the list; the
            // query still gives one row for it. Reading in id order makes concurrent requests lock
            // shared materials in the same order, which helps to avoid deadlocks.
            std::string sql =
                models::materials.select_all() + " WHERE tenant_id = ? AND id IN (" + placeholders(items.size()) + ") ORDER BY id";
            if (db.is_postgres()) sql += " FOR UPDATE";
            for (const auto& m : db.query(sql, params)) materials[m["id"].int_or(0)] = m;
        }

        int64_t work_order_id = notification["work_order_id"].int_or(0);
        std::string wo = std::to_string(work_order_id);
        std::string notes = "Movimentação automática para OS " + wo + " - " + notification["message"].text_or("");
        Json issued = Json::array();
        Json shortages = Json::array();
        for (const auto& item : items) {
            auto found = materials.find(item["material_id"].int_or(0));
            // An item whose material is not among the tenant's is passed over: it is neither
            // issued nor reported as a shortage.
            if (found == materials.end()) continue;
            db::Row& material = found->second;
            double stock = material["current_stock"].double_or(0.0);
            double needed = item["quantity_needed"].double_or(0.0);
            // The loop goes on after a shortage so that the answer can list them all at once.
            // Movements written for other items in the meantime are undone by the rollback below.
            if (stock < needed) {
                shortages.push_back({{"material_code", material["code"].to_json()},
                                     {"material_name", material["name"].to_json()},
                                     {"needed", needed},
                                     {"available", stock},
                                     {"missing", needed - stock}});
                continue;
            }
            double new_stock = stock - needed;
            DateTime now = local_now();
            // The exit is stored with a negative quantity, as create_stock_movement_new does, and
            // write_movement adds the material and the tenant.
            stock::write_movement(db, material,
                                  {{"type", "Saída"},
                                   {"quantity", -needed},
                                   {"previous_stock", stock},
                                   {"new_stock", new_stock},
                                   {"reference_document", "OS-" + wo},
                                   {"reason", "Manutenção Preventiva"},
                                   {"notes", notes},
                                   {"date", now}},
                                  {{"current_stock", new_stock}, {"updated_at", now}});
            // Keeps the row in memory in step with the database. With 10 in stock and two items
            // needing 5 and 8 of this material, the first leaves 5 and the second is reported
            // short by 3; without this line it would see 10 and pass.
            material.set("current_stock", new_stock);
            db.update(models::stock_notification_items, item["id"].int_or(0), {{"status", "Entregue"}, {"quantity_reserved", needed}});
            issued.push_back({{"material_code", material["code"].to_json()},
                              {"material_name", material["name"].to_json()},
                              {"quantity", needed},
                              {"new_stock", new_stock}});
        }

        // Undoes the movements, stock changes and item updates already made for the other items,
        // and releases the locks.
        if (!shortages.empty()) {
            db.rollback();
            return {{"success", false}, {"message", "Estoque insuficiente para alguns materiais"}, {"insufficient_stock", shortages}};
        }

        // The notes sent replace those stored, and "" is written when none are sent. This differs
        // from an exit through create_stock_movement_new, which adds to them.
        db.update(models::stock_notifications, notification_id,
                  {{"status", "Atendida"},
                   {"attended_at", local_now()},
                   {"attended_by", in.attended_by.value_or("Sistema")},
                   {"notes", in.notes.value_or("")}});
        db.commit();
        return {{"success", true},
                {"message", "Notificação atendida com sucesso. " + std::to_string(issued.size()) + " movimentação(ões) criada(s)."},
                {"movements_created", issued}};
    } catch (const http::HttpError&) {
        db.rollback();
        throw;
    } catch (const std::exception& e) {
        db.rollback();
        throw http::HttpError(500, std::string("Erro ao processar atendimento: ") + e.what());
    }
}

// Describes the objects list_notifications builds, with the items nested inside, so a key changed
// there must be changed here too.
Json list_schema() {
    Json item = models::stock_notification_items.row_schema(
        {"id", "material_id", "quantity_needed", "quantity_available", "quantity_reserved", "status"});
    for (const char* k : {"material_code", "material_name", "material_unit"}) {
        item["properties"][k] = {{"type", "string"}};
        item["required"].push_back(k);
    }
    Json n = models::stock_notifications.row_schema(
        {"id", "work_order_id", "status", "priority", "message", "created_at", "attended_at", "attended_by"});
    for (const char* k : {"work_order_number", "equipment_name", "equipment_prefix", "maintenance_plan_name"}) {
        n["properties"][k] = {{"type", {"string", "null"}}};
        n["required"].push_back(k);
    }
    n["properties"]["items"] = {{"type", "array"}, {"items", std::move(item)}};
    n["required"].push_back("items");
    return {{"type", "array"}, {"items", std::move(n)}};
}

Json status_body_schema() {
    return {{"type", "object"},
            {"properties",
             {{"status", db::column_schema(*models::stock_notifications.column("status"))},
              {"notes", {{"description", "guardadas quando a notificação é cancelada"}}}}},
            {"required", {"status"}}};
}

Json status_answer_schema() {
    return {{"type", "object"},
            {"properties", {{"message", {{"type", "string"}}}, {"notification", models::stock_notifications.row_schema()}}},
            {"required", {"message", "notification"}}};
}

// Changes the status, and the notes on cancellation, without touching stock or items. Use attend
// to issue the materials.
Json update_status(db::Session& db, TenantId tenant, int64_t notification_id, const Json& body) {
    require_notification(db, tenant, notification_id, true);
    // find is used only on an object. For other bodies the iterator is just a placeholder, and the
    // next check throws before it is read.
    auto status_it = body.is_object() ? body.find("status") : body.end();
    if (!body.is_object() || status_it == body.end()) throw std::runtime_error("KeyError: 'status'");
    auto status = models::stock_notifications.coerce(*models::stock_notifications.column("status"), *status_it);
    if (!status) throw std::runtime_error("Valor inválido para o campo status: " + dump_json(*status_it));
    std::vector<std::pair<std::string, db::Value>> changes{{"status", *status}};
    // Only a cancellation writes the notes; with another status, notes in the body are ignored and
    // the stored ones remain.
    if (status->text_or("") == "Cancelada") {
        auto notes = body.find("notes");
        // Replaces the stored notes. Missing or null gives "", a string is taken as it is, and any
        // other JSON value is stored as its text, so the number 5 becomes "5".
        changes.emplace_back("notes", notes == body.end() || notes->is_null() ? db::Value("") : db::Value(notes->is_string() ? notes->get<std::string>() : dump_json(*notes)));
    }
    db.update(models::stock_notifications, notification_id, changes);
    db.commit();
    // Read again after the commit, so the answer shows the stored row, and without FOR UPDATE, as
    // nothing more is changed.
    return {{"message", "Status atualizado com sucesso"},
            {"notification", models::stock_notifications.row_json(require_notification(db, tenant, notification_id, false))}};
}

}  // namespace zorv::stock_notifications
