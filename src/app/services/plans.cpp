/*
 * Keeps a tenant's maintenance plans, with their actions, materials and document files, and turns
 * a plan into a work order. Bodies are checked against the column definitions of the plans table,
 * the same definitions the schema functions read, so an answer and its schema have to change
 * together. Rows live in the database session and are committed by the writing functions, while
 * documents live in a folder per tenant and plan, outside any transaction. Generating a work order
 * stamps the plan's last execution date, from which the schedule answers compute the next one.
 */
#include "app/services/plans.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/http/errors.hpp"
#include "app/models/equipment.hpp"
#include "app/models/maintenance.hpp"
#include "app/models/warehouse.hpp"
#include "app/services/equipment.hpp"
#include "app/services/stock_notifications.hpp"
#include "app/services/stored_files.hpp"
#include "app/services/work_orders.hpp"
#include "app/utils/json_schema.hpp"
#include "app/utils/text.hpp"

namespace zorv::plans {

namespace fs = std::filesystem;

namespace {

// The plans table, whose column list drives the value coercion, the required-field checks and the
// schemas below.
const db::Table& T() { return models::maintenance_plans; }

// Keeps three states apart: a column without a readable boolean answers null instead of false.
Json bool_or_null(const db::Value& v) {
    auto b = v.as_bool();
    return b ? Json(*b) : Json(nullptr);
}

// The equipment a plan names must be an equipment of the plan's tenant.
void require_equipment(db::Session& db, const db::Value& equipment_id, TenantId tenant) {
    // A null or unreadable id gets the same 404 as a missing equipment, and so does an id that
    // belongs to another tenant.
    auto id = equipment_id.as_int();
    if (!id || !db.find(models::equipments, *id, tenant)) throw http::HttpError(404, "Equipamento não encontrado");
}

// A value of the body as the plan's column type; 400 when it cannot be read so.
db::Value column_value(const db::Column& c, const Json& v) {
    // Text columns take a string or null. A number or object sent for one, such as 5 for "name",
    // is refused here before coerce sees it.
    if (c.type == db::ColType::Text && !v.is_null() && !v.is_string())
        throw http::HttpError(400, "Valor inválido para o campo '" + c.name + "'");
    auto value = T().coerce(c, v);
    if (!value) throw http::HttpError(400, "Valor inválido para o campo '" + c.name + "'");
    return *value;
}

// The material id as written in the messages: numbers as numbers, texts as sent.
std::string id_text(const Json& v) { return v.is_string() ? v.get<std::string>() : dump_json(v); }

// Accepts a JSON number or a numeric text, so 2.5 and " 2.5 " both give 2.5. Booleans, null,
// arrays and objects give nothing, which create reports as an invalid quantity.
std::optional<double> number_of(const Json& v) {
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) return text::to_double(text::trim(v.get<std::string>()));
    return std::nullopt;
}

// Takes the list out of the plan and erases its key. The erase matters: create later walks the
// remaining keys as columns and would refuse "actions" or "materials" as unknown fields. An absent
// key and a null both mean an empty list; any other non-array value is a 400.
Json list_of(Json& plan, const char* key) {
    if (!plan.contains(key)) return Json::array();
    Json v = std::move(plan[key]);
    plan.erase(key);
    if (v.is_null()) return Json::array();
    if (!v.is_array()) throw http::HttpError(400, "JSON inválido no corpo da requisição");
    return v;
}

// Storing, listing and opening documents all go through this path, so the three agree on where a
// plan's files are.
fs::path documents_dir(const std::string& root, TenantId tenant, int64_t plan_id) {
    return stored_files::folder(root, stored_files::kPlanDocuments, tenant, plan_id);
}

// Matches hour-based intervals whatever their case, in Portuguese with or without the accent, or
// as "hours".
bool is_hour_interval(const std::string& interval_type) {
    std::string t = text::lower(interval_type);
    return t == "horímetro" || t == "horimetro" || t == "horas" || t == "hours";
}

// The left join keeps a plan whose equipment row is gone. Callers test equipment_found rather than
// equipment_name, because a null name can also come from an equipment that exists.
db::Result active_plans_with_equipment(db::Session& db, TenantId tenant) {
    return db.query("SELECT p.*, e.id AS equipment_found, e.name AS equipment_name FROM maintenance_plans p "
                    "LEFT JOIN equipments e ON e.id = p.equipment_id WHERE p.tenant_id = ? AND p.is_active = ? "
                    "ORDER BY p.id",
                    {tenant, true});
}

}  // namespace

