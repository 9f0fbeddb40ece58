/*
 * Keeps the fleet table for one tenant at a time: reads it into JSON, creates, changes and deletes
 * rows, asks an outside service about a CNPJ and writes uploaded manuals to disk. The writing
 * functions check first and touch the database afterwards, so a refusal leaves the table as it
 * was. Creation and deletion roll the session back when a statement throws. The schema functions
 * repeat the column lists of the functions whose answers they describe, so a column added to one
 * list has to be added to its partner.
 */
#include "app/services/equipment.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/http/errors.hpp"
#include "app/models/equipment.hpp"
#include "app/models/maintenance.hpp"
#include "app/schemas/maintenance_equipment.hpp"
#include "app/services/http_client.hpp"
#include "app/services/stored_files.hpp"
#include "app/services/technical_profile.hpp"
#include "app/utils/json_schema.hpp"
#include "app/utils/tenancy.hpp"
#include "app/utils/text.hpp"

namespace zorv::equipment {

namespace fs = std::filesystem;
using models::equipments;

// An id owned by another tenant gets the same 404 as an id that does not exist. change and remove
// call this before anything else, which is why their later statements can address the row by id
// alone.
db::Row require(db::Session& db, TenantId tenant, int64_t equipment_id) {
    auto row = tenancy::owned_by_id(db, equipments, equipment_id, tenant);
    if (!row) throw http::HttpError(404, "Equipamento não encontrado");
    return *row;
}

// Readings go out as stored here, so a 0 stays 0, while list_formatted_json turns it into null.
// The category is left out too; list_plain_schema names the same columns.
Json list_plain(db::Session& db, TenantId tenant) {
    Json out = Json::array();
    for (const auto& row : tenancy::scoped(db, equipments, tenant)) {
        out.push_back(equipments.row_json(row,
                           {"id", "prefix", "name", "model", "manufacturer", "year", "serial_number", "status", "location",
                            "cost_center", "description", "mobilization_date", "initial_horimeter", "current_horimeter",
                            "equipment_class", "monthly_quota", "created_at"}));
    }
    return out;
}

// Writes the JSON text straight into one string instead of building a Json tree. Each object is
// made of three parts, head, readings and tail, because the two readings follow a null rule of
// their own and still have to sit between the other columns.
std::string list_formatted_json(db::Session& db, TenantId tenant) {
    // Only the listed columns are read: the list is the fleet, thousands of rows.
    static const std::string sql =
        "SELECT id, prefix, name, model, manufacturer, year, serial_number, status, location, cost_center, description, "
        "mobilization_date, initial_horimeter, current_horimeter, equipment_class, category, monthly_quota, created_at "
        "FROM equipments WHERE tenant_id = ?";
    // The columns named here and in the tail must also be in the SELECT above, since the writers
    // take their values from its rows.
    db::ColumnWriter head(equipments, {"id", "prefix", "name", "model", "manufacturer", "year", "serial_number", "status",
                                       "location", "cost_center", "description", "mobilization_date"});
    db::ColumnWriter tail(equipments, {"equipment_class", "category", "monthly_quota", "created_at"});
    // Position i here and in reading_keys must mean the same column, because the loop below uses
    // one index for both.
    db::ColumnPlaces readings({"initial_horimeter", "current_horimeter"});
    static const std::string reading_keys[] = {JsonWriter::key_text("initial_horimeter"),
                                               JsonWriter::key_text("current_horimeter")};
    // Room for about what the last list took, so a fleet of hundreds of KiB is not copied
    // again each time the text outgrows its buffer.
    static std::atomic<size_t> last_size{64 * 1024};
    std::string out;
    // Reserves the last size plus an eighth, but at least 64 KiB: after a list of 800,000 bytes it
    // reserves 900,000, after one of 40,000 it reserves 65,536. The size is shared by all tenants
    // and is only a hint, so relaxed ordering is enough; a stale value costs memory or a
    // reallocation, not a wrong answer.
    out.reserve(std::max<size_t>(64 * 1024, last_size.load(std::memory_order_relaxed) * 9 / 8));
    JsonWriter w(out);
    w.begin_array();
    // Rows are written as they are handed over, so the text is the only full copy of the list this
    // function builds.
    db.each(sql, {tenant}, [&](const db::Row& row) {
        w.begin_object();
        head.write(w, row);
        // 0 and absent readings show as null in the formatted list.
        for (size_t i = 0; i < 2; ++i) {
            auto reading = readings.get(row, i).as_double();
            w.prepared_key(reading_keys[i]);
            // A reading of 1520.5 is written as a number; 0 and a missing one both become null.
            if (reading && *reading != 0.0) w.number(*reading);
            else w.null();
        }
        tail.write(w, row);
        w.end_object();
    });
    w.end_array();
    last_size.store(out.size(), std::memory_order_relaxed);
    return out;
}

// Same keys in the same order as the head, the readings and the tail of list_formatted_json.
Json list_formatted_schema() {
    Json item = equipments.row_schema({"id", "prefix", "name", "model", "manufacturer", "year", "serial_number", "status",
                                       "location", "cost_center", "description", "mobilization_date", "initial_horimeter",
                                       "current_horimeter", "equipment_class", "category", "monthly_quota", "created_at"});
    return {{"type", "array"}, {"items", std::move(item)}};
}

Json row_schema() { return equipments.row_schema(); }

Json list_plain_schema() {
    Json list = {{"type", "array"},
                 {"items", equipments.row_schema({"id", "prefix", "name", "model", "manufacturer", "year", "serial_number",
                                                  "status", "location", "cost_center", "description", "mobilization_date",
                                                  "initial_horimeter", "current_horimeter", "equipment_class",
                                                  "monthly_quota", "created_at"})}};
    // A failed read answers {"error": text, "equipment": []}.
    Json failed = {{"type", "object"},
                   {"properties", {{"error", {{"type", "string"}}}, {"equipment", {{"type", "array"}}}}},
                   {"required", {"error", "equipment"}}};
    // Both shapes are declared because a client can receive either the array or the error object.
    return {{"anyOf", Json::array({std::move(list), std::move(failed)})}};
}

Json list_short_schema() {
    return {{"type", "array"}, {"items", equipments.row_schema({"id", "name", "status", "category"})}};
}

// Only "valid" and "cnpj" are required, since lookup_cnpj sets "company_name" and "raw" on success
// and "error" otherwise. The empty schema of "company_name" admits any type, as the value is
// passed on the way the provider sent it, or as null.
Json cnpj_schema() {
    return {{"type", "object"},
            {"properties",
             {{"valid", {{"type", "boolean"}}},
              {"cnpj", {{"type", "string"}}},
              {"company_name", Json::object()},
              {"raw", {{"type", "object"}, {"description", "a resposta do provedor, como veio"}}},
              {"error", {{"type", "string"}}}}},
            {"required", {"valid", "cnpj"}}};
}

// The prefix is the one required key, matching the first check create makes on the body.
Json creation_body_schema() {
    return {{"type", "object"},
            {"properties", json_schema::column_properties(equipments, {"id", "tenant_id"})},
            {"required", {"prefix"}}};
}

// Nothing is required, because change leaves a column alone when the body does not mention it.
Json change_body_schema() {
    return {{"type", "object"},
            {"properties", json_schema::column_properties(equipments, {"id", "tenant_id", "updated_at"})}};
}

Json creation_summary_schema() {
    return equipments.row_schema({"id", "prefix", "name", "status", "manufacturer", "model"});
}

Json list_short(db::Session& db, TenantId tenant) {
    Json out = Json::array();
    for (const auto& row : tenancy::scoped(db, equipments, tenant))
        out.push_back(equipments.row_json(row, {"id", "name", "status", "category"}));
    return out;
}

// Works in the order body shape, prefix, duplicate, fields, insert, profile. A missing or
// duplicate prefix is an HttpError with status 400; a value that does not fit its column, or a
// failing insert, is a CreateFailed the caller has to handle separately.
db::Row create(db::Session& db, TenantId tenant, const Json& body, bool form_variant) {
    if (!body.is_object())
        throw http::ValidationError({http::FieldError{Json::array({"body"}), "Input should be a valid dictionary",
                                                      "dict_type", body, true}});
    // An absent prefix reads as null here, so absent, null and "" all end in the same 400.
    const Json prefix = body.value("prefix", Json());
    if (prefix.is_null() || (prefix.is_string() && prefix.get<std::string>().empty()))
        throw http::HttpError(400, "Prefixo é obrigatório");
    // A number such as 12 is refused rather than turned into text. The check must come before the
    // get<std::string>() below, which throws on other JSON types.
    if (!prefix.is_string()) throw CreateFailed("o prefixo deve ser um texto");
    auto same = tenancy::query_tenant(equipments, tenant).where("prefix = ?", {prefix.get<std::string>()});
    if (!db.query(same.sql + " LIMIT 1", same.params).empty()) throw http::HttpError(400, "Prefixo já existe");

    std::vector<std::pair<std::string, db::Value>> values;
    for (const auto& [key, value] : schemas::equipment_creation_fields(body, form_variant)) {
        // The id is the database's and the tenant the request's, whatever the body says.
        if (key == "id" || key == "tenant_id") continue;
        const db::Column* col = equipments.column(key);
        // An unknown key stops the whole creation, whereas change skips such keys.
        if (!col) throw CreateFailed("'" + key + "' não é um campo de equipamento");
        auto v = equipments.coerce(*col, value);
        if (!v) throw CreateFailed("valor inválido para o campo '" + key + "': " + dump_json(value));
        values.emplace_back(key, std::move(*v));
    }
    // Added after the loop has dropped the body's own tenant_id, so the column appears once and
    // with the request's tenant.
    values.emplace_back("tenant_id", tenant);
    int64_t id = 0;
    // The commit is inside the block because it can fail like the insert; either way the session
    // is rolled back and the database's text travels on in CreateFailed.
    try {
        id = db.insert(equipments, values);
        db.commit();
    } catch (const std::exception& e) {
        db.rollback();
        throw CreateFailed(e.what());
    }
    // Reads the row back so that the answer holds what the database stored, including columns the
    // body did not set.
    auto row = *db.find(equipments, id, tenant);
    // Runs after the commit on purpose: the rollback below can then undo only the profile's
    // unfinished work, not the new equipment.
    try {
        technical_profile::rebuild_technical_profile(db, row);
    } catch (...) {
        db.rollback();  // the profile is a convenience; the creation stands
    }
    return row;
}

Json creation_summary(const db::Row& row) {
    return equipments.row_json(row, {"id", "prefix", "name", "status", "manufacturer", "model"});
}

// Checks everything before it writes. Faulty fields are collected and reported together in one
// ValidationError, and a single one of them keeps the whole change from being stored.
db::Row change(db::Session& db, TenantId tenant, int64_t equipment_id, const Json& body) {
    auto row = require(db, tenant, equipment_id);
    if (!body.is_object())
        throw http::ValidationError({http::FieldError{Json::array({"body"}), "Input should be a valid dictionary",
                                                      "dict_type", body, true}});
    // The query runs only when the prefix really differs from the stored one, so sending a row
    // back unchanged passes. The id <> ? condition keeps the equipment from colliding with itself.
    if (body.contains("prefix") && body["prefix"].is_string() && body["prefix"].get<std::string>() != row["prefix"].text_or()) {
        // Prefixes are unique across tenants.
        auto other = db.query_across_tenants("SELECT id FROM equipments WHERE prefix = ? AND id <> ? LIMIT 1",
                                             {body["prefix"].get<std::string>(), equipment_id});
        if (!other.empty()) throw http::HttpError(400, "Prefixo já existe");
    }
    // Tested ahead of the field loop so that an unreadable date gets its own 400 message instead
    // of a general field error. null and "" pass, and the loop stores both as null.
    if (body.contains("mobilization_date")) {
        const Json& d = body["mobilization_date"];
        bool empty = d.is_null() || (d.is_string() && d.get<std::string>().empty());
        if (!empty && (!d.is_string() || !parse_datetime(d.get<std::string>())))
            throw http::HttpError(400, "Formato de data inválido");
    }
    std::vector<std::pair<std::string, db::Value>> values;
    std::vector<http::FieldError> errors;
    for (auto it = body.begin(); it != body.end(); ++it) {
        const db::Column* col = equipments.column(it.key());
        // Unknown and protected keys are ignored, so a client may send back a whole row it has
        // read. The tenant cannot be changed this way, and updated_at comes from the clock below.
        if (!col || col->name == "id" || col->name == "tenant_id" || col->name == "updated_at") continue;
        Json input = it.value();
        // An emptied date field clears the date.
        if ((col->type == db::ColType::DateTime) && input.is_string() && input.get<std::string>().empty()) input = nullptr;
        auto v = equipments.coerce(*col, input);
        // Two cases are refused: a value that cannot be converted to the column's type, and a null
        // for a column that must have a value.
        if (!v || (col->not_null && v->is_null())) {
            errors.push_back(http::FieldError{Json::array({"body", it.key()}), "Input should be a valid value for this field",
                                              "value_error", input, true});
            continue;
        }
        values.emplace_back(col->name, std::move(*v));
    }
    if (!errors.empty()) throw http::ValidationError(errors);
    // Added whatever the body held, so even an empty object renews the timestamp and the update
    // has a column to set.
    values.emplace_back("updated_at", local_now());
    db.update(equipments, equipment_id, values);
    db.commit();
    return *db.find(equipments, equipment_id, tenant);
}

// Looks for dependants first, then deletes the profile, the weekly hours and the equipment in one
// transaction, and touches the disk last.
void remove(db::Session& db, TenantId tenant, const std::string& root, int64_t equipment_id) {
    require(db, tenant, equipment_id);
    struct Check {
        const char* table;
        const char* detail;
    };
    // The order decides which message the user sees: equipment with both work orders and fuelings
    // is refused for its work orders.
    static const Check checks[] = {
        {"work_orders", "Não é possível excluir equipamento com ordens de serviço associadas"},
        {"maintenance_plans", "Não é possível excluir equipamento com planos de manutenção associados"},
        {"fuelings", "Não é possível excluir equipamento com registros de abastecimento associados"},
        {"horimeter_logs", "Não é possível excluir equipamento com registros de horímetro associados"},
    };
    for (const auto& check : checks) {
        // A table name cannot be bound as a parameter, so it is joined into the text; it comes
        // from the constant array above and not from the request.
        std::string sql = std::string("SELECT 1 FROM ") + check.table + " WHERE equipment_id = ? LIMIT 1";
        if (!db.query(sql, {equipment_id}).empty()) throw http::HttpError(400, check.detail);
    }
    try {
        // The dependent rows go before the equipment they refer to.
        db.exec("DELETE FROM equipment_technical_profiles WHERE equipment_id = ?", {equipment_id});
        db.exec("DELETE FROM weekly_hours WHERE equipment_id = ?", {equipment_id});
        db.exec("DELETE FROM equipments WHERE id = ?", {equipment_id});
        db.commit();
        // Comes after the commit because removed files cannot be rolled back: if a DELETE or the
        // commit fails, the manuals are still there with their equipment.
        stored_files::remove_folder(root, stored_files::kManuals, tenant, equipment_id);
    } catch (const std::exception& e) {
        db.rollback();
        throw http::HttpError(500, std::string("Erro ao excluir equipamento: ") + e.what());
    }
}

// There are three outcomes: an HttpError for a malformed number or an unusable reply, a "valid":
// true object for status 200, and a "valid": false object for other statuses.
Json lookup_cnpj(const std::string& base_url, const std::string& cnpj) {
    // Punctuation is dropped before counting, so "12.345.678/0001-90" becomes "12345678000190" and
    // passes with 14 digits. Only the length is checked here, not the check digits.
    std::string digits = text::digits_only(cnpj);
    if (digits.size() != 14) throw http::HttpError(400, "CNPJ inválido. Informe 14 dígitos.");
    // Trailing slashes are removed so that joining the path below does not produce a double slash.
    std::string base = base_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    http_client::Response reply;
    try {
        reply = http_client::get(base + "/api/cnpj/v1/" + digits, 10);
    } catch (const http_client::Unreachable& e) {
        throw http::HttpError(502, std::string("Erro ao consultar serviço externo: ") + e.what());
    }
    if (reply.status == 200) {
        auto data = parse_json(reply.body);
        if (!data || !data->is_object())
            throw http::HttpError(502, "Erro ao consultar serviço externo: resposta ilegível do provedor");
        Json name = nullptr;
        // The first usable name wins, with the registered name ahead of the trade name. When none
        // of the three keys holds one, company_name stays null and the answer is still valid.
        for (const char* k : {"razao_social", "nome_fantasia", "nome"}) {
            if (data->contains(k) && json_truthy((*data)[k])) {
                name = (*data)[k];
                break;
            }
        }
        Json out = Json::object();
        out["valid"] = true;
        out["cnpj"] = digits;
        out["company_name"] = name;
        out["raw"] = *data;
        return out;
    }
    // A provider's refusal is an answer and not an exception: 404 reads as not found, while 503
    // gives "Erro do provedor (status 503)".
    Json out = Json::object();
    out["valid"] = false;
    out["cnpj"] = digits;
    out["error"] = reply.status == 404 ? std::string("CNPJ não encontrado")
                                       : "Erro do provedor (status " + std::to_string(reply.status) + ")";
    return out;
}

// Reduces "C:\pasta\manual.pdf" or "../../manual.pdf" to "manual.pdf", which keeps the file inside
// the folder store_manuals joins it to. A name ending in a separator leaves nothing and comes back
// empty.
std::string stored_manual_name(const std::string& uploaded_name) {
    std::string name;
    for (char ch : uploaded_name)
        if (ch != '\r' && ch != '\n') name += ch;
    // Both separators count: browsers on Windows send "C:\\pasta\\manual.pdf".
    auto cut = name.find_last_of("/\\");
    if (cut != std::string::npos) name = name.substr(cut + 1);
    // Trimming comes after the cut and before the dot test: "pasta/ .. " first becomes " .. ",
    // then "..", and is refused.
    name = text::trim(name);
    if (name == "." || name == "..") return "";
    // The operating system ends a path at a NUL, so the file would be stored under a shorter name
    // than the one reported.
    if (name.find('\0') != std::string::npos) return "";
    return name;
}

Json store_manuals(const std::string& root, TenantId tenant, int64_t equipment_id, const std::vector<UploadedFile>& files) {
    if (files.empty()) throw http::HttpError(400, "Nenhum arquivo enviado");
    fs::path relative_dir = stored_files::relative_folder(stored_files::kManuals, tenant, equipment_id);
    // The relative folder is kept apart because the answer reports paths relative to the root,
    // while writing needs the joined path.
    fs::path dir = fs::path(root) / relative_dir;
    try {
        fs::create_directories(dir);
    } catch (const std::exception& e) {
        throw http::HttpError(500, std::string("Falha ao preparar diretório de armazenamento: ") + e.what());
    }
    Json stored = Json::array();
    for (const auto& file : files) {
        std::string name = stored_manual_name(file.filename);
        if (name.empty()) continue;
        fs::path target = dir / name;
        // An existing manual of the same name is replaced. Two uploads of one request that reduce
        // to the same name leave the later content.
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (out) out.write(file.content.data(), static_cast<std::streamsize>(file.content.size()));
        // Closing flushes the buffer and can fail, on a full disk for example. Doing it explicitly
        // lets the check below see that failure along with those of opening and writing; the
        // destructor would hide it.
        if (out) out.close();
        if (!out)
            throw http::HttpError(500, "Falha ao salvar arquivo '" + name + "': " + std::strerror(errno));
        // generic_string gives forward slashes on Windows too, so the reported path looks the same
        // on each platform.
        stored.push_back({{"filename", name}, {"path", (relative_dir / name).generic_string()}});
    }
    // Reached with an empty list when each uploaded name was skipped as unusable.
    if (stored.empty()) throw http::HttpError(400, "Falha ao salvar arquivos enviados");
    return {{"message", "Arquivo(s) anexado(s) com sucesso"}, {"files", stored}};
}

}  // namespace zorv::equipment