// Loads the plan or throws. A plan of another tenant gets the same 404 as an id that does not
// exist, so the answer does not reveal it.
db::Row require(db::Session& db, TenantId tenant, int64_t plan_id) {
    auto row = db.find(T(), plan_id, tenant);
    if (!row) throw http::HttpError(404, "Plano de manutenção não encontrado");
    return *row;
}

// The keys every plan answer starts with.
static Json plan_head(const db::Row& p) {
    // The row must have been selected with these six columns; plan_schema describes the same six.
    Json j = Json::object();
    for (const char* k : {"id", "name", "type", "interval_type", "interval_value", "equipment_id"}) j[k] = p[k].to_json();
    return j;
}

namespace {

// The schema of the keys list and detail share.
Json plan_schema(std::initializer_list<std::string_view> own) {
    // Starts from the six keys of plan_head and merges in the caller's own columns. The caller
    // must not repeat one of the six, or it would appear twice in "required". The equipment keys
    // are added by hand because they come from the joined table.
    Json s = T().row_schema({"id", "name", "type", "interval_type", "interval_value", "equipment_id"});
    Json more = T().row_schema(own);
    for (const auto& [k, v] : more["properties"].items()) s["properties"][k] = v;
    for (const auto& k : more["required"]) s["required"].push_back(k);
    for (const char* k : {"equipment_name", "equipment_prefix"}) {
        s["properties"][k] = {{"type", {"string", "null"}}};
        s["required"].push_back(k);
    }
    return s;
}

}  // namespace

// next_execution is no column of the listed row, so it is added to the item by hand, nullable
// because list answers null for it.
Json list_schema() {
    Json item = plan_schema({"priority", "estimated_hours", "is_active", "description", "created_at"});
    item["properties"]["next_execution"] = {{"type", {"string", "null"}}};
    item["required"].push_back("next_execution");
    return {{"type", "array"}, {"items", std::move(item)}};
}

// Describes the body create accepts. The primary key and the tenant are left out because create
// ignores them in a body.
Json create_body_schema() {
    Json props = json_schema::column_properties(T(), {"id", "tenant_id"});
    props["actions"] = {{"type", "array"},
                        {"items",
                         {{"type", "object"},
                          {"properties",
                           {{"description", {{"type", "string"}}},
                            {"action_type", {{"type", "string"}, {"default", "Inspeção"}}}}}}}};
    props["materials"] = {{"type", "array"},
                          {"items",
                           {{"type", "object"},
                            {"properties",
                             {{"material_id", {{"type", {"integer", "string"}}}},
                              {"quantity", {{"type", {"number", "string"}}, {"exclusiveMinimum", 0}}},
                              {"is_critical", {{"type", "boolean"}}}}},
                            {"required", {"material_id", "quantity"}}}}};
    // "required" follows the check in create: name and equipment_id first, then the remaining NOT
    // NULL columns. The loop skips those two so they are not listed twice, and skips tenant_id
    // because it comes from the caller.
    Json required = Json::array({"name", "equipment_id"});
    for (const auto& c : T().columns())
        if (c.not_null && !c.primary && c.name != "tenant_id" && c.name != "name" && c.name != "equipment_id")
            required.push_back(c.name);
    return {{"type", "object"}, {"properties", std::move(props)}, {"required", std::move(required)}};
}

// The multipart variant: the plan travels as JSON text in "data", with the files beside it in
// "documents".
Json create_form_schema() {
    return {{"type", "object"},
            {"properties",
             {{"data", {{"type", "string"}, {"description", "o plano em JSON, como no corpo application/json"}}},
              {"documents", {{"type", "array"}, {"items", {{"type", "string"}, {"format", "binary"}}}}}}}};
}

// No "required" list, since change accepts any subset of the columns. The three excluded names are
// the keys change ignores.
Json change_body_schema() {
    return {{"type", "object"}, {"properties", json_schema::column_properties(T(), {"id", "tenant_id", "updated_at"})}};
}

Json row_schema() { return T().row_schema(); }

// Built from the row schemas of the three tables, then adjusted to what detail really answers.
Json detail_schema() {
    Json s = plan_schema({"priority", "estimated_hours", "is_active", "description", "created_at", "updated_at"});
    Json action = models::maintenance_plan_actions.row_schema();
    // detail drops plan_id from its action rows, so it has to leave both "properties" and
    // "required"; left in "required", it would make real answers violate the schema.
    action["properties"].erase("plan_id");
    Json& required = action["required"];
    required.erase(std::remove(required.begin(), required.end(), Json("plan_id")), required.end());
    Json material = models::maintenance_plan_materials.row_schema({"id", "material_id", "quantity", "unit", "is_critical"});
    material["properties"]["material_name"] = {{"type", {"string", "null"}}};
    // Replaces the column's own type with a plain number, because detail answers 0.0 for a null
    // quantity.
    material["properties"]["quantity"] = {{"type", "number"}};
    material["required"].push_back("material_name");
    s["properties"]["actions"] = {{"type", "array"}, {"items", std::move(action)}};
    s["properties"]["materials"] = {{"type", "array"}, {"items", std::move(material)}};
    s["required"].push_back("actions");
    s["required"].push_back("materials");
    return s;
}

// Builds the query piece by piece. Values are bound in the order their placeholders appear, so a
// new condition must append its SQL and its parameter together, before LIMIT and OFFSET.
Json list(db::Session& db, TenantId tenant, const ListFilter& f) {
    std::string sql =
        "SELECT p.id, p.name, p.type, p.interval_type, p.interval_value, p.equipment_id, e.id AS equipment_found, "
        "e.name AS equipment_name, e.prefix AS equipment_prefix, p.priority, p.estimated_hours, p.is_active, "
        "p.description, p.created_at FROM maintenance_plans p LEFT JOIN equipments e ON e.id = p.equipment_id "
        "WHERE p.tenant_id = ?";
    db::Params params{tenant};
    if (f.active_only) {
        sql += " AND p.is_active = ?";
        params.emplace_back(true);
    }
    if (f.equipment_id) {
        sql += " AND p.equipment_id = ?";
        params.emplace_back(*f.equipment_id);
    }
    sql += " ORDER BY p.id LIMIT ? OFFSET ?";
    // Negative paging values are raised to zero: a limit of -1 gives an empty page, and a skip of
    // -5 starts at the first row.
    params.emplace_back(std::max<int64_t>(f.limit, 0));
    params.emplace_back(std::max<int64_t>(f.skip, 0));
    Json out = Json::array();
    for (const auto& r : db.query(sql, params)) {
        // Decided by the joined id, so a missing equipment shows "N/A" while an existing one
        // without a name shows null.
        bool found = !r["equipment_found"].is_null();
        Json j = plan_head(r);
        j["equipment_name"] = found ? r["equipment_name"].to_json() : Json("N/A");
        j["equipment_prefix"] = found ? r["equipment_prefix"].to_json() : Json("N/A");
        j["priority"] = r["priority"].to_json();
        j["estimated_hours"] = db::number_or_null(r["estimated_hours"]);
        j["is_active"] = bool_or_null(r["is_active"]);
        j["description"] = r["description"].to_json();
        // Not computed for this answer; schedules_list is where next_execution gets a value.
        j["next_execution"] = nullptr;
        j["created_at"] = db::iso_or_null(r["created_at"]);
        out.push_back(std::move(j));
    }
    return out;
}

// The plan is checked against the tenant first; the equipment is then looked up by id without a
// tenant filter. A plan without an equipment id looks up id 0, and a lookup that finds nothing
// answers "N/A".
Json detail(db::Session& db, TenantId tenant, int64_t plan_id) {
    auto p = require(db, tenant, plan_id);
    auto equipment = db.find(models::equipments, p["equipment_id"].int_or(0), unscoped());  // the one the plan names
    Json j = plan_head(p);
    j["equipment_name"] = equipment ? (*equipment)["name"].to_json() : Json("N/A");
    j["equipment_prefix"] = equipment ? (*equipment)["prefix"].to_json() : Json("N/A");
    j["priority"] = p["priority"].to_json();
    j["estimated_hours"] = db::number_or_null(p["estimated_hours"]);
    j["is_active"] = bool_or_null(p["is_active"]);
    j["description"] = p["description"].to_json();
    j["created_at"] = db::iso_or_null(p["created_at"]);
    j["updated_at"] = db::iso_or_null(p["updated_at"]);

    Json actions = Json::array();
    // The id breaks ties between actions with equal sequence_order. create does not set that
    // column, so the order of its actions rests on the id.
    for (const auto& a : db.query(models::maintenance_plan_actions.select_all() +
                                      " WHERE plan_id = ? ORDER BY sequence_order, id",
                                  {plan_id})) {
        Json row = models::maintenance_plan_actions.row_json(a);
        row.erase("plan_id");
        actions.push_back(std::move(row));
    }
    Json materials = Json::array();
    // The left join keeps a line whose material no longer exists; its material_name is then null.
    for (const auto& m : db.query("SELECT pm.id, pm.material_id, m.name AS material_name, pm.quantity, pm.unit, "
                                  "pm.is_critical FROM maintenance_plan_materials pm "
                                  "LEFT JOIN materials m ON m.id = pm.material_id WHERE pm.plan_id = ? ORDER BY pm.id",
                                  {plan_id})) {
        materials.push_back({{"id", m["id"].to_json()},
                             {"material_id", m["material_id"].to_json()},
                             {"material_name", m["material_name"].to_json()},
                             {"quantity", m["quantity"].double_or(0.0)},
                             {"unit", m["unit"].to_json()},
                             {"is_critical", bool_or_null(m["is_critical"])}});
    }
    j["actions"] = std::move(actions);
    j["materials"] = std::move(materials);
    return j;
}

// Writes the plan, its actions and its materials under the single commit at the end. Materials are
// checked after the plan row is inserted, so a 400 there leaves uncommitted rows in the session;
// no rollback happens here, and the caller must not commit after a throw. The plan is taken by
// value because its lists are moved out of it.
db::Row create(db::Session& db, TenantId tenant, Json plan) {
    if (!plan.is_object()) throw http::HttpError(400, "JSON inválido no corpo da requisição");
    Json actions = list_of(plan, "actions");
    Json materials = list_of(plan, "materials");
    if (!plan.contains("name") || !json_truthy(plan["name"]) || !plan.contains("equipment_id") || !json_truthy(plan["equipment_id"]))
        throw http::HttpError(400, "'name' e 'equipment_id' são obrigatórios");

    std::vector<std::pair<std::string, db::Value>> columns;
    for (const auto& [key, value] : plan.items()) {
        // An id or tenant in the body is dropped silently, and the tenant argument is used
        // instead. Any other key that is not a column is an error here, whereas change ignores it.
        if (key == "id" || key == "tenant_id") continue;
        const db::Column* c = T().column(key);
        if (!c) throw http::HttpError(400, "Campo desconhecido no plano: '" + key + "'");
        columns.emplace_back(key, column_value(*c, value));
    }
    // NOT NULL columns are checked before the insert so the answer can name the missing field. A
    // null counts as absent, and a column default is not considered.
    for (const auto& c : T().columns())
        if (c.not_null && !c.primary && c.name != "tenant_id") {
            bool given = false;
            for (const auto& [k, v] : columns) given = given || (k == c.name && !v.is_null());
            if (!given) throw http::HttpError(400, "Campo obrigatório ausente no plano: '" + c.name + "'");
        }
    columns.emplace_back("tenant_id", tenant);
    // Runs before the insert, so a plan is not written for an equipment outside the tenant.
    for (const auto& [k, v] : columns)
        if (k == "equipment_id") require_equipment(db, v, tenant);

    int64_t plan_id = db.insert(T(), columns);
    // Actions are read leniently: entries that are not objects or have a blank description are
    // skipped without an error. From [5, {"description": "  "}, {"description": " Trocar filtro
    // "}] one row is stored, "Trocar filtro" with type "Inspeção".
    for (const auto& action : actions) {
        if (!action.is_object()) continue;
        std::string description = action.contains("description") && action["description"].is_string()
                                      ? text::trim(action["description"].get<std::string>())
                                      : "";
        if (description.empty()) continue;
        std::string type = "Inspeção";
        if (action.contains("action_type") && action["action_type"].is_string() &&
            !action["action_type"].get<std::string>().empty())
            type = action["action_type"].get<std::string>();
        db.insert(models::maintenance_plan_actions, {{"plan_id", plan_id}, {"description", description}, {"action_type", type}});
    }
    // Materials are strict, unlike actions: one bad entry refuses the whole plan.
    for (const auto& material : materials) {
        if (!material.is_object() || !material.contains("material_id") || material["material_id"].is_null())
            throw http::HttpError(400, "Material sem 'material_id'");
        const Json& mid = material["material_id"];
        auto quantity = material.contains("quantity") ? number_of(material["quantity"]) : std::nullopt;
        // Written as a negated comparison so that NaN is refused along with zero and negative
        // quantities.
        if (!quantity || !(*quantity > 0))
            throw http::HttpError(400, "Quantidade inválida para material " + id_text(mid));
        // The id is coerced to the column's type first, then looked up within the tenant, so a
        // material of another tenant reads as not found.
        auto material_id = models::maintenance_plan_materials.coerce(*models::maintenance_plan_materials.column("material_id"), mid);
        if (!material_id || material_id->is_null() || !db.find(models::materials, material_id->int_or(0), tenant))
            throw http::HttpError(400, "Material id " + id_text(mid) + " não encontrado");
        std::string unit = "un";
        if (material.contains("unit") && material["unit"].is_string() && !material["unit"].get<std::string>().empty())
            unit = material["unit"].get<std::string>();
        db.insert(models::maintenance_plan_materials,
                  {{"plan_id", plan_id}, {"material_id", *material_id}, {"quantity", *quantity}, {"unit", unit}});
    }
    db.commit();
    // Reads the row back after the commit, so the answer carries its id and what the database
    // filled in.
    return *db.find(T(), plan_id, tenant);
}

// Writes files one by one and goes on after a failure, which is only logged; the returned names
// are the files that were written. A name already in the folder is overwritten, also when two
// files of one call map to the same stored name.
std::vector<std::string> store_documents(const std::string& root, TenantId tenant, int64_t plan_id,
                                         const std::vector<Document>& files) {
    std::vector<std::string> stored;
    fs::path dir = documents_dir(root, tenant, plan_id);
    for (const auto& file : files) {
        std::string name = equipment::stored_manual_name(file.filename);
        if (name.empty()) continue;
        try {
            // Inside the loop and the try, so the folder is not created when no file has a usable
            // name, and a failure to create it is handled like a failed write.
            fs::create_directories(dir);
            std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
            if (out) out.write(file.content.data(), static_cast<std::streamsize>(file.content.size()));
            // Closing before the last check flushes the buffer, so a write error such as a full
            // disk shows up in the stream state and the name is not reported as stored.
            if (out) out.close();
            if (!out) throw std::runtime_error("não foi possível gravar " + name);
            stored.push_back(name);
        } catch (const std::exception& e) {
            std::printf("Falha ao salvar documento do plano %lld: %s\n", static_cast<long long>(plan_id), e.what());
            std::fflush(stdout);
        }
    }
    return stored;
}

// An unknown plan, a plan of another tenant and a missing folder all answer an empty list, not a
// 404.
Json list_documents(db::Session& db, TenantId tenant, const std::string& root, int64_t plan_id) {
    Json out = Json::array();
    if (!db.find(T(), plan_id, tenant)) return out;
    fs::path dir = documents_dir(root, tenant, plan_id);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return out;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.is_regular_file(ec)) names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting keeps the answer stable between calls.
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
        out.push_back({{"filename", name},
                       {"url", "/maintenance/plans/" + std::to_string(plan_id) + "/documents/" + name}});
    return out;
}

// The requested name passes through the same function that named the file when it was stored, so
// both sides arrive at the same file. An unusable name, a plan outside the tenant and a missing
// file share one 404.
std::string document_path(db::Session& db, TenantId tenant, const std::string& root, int64_t plan_id,
                          const std::string& filename) {
    std::string name = equipment::stored_manual_name(filename);
    if (name.empty() || !db.find(T(), plan_id, tenant)) throw http::HttpError(404, "Arquivo não encontrado");
    fs::path path = documents_dir(root, tenant, plan_id) / name;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw http::HttpError(404, "Arquivo não encontrado");
    return path.string();
}

// A partial update: columns absent from the body keep their values and unknown keys are ignored. A
// body that is not an object, or has no known key, still updates updated_at.
db::Row change(db::Session& db, TenantId tenant, int64_t plan_id, const Json& body) {
    require(db, tenant, plan_id);
    std::vector<std::pair<std::string, db::Value>> columns;
    if (body.is_object())
        for (const auto& [key, value] : body.items()) {
            // updated_at is skipped because it is appended below; accepting it here would put the
            // column in the update twice.
            if (key == "id" || key == "tenant_id" || key == "updated_at") continue;
            const db::Column* c = T().column(key);
            if (!c) continue;
            db::Value v = column_value(*c, value);
            // A null is fine for a nullable column and clears it, but is refused for a NOT NULL
            // one before it reaches the database.
            if (c->not_null && v.is_null()) throw http::HttpError(400, "Valor inválido para o campo '" + key + "'");
            if (key == "equipment_id") require_equipment(db, v, tenant);
            columns.emplace_back(key, std::move(v));
        }
    columns.emplace_back("updated_at", local_now());
    db.update(T(), plan_id, columns);
    db.commit();
    return *db.find(T(), plan_id, tenant);
}

void remove(db::Session& db, TenantId tenant, int64_t plan_id) {
    require(db, tenant, plan_id);
    // Alerts and material requests keep pointing at their plan; such a plan stays.
    bool referenced =
        !db.query("SELECT id FROM maintenance_alerts WHERE maintenance_plan_id = ? LIMIT 1", {plan_id}).empty() ||
        !db.query("SELECT id FROM stock_notifications WHERE maintenance_plan_id = ? LIMIT 1", {plan_id}).empty();
    if (referenced)
        throw http::HttpError(400, "Não é possível excluir o plano: existem alertas ou solicitações de materiais vinculados a ele");
    // The dependent rows go before the plan they point to, and the one commit makes the three
    // deletions a single step.
    db.exec("DELETE FROM maintenance_plan_actions WHERE plan_id = ?", {plan_id});
    db.exec("DELETE FROM maintenance_plan_materials WHERE plan_id = ?", {plan_id});
    db.remove(T(), plan_id);
    db.commit();
}

// Separate from remove, which leaves the folder in place. Deleted files cannot be rolled back, so
// this belongs after a remove that succeeded.
void remove_documents(const std::string& root, TenantId tenant, int64_t plan_id) {
    stored_files::remove_folder(root, stored_files::kPlanDocuments, tenant, plan_id);
}

// Opens a preventive work order from the plan, requests its materials, then stamps the plan. The
// order is for the equipment passed in, not the one stored in the plan; both must belong to the
// tenant.
Json generate_work_order(db::Session& db, TenantId tenant, int64_t plan_id, int64_t equipment_id) {
    auto plan = db.find(T(), plan_id, tenant);
    auto equipment = db.find(models::equipments, equipment_id, tenant);
    if (!plan || !equipment) throw http::HttpError(404, "Plano ou equipamento não encontrado");

    std::string plan_name = (*plan)["name"].text_or();
    std::string plan_description = (*plan)["description"].text_or();
    std::vector<std::pair<std::string, db::Value>> columns{
        {"title", "Manutenção Preventiva - " + plan_name},
        {"description", "Manutenção preventiva baseada no plano: " + plan_name + "\n\nDescrição do plano: " +
                            (plan_description.empty() ? std::string("N/A") : plan_description)},
        {"type", "Preventiva"},
        {"status", "Aberta"},
        {"equipment_id", equipment_id},
        {"estimated_hours", (*plan)["estimated_hours"]},
        {"due_date", local_now() + std::chrono::hours(24 * 7)},
        {"tenant_id", (*equipment)["tenant_id"]},
    };
    // A plan without a priority leaves the column out of the insert instead of writing null.
    if (!(*plan)["priority"].is_null()) columns.emplace_back("priority", (*plan)["priority"]);
    // Ends the transaction the reads above belong to, so insert_work_order starts with nothing
    // pending from here.
    db.commit();
    std::string number;
    int64_t id = work_orders::insert_work_order(db, std::move(columns), &number);
    auto order = *db.find(models::work_orders, id, tenant);

    // The material request is optional: its failure is swallowed and its partial writes rolled
    // back. This relies on the order being committed already, otherwise the rollback would take it
    // too.
    try {
        create_stock_notification(db, order, *equipment, *plan,
                                  "Solicitação automática de materiais para manutenção preventiva - " +
                                      (*equipment)["name"].text_or() + " (" + (*equipment)["prefix"].text_or() +
                                      "). OS: " + number);
    } catch (const std::exception&) {
        db.rollback();  // the work order stands without its material request
    }
    // The plan counts as executed when its order is generated, not when the work is finished;
    // next_execution counts from this moment.
    db.update(T(), plan_id, {{"last_execution_date", local_now()}});
    db.commit();

    Json wo = {{"id", id}, {"number", number}, {"title", order["title"].to_json()}, {"status", order["status"].to_json()}};
    return {{"message", "Ordem de serviço gerada com sucesso"}, {"work_order", wo}};
}

// Without a last execution the stored next_execution_date is answered. Otherwise the interval is
// added in fixed days: 2 "weeks" are 14 days, and 3 "months" are 90 days, not calendar months. The
// words are compared exactly, and other types, hour intervals among them, give null because hours
// of use do not map to a date.
Json next_execution(const db::Row& plan) {
    auto last = plan["last_execution_date"].as_datetime();
    if (!last) return db::iso_or_null(plan["next_execution_date"]);
    int64_t value = plan["interval_value"].int_or(0);
    std::string type = plan["interval_type"].text_or();
    int64_t days = 0;
    if (type == "days") days = value;
    else if (type == "weeks") days = 7 * value;
    else if (type == "months") days = 30 * value;
    else return nullptr;
    return to_iso(*last + std::chrono::hours(24 * days));
}

// The five columns without a join, for active plans; inactive ones are left out, as in the other
// two schedule answers.
Json schedules_short(db::Session& db, TenantId tenant) {
    Json out = Json::array();
    for (const auto& p : db.query("SELECT id, name, interval_type, interval_value, equipment_id FROM maintenance_plans "
                                  "WHERE tenant_id = ? AND is_active = ? ORDER BY id",
                                  {tenant, true}))
        out.push_back({{"id", p["id"].to_json()},
                       {"name", p["name"].to_json()},
                       {"interval_type", p["interval_type"].to_json()},
                       {"interval_value", p["interval_value"].to_json()},
                       {"equipment_id", p["equipment_id"].to_json()}});
    return out;
}

// Here next_execution is computed per plan from its last execution, so its row needs the date
// columns that "p.*" brings along.
Json schedules_list(db::Session& db, TenantId tenant) {
    Json out = Json::array();
    for (const auto& p : active_plans_with_equipment(db, tenant)) {
        bool found = !p["equipment_found"].is_null();
        Json j = plan_head(p);
        j["equipment_name"] = found ? p["equipment_name"].to_json() : Json("N/A");
        j["description"] = p["description"].to_json();
        j["is_active"] = bool_or_null(p["is_active"]);
        j["last_execution"] = db::iso_or_null(p["last_execution_date"]);
        j["next_execution"] = next_execution(p);
        j["created_at"] = db::iso_or_null(p["created_at"]);
        out.push_back(std::move(j));
    }
    return out;
}

// Failures do not reach the caller: the error is logged, the session rolled back so it can be used
// again, and an empty list with total 0 answered in the same shape. An empty result can therefore
// also mean an error.
Json schedules_overview(db::Session& db, TenantId tenant) {
    try {
        Json items = Json::array();
        for (const auto& p : active_plans_with_equipment(db, tenant)) {
            bool found = !p["equipment_found"].is_null();
            int64_t value = p["interval_value"].int_or(0);
            std::string type = p["interval_type"].text_or();
            std::string frequency;
            // Intervals become a short text in hours or days: 250 "horas" give "250h", 2 "weeks"
            // give "14d", 3 "months" give "90d". "days" and any unknown type take the value as
            // days, so 10 gives "10d".
            if (is_hour_interval(type)) frequency = std::to_string(value) + "h";
            else if (type == "weeks") frequency = std::to_string(7 * value) + "d";
            else if (type == "months") frequency = std::to_string(30 * value) + "d";
            else frequency = std::to_string(value) + "d";
            items.push_back({{"id", p["id"].to_json()},
                             {"equipment_id", p["equipment_id"].to_json()},
                             {"equipment_name", found ? p["equipment_name"].to_json() : Json("N/A")},
                             {"maintenance_type", p["type"].to_json()},
                             {"description", p["description"].to_json()},
                             {"frequency", frequency},
                             {"status", p["is_active"].bool_or(false) ? "Ativo" : "Inativo"},
                             {"next_execution", "A calcular"},
                             {"created_at", db::br_date_or_empty(p["created_at"])}});
        }
        // Taken before items is moved into the answer; read afterwards it would no longer give the
        // number of plans.
        size_t total = items.size();
        return {{"schedules", std::move(items)}, {"total", total}};
    } catch (const std::exception& e) {
        std::printf("Erro ao buscar cronogramas: %s\n", e.what());
        std::fflush(stdout);
        db.rollback();
        return {{"schedules", Json::array()}, {"total", 0}};
    }
}

// Both keys are required because list_documents fills them for each file it finds.
Json documents_schema() {
    return {{"type", "array"},
            {"items",
             {{"type", "object"},
              {"properties", {{"filename", {{"type", "string"}}}, {"url", {{"type", "string"}}}}},
              {"required", {"filename", "url"}}}}};
}

// Taken directly from the columns, since schedules_short answers them under their own names.
Json schedules_short_schema() {
    return {{"type", "array"}, {"items", T().row_schema({"id", "name", "interval_type", "interval_value", "equipment_id"})}};
}

// Covers the columns schedules_list answers unchanged, then adds by hand the three keys it joins,
// renames or computes, all nullable.
Json schedules_list_schema() {
    Json item = T().row_schema({"id", "name", "type", "interval_type", "interval_value", "equipment_id", "description",
                                "is_active", "created_at"});
    item["properties"]["equipment_name"] = {{"type", {"string", "null"}}};
    item["properties"]["last_execution"] = {{"type", {"string", "null"}}};
    item["properties"]["next_execution"] = {{"type", {"string", "null"}}};
    for (const char* k : {"equipment_name", "last_execution", "next_execution"}) item["required"].push_back(k);
    return {{"type", "array"}, {"items", std::move(item)}};
}

// The plan's type is answered as maintenance_type, so it is declared by hand rather than taken
// from the row schema. created_at is a plain string here, not nullable, because the overview
// formats it as a date text instead of answering null.
Json schedules_overview_schema() {
    Json item = T().row_schema({"id", "equipment_id", "description"});
    Json text = {{"type", "string"}};
    for (const char* k : {"frequency", "next_execution", "created_at"}) item["properties"][k] = text;
    item["properties"]["equipment_name"] = {{"type", {"string", "null"}}};
    item["properties"]["maintenance_type"] = {{"type", {"string", "null"}}};
    item["properties"]["status"] = {{"type", "string"}, {"enum", {"Ativo", "Inativo"}}};
    for (const char* k : {"frequency", "next_execution", "created_at", "equipment_name", "maintenance_type", "status"})
        item["required"].push_back(k);
    return {{"type", "object"},
            {"properties", {{"schedules", {{"type", "array"}, {"items", std::move(item)}}}, {"total", {{"type", "integer"}}}}},
            {"required", {"schedules", "total"}}};
}

}  // namespace zorv::plans
