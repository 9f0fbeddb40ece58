/*
 * Creates, changes and lists a tenant's materials, and holds the cost and category rules other
 * services share. A creation passes through creation_key, which normalises the identifying fields;
 * a keyed repeat is answered from the stored record, a request without a code is compared with
 * existing materials, and otherwise a row is inserted and committed before its answer is stored.
 * The queries on materials carry the tenant, so another tenant's row looks the same as a missing
 * one. The lists differ mainly in how they treat inactive materials and null amounts, and the
 * schemas at the end follow those differences.
 */
#include "app/services/materials.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <stdexcept>

#include "app/http/errors.hpp"
#include "app/models/idempotency.hpp"
#include "app/models/warehouse.hpp"
#include "app/utils/crypto.hpp"
#include "app/utils/json_schema.hpp"
#include "app/utils/text.hpp"

namespace zorv::materials {

namespace {

// Written into each stored answer and required again when one is looked up; with another value,
// the answers already stored would no longer be found.
constexpr const char* kCreatePath = "/warehouse/materials";

// The text form of a body value: texts as they are, numbers in their shortest form,
// booleans as "true"/"false", absent or null as empty.
std::string text_of(const Json& v) {
    if (v.is_null()) return "";
    if (v.is_string()) return v.get<std::string>();
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
    if (v.is_number()) return format_number(v.get<double>());
    return dump_json(v);
}

// Makes an absent key, an explicit null and a body that is not an object look alike to the
// callers. The result is a reference, either into `body` or to the static null, so it must not
// outlive the body.
const Json& member(const Json& body, const char* key) {
    static const Json null_value = nullptr;
    if (!body.is_object()) return null_value;
    auto it = body.find(key);
    return it == body.end() ? null_value : *it;
}

// The form in which fields are compared and hashed: " Kg " and "KG" both become "kg", and a
// missing field becomes an empty text.
std::string normalized(const Json& body, const char* key) { return text::lower(text::trim(text_of(member(body, key)))); }

// Its output is hashed by creation_key, so changing even one escape would give another hash for
// the same fields and stored answers would stop matching.
std::string json_string_literal(const std::string& s) {
    std::string out = "\"";
    // Read as unsigned: with a signed char, the bytes of accented UTF-8 letters would be negative,
    // pass the `< 0x20` test and be escaped as control characters. They are copied as they are.
    for (unsigned char ch : s) {
        switch (ch) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (ch < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", ch);
                    out += buf;
                } else {
                    out += static_cast<char>(ch);
                }
        }
    }
    return out + "\"";
}

// Compares the code exactly, letter case included, and counts inactive materials too. Another
// tenant may use the same code.
bool code_in_use(db::Session& db, TenantId tenant, const std::string& code) {
    return !db.query("SELECT 1 FROM materials WHERE tenant_id = ? AND code = ? LIMIT 1", {tenant, code}).empty();
}

// The clock in milliseconds followed by three random digits: 1700000000123 and 457 give
// "M1700000000123457". The random part separates codes made within the same millisecond.
std::string code_candidate() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    return "M" + std::to_string(ms.count()) + std::to_string(crypto::random_between(100, 999));
}

// Each of the first five candidates is checked against the tenant's codes; when all five are
// taken, a sixth is returned without a query.
std::string generate_code(db::Session& db, TenantId tenant) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::string candidate = code_candidate();
        if (!code_in_use(db, tenant, candidate)) return candidate;
    }
    return code_candidate();
}

// The first material of the tenant with that reference, or with that name and unit,
// compared without letter case (and without surrounding spaces).
std::optional<db::Row> find_duplicate(db::Session& db, TenantId tenant, const CreationKey& k) {
    // A name alone or a unit alone does not identify a material, so such a request has no
    // duplicate and no query runs.
    if (k.reference.empty() && (k.name.empty() || k.unit.empty())) return std::nullopt;
    auto rows = db.query("SELECT id, code, reference, name, unit FROM materials WHERE tenant_id = ? ORDER BY id", {tenant});
    // Only the stored side is normalised here; `wanted` must already be trimmed and lower-cased,
    // as creation_key leaves it.
    auto same = [](const db::Value& stored, const std::string& wanted) {
        return text::lower(text::trim(stored.text_or(""))) == wanted;
    };
    // The reference is tried over all rows before any name is looked at, so a match by reference
    // wins even over an older material that matches by name and unit.
    if (!k.reference.empty())
        for (const auto& r : rows)
            if (same(r["reference"], k.reference)) return r;
    // Also runs when a reference was given but matched nothing: a new reference with a known name
    // and unit still finds the existing material.
    if (!k.name.empty() && !k.unit.empty())
        for (const auto& r : rows)
            if (same(r["name"], k.name) && same(r["unit"], k.unit)) return r;
    return std::nullopt;
}

// Keeps an answer for later repeats as a separate, optional step: if it fails, the request still
// succeeds and only the replay is lost. It commits or rolls back the session itself, so the caller
// must have no unfinished work in it.
void store_record(db::Session& db, const CreationKey& k, std::optional<int64_t> user_id, int status, const Json& body) {
    try {
        db.insert(models::idempotency_records, {{"key", k.key},
                                                {"method", "POST"},
                                                {"path", kCreatePath},
                                                {"body_hash", k.body_hash},
                                                {"status_code", status},
                                                {"response_body", dump_json(body)},
                                                {"created_at", local_now()},
                                                {"user_id", db::Value(user_id)}});
        db.commit();
    } catch (const std::exception&) {
        db.rollback();
    }
}

// Finds the answer given earlier to the same key, body hash and user. The same key with other
// identifying fields does not match, and the request goes on as a new creation.
std::optional<Answer> stored_answer(db::Session& db, const CreationKey& k, std::optional<int64_t> user_id) {
    std::string sql =
        "SELECT status_code, response_body FROM idempotency_records WHERE key = ? AND method = 'POST' AND path = ? AND "
        "body_hash = ? AND ";
    db::Params params{k.key, kCreatePath, k.body_hash};
    if (user_id) {
        sql += "user_id = ?";
        params.emplace_back(*user_id);
    } else {
        // In SQL a comparison with NULL is never true, so a request without a user needs this
        // separate form.
        sql += "user_id IS NULL";
    }
    // If several records match, the oldest one is used, which keeps repeats consistent.
    sql += " ORDER BY id LIMIT 1";
    auto row = db.query(sql, params).first();
    if (!row) return std::nullopt;
    // A missing status is read as 500 and thereby falls under the test below, which replays only
    // statuses under 400 whose body can still be parsed.
    int status = static_cast<int>((*row)["status_code"].int_or(500));
    auto text = (*row)["response_body"].as_text();
    if (status >= 400 || !text) return std::nullopt;
    auto body = parse_json(*text);
    if (!body) return std::nullopt;
    return Answer{std::move(*body), status};
}

// Converts a body value to the column's type. In create_material the exception becomes a 400 that
// names the field.
db::Value column_value(const db::Column& col, const Json& input) {
    auto v = models::materials.coerce(col, input);
    if (!v) throw std::runtime_error("Valor inválido para o campo " + col.name + ": " + dump_json(input));
    return *v;
}

Json number_or_zero(const db::Value& v) {
    double d = v.double_or(0.0);
    // Zero is written out afresh because -0.0 equals 0.0 in the comparison but would be printed
    // with its sign. A null has already become 0 above.
    return d == 0.0 ? Json(0.0) : Json(d);
}

// Null amounts appear as 0 here, whereas number_json keeps them null in the shorter lists.
// is_active goes through the column's type instead of being sent as stored.
Json full_shape(const db::Row& m) {
    Json j = Json::object();
    j["id"] = m["id"].to_json();
    j["code"] = m["code"].to_json();
    j["name"] = m["name"].to_json();
    j["description"] = m["description"].to_json();
    j["unit"] = m["unit"].to_json();
    j["unit_price"] = number_or_zero(m["unit_price"]);
    j["minimum_stock"] = number_or_zero(m["minimum_stock"]);
    j["maximum_stock"] = number_or_zero(m["maximum_stock"]);
    j["current_stock"] = number_or_zero(m["current_stock"]);
    j["location"] = m["location"].to_json();
    j["is_active"] = models::materials.typed(*models::materials.column("is_active"), m["is_active"]).to_json();
    j["category"] = m["category"].to_json();
    j["reference"] = m["reference"].to_json();
    return j;
}

Json number_json(const db::Value& v) {
    auto d = v.as_double();
    return d ? Json(*d) : Json(nullptr);
}

}  // namespace

// The unit price counts only when it is above zero; otherwise the average cost stands in. A price
// of 10 with an average of 12.5 gives 10, a price of 0 gives 12.5, and with neither the cost is 0.
double effective_unit_cost(const db::Row& material) {
    double price = material["unit_price"].double_or(0.0);
    if (price > 0) return price;
    double avg = material["average_cost"].double_or(0.0);
    // Looks redundant but turns a negative zero into a plain one.
    return avg != 0.0 ? avg : 0.0;
}

// Brings the spellings of fuel to one category: " FUEL " becomes "Combustível". Accents are not
// removed, so both forms are listed. Any other category returns exactly as given, its spaces and
// letter case included.
std::string normalize_category(const std::string& category) {
    static const std::set<std::string> fuel{"combustivel", "combustível", "combustiveis", "combustíveis", "fuel", "fuels"};
    return fuel.count(text::lower(text::trim(category))) ? "Combustível" : category;
}

// Used for creations, where no status or a blank one means active. Boolean true and the number 1
// pass through their text forms; any other text, "Inativo" for example, means inactive.
bool active_from_status(const Json& status) {
    if (status.is_null()) return true;
    std::string s = text::lower(text::trim(text_of(status)));
    return s.empty() || s == "ativo" || s == "true" || s == "1";
}

// Writes the members in the order received, without sorting, with a space after each comma and
// colon. Callers that hash the result must therefore keep their order fixed.
std::string canonical_json(const std::vector<std::pair<std::string, std::string>>& members) {
    std::string out = "{";
    for (size_t i = 0; i < members.size(); ++i) {
        if (i) out += ", ";
        out += json_string_literal(members[i].first) + ": " + json_string_literal(members[i].second);
    }
    return out + "}";
}

// For tenant 7 with reference "R1", name "Bolt" and unit "UN", the derived key is
// "material-create:7:r1:bolt:un". A header key replaces it unchanged, and key_from_header records
// which of the two it was, since only a header key allows a replay.
CreationKey creation_key(TenantId tenant, const Json& body, const std::optional<std::string>& header_key) {
    CreationKey k;
    k.reference = normalized(body, "reference");
    k.name = normalized(body, "name");
    k.unit = normalized(body, "unit");
    k.category = normalized(body, "category");
    k.location = normalized(body, "location");
    k.key_from_header = header_key.has_value();
    k.key = header_key ? *header_key
                       : "material-create:" + std::to_string(tenant.value()) + ":" + k.reference + ":" + k.name + ":" + k.unit;
    // Category and location enter the hash but not the derived key. Because the fields are
    // normalised first, a repeat that differs only in letter case or outer spaces keeps the same
    // hash.
    k.body_hash = crypto::sha256_hex(canonical_json(
        {{"category", k.category}, {"location", k.location}, {"name", k.name}, {"reference", k.reference}, {"unit", k.unit}}));
    return k;
}

// A replay returns before the try block. Past that point each failure leaves by an exception after
// a rollback, and both successful endings store their answer for a later repeat.
Answer create_material(db::Session& db, TenantId tenant, std::optional<int64_t> user_id, const Json& body,
                       const std::optional<std::string>& header_key) {
    auto key = creation_key(tenant, body, header_key);

    // A repeat of a keyed creation gets the first answer. The key derived from the
    // fields is only stored: replaying it would answer "criado com sucesso" for a
    // creation that did not happen, or swallow a creation with another code.
    if (key.key_from_header)
        if (auto replay = stored_answer(db, key, user_id)) return *replay;

    // A code sent as a number is accepted in its text form; a blank one counts as absent and is
    // generated.
    std::string code = text::trim(text_of(member(body, "code")));
    try {
        if (!code.empty()) {
            // A code given by the caller is tested only for being free. The search for duplicates
            // belongs to the other branch, so an explicit code can create a second material with a
            // known name and unit.
            if (code_in_use(db, tenant, code)) throw http::HttpError(400, "Código do material já existe para este tenant");
        } else {
            if (auto dup = find_duplicate(db, tenant, key)) {
                Json answer = {{"message", "Material já existente"}, {"id", (*dup)["id"].to_json()}, {"code", (*dup)["code"].to_json()}};
                // Ends the transaction opened by the reads, so that store_record commits nothing
                // but its own row.
                db.rollback();
                store_record(db, key, user_id, 200, answer);
                return {answer, 200};
            }
            code = generate_code(db, tenant);
        }

        // Tested after the duplicate search, so a request that matches an existing material is
        // answered even when these fields are missing. An empty text is not null and passes.
        for (const char* required : {"name", "unit", "minimum_stock", "maximum_stock"})
            if (member(body, required).is_null()) throw std::runtime_error(std::string("Campo obrigatório: ") + required);

        std::vector<std::pair<std::string, db::Value>> values{{"code", code}};
        // The body's keys are taken from this list, so others, such as current_stock, have no
        // effect on a creation. Null or absent fields are left out of the insert altogether.
        for (const char* field : {"name", "description", "reference", "unit", "minimum_stock", "maximum_stock", "location", "barcode"}) {
            const Json& v = member(body, field);
            if (!v.is_null()) values.emplace_back(field, column_value(*models::materials.column(field), v));
        }
        const Json& category = member(body, "category");
        // Only a text can be a fuel spelling; a category of another type goes through the ordinary
        // column conversion.
        if (category.is_string()) values.emplace_back("category", normalize_category(category.get<std::string>()));
        else if (!category.is_null()) values.emplace_back("category", column_value(*models::materials.column("category"), category));
        values.emplace_back("is_active", active_from_status(member(body, "status")));
        values.emplace_back("created_at", local_now());
        values.emplace_back("updated_at", local_now());
        values.emplace_back("tenant_id", tenant);

        // The returned id goes into the answer.
        int64_t id = db.insert(models::materials, values);
        // Must come before store_record, which rolls back when it fails and would otherwise take
        // the new material with it.
        db.commit();
        Json answer = {{"message", "Material criado com sucesso"}, {"id", id}, {"code", code}};
        store_record(db, key, user_id, 201, answer);
        return {answer, 200};
    } catch (const http::HttpError&) {
        db.rollback();
        throw;
    } catch (const std::exception& e) {
        // Missing fields, unusable values and database errors all arrive here and become a 400
        // with the exception's text.
        db.rollback();
        throw http::HttpError(400, e.what());
    }
}

// Returns the row or ends the request with a 404. With for_update, PostgreSQL locks the row until
// the transaction ends; on other databases the flag changes nothing.
db::Row require_material(db::Session& db, TenantId tenant, int64_t material_id, bool for_update) {
    std::string sql = models::materials.select_all() + " WHERE id = ? AND tenant_id = ?";
    if (for_update && db.is_postgres()) sql += " FOR UPDATE";
    auto row = db.query(sql, {material_id, tenant}).first();
    if (!row) throw http::HttpError(404, "Material não encontrado");
    return *row;
}

namespace {

Json material_properties(std::initializer_list<const char*> fields) {
    Json props = Json::object();
    // The column is dereferenced without a test, so every name passed must exist in the model.
    // "status" is added apart because it is a body key, not one of the columns listed.
    for (const char* f : fields) props[f] = db::column_schema(*models::materials.column(f));
    props["status"] = {{"type", {"string", "null"}}, {"examples", {"Ativo", "Inativo"}}};
    return props;
}

}  // namespace

// The required keys repeat the list checked in create_material; the code is absent from it because
// one is generated when needed.
Json creation_body_schema() {
    return {{"type", "object"},
            {"properties", material_properties({"code", "name", "description", "reference", "unit", "minimum_stock",
                                                "maximum_stock", "location", "barcode", "category"})},
            {"required", {"name", "unit", "minimum_stock", "maximum_stock"}}};
}

Json change_body_schema() {
    // Leaves out the three keys that update_material ignores.
    Json props = json_schema::column_properties(models::materials, {"id", "tenant_id", "created_at"});
    props["status"] = {{"type", {"string", "null"}}, {"examples", {"Ativo", "Inativo"}}};
    return {{"type", "object"}, {"properties", std::move(props)}};
}

// Applies the keys present in the body and leaves the other columns alone. The row is locked first
// where the database allows it, so simultaneous changes of one material follow each other.
Json update_material(db::Session& db, TenantId tenant, int64_t material_id, const Json& body) {
    require_material(db, tenant, material_id, true);
    if (!body.is_object()) throw std::runtime_error("O corpo da alteração deve ser um objeto JSON");
    std::vector<std::pair<std::string, db::Value>> changes;
    // Keeps one entry per column, the last value replacing earlier ones. This matters because
    // "status" and "is_active" both write is_active, and a column must not appear twice in the
    // update.
    auto set = [&](const std::string& name, db::Value v) {
        for (auto& [n, old] : changes)
            if (n == name) {
                old = std::move(v);
                return;
            }
        changes.emplace_back(name, std::move(v));
    };
    for (const auto& [key, raw] : body.items()) {
        // Ignored without an error, so a client may send back a whole material as it received it
        // without moving it to another tenant or identity.
        if (key == "id" || key == "tenant_id" || key == "created_at") continue;
        if (key == "status") {
            // Unlike in a creation, a null or blank status makes the material inactive here;
            // leaving the key out keeps the present state.
            std::string s = raw.is_null() ? "" : text::lower(text::trim(text_of(raw)));
            set("is_active", s == "ativo" || s == "true" || s == "1");
            continue;
        }
        // Keys that are not columns are skipped in silence.
        const db::Column* col = models::materials.column(key);
        if (!col) continue;
        // An empty or null category takes the general path below, where the column's own
        // conversion decides what is stored.
        if (key == "category" && raw.is_string() && !raw.get<std::string>().empty()) {
            set(key, normalize_category(raw.get<std::string>()));
            continue;
        }
        set(key, column_value(*col, raw));
    }
    set("updated_at", local_now());
    // updated_at was set after the body's keys, so a value sent by the client is overwritten.
    db.update(models::materials, material_id, changes);
    db.commit();
    // Read again after the commit, without a lock, so the answer shows what the database holds and
    // not what was sent.
    return models::materials.row_json(require_material(db, tenant, material_id));
}

Json active_list(db::Session& db, TenantId tenant) {
    Json out = Json::array();
    for (const auto& m : db.query("SELECT id, code, name, unit FROM materials WHERE tenant_id = ? AND is_active = ? ORDER BY id",
                                  {tenant, true}))
        out.push_back({{"id", m["id"].to_json()}, {"code", m["code"].to_json()}, {"name", m["name"].to_json()}, {"unit", m["unit"].to_json()}});
    return out;
}

Json stock_list(db::Session& db, TenantId tenant, int64_t skip, int64_t limit, bool low_stock_only) {
    std::string sql = models::materials.select_all() + " WHERE tenant_id = ?";
    // A null stock counts as 0 and a stock equal to the minimum counts as low. A null minimum
    // makes the comparison null, so the material drops out of the filtered list.
    if (low_stock_only) sql += " AND COALESCE(current_stock, 0) <= minimum_stock";
    sql += " ORDER BY id LIMIT ? OFFSET ?";
    Json out = Json::array();
    // The values follow the order of the marks: limit first, then the offset. Inactive materials
    // are listed too.
    for (const auto& m : db.query(sql, {tenant, limit, skip})) {
        double stock = m["current_stock"].double_or(0.0);
        // The unit_price key carries the average cost here, with 0 for null, while full_shape
        // sends the unit_price column.
        out.push_back({{"id", m["id"].to_json()},
                       {"name", m["name"].to_json()},
                       {"code", m["code"].to_json()},
                       {"category", m["category"].to_json()},
                       {"current_stock", number_json(m["current_stock"])},
                       {"minimum_stock", number_json(m["minimum_stock"])},
                       {"unit", m["unit"].to_json()},
                       {"unit_price", number_or_zero(m["average_cost"])},
                       {"location", m["location"].to_json()},
                       {"is_low_stock", stock <= m["minimum_stock"].double_or(0.0)}});
    }
    return out;
}

Json full_list(db::Session& db, TenantId tenant, bool include_inactive) {
    std::string sql = models::materials.select_all() + " WHERE tenant_id = ?";
    db::Params params{tenant};
    if (!include_inactive) {
        sql += " AND is_active = ?";
        // Added together with its mark in the text, so the two stay matched when inactive
        // materials are included and no filter applies.
        params.emplace_back(true);
    }
    Json out = Json::array();
    for (const auto& m : db.query(sql + " ORDER BY id", params)) out.push_back(full_shape(m));
    return out;
}

// Inactive materials are included as long as they have stock; a null stock fails the comparison
// and is left out.
Json in_stock_list(db::Session& db, TenantId tenant) {
    Json out = Json::array();
    for (const auto& m : db.query(
             "SELECT id, name, current_stock, minimum_stock FROM materials WHERE tenant_id = ? AND current_stock > 0 ORDER BY id", {tenant}))
        out.push_back({{"id", m["id"].to_json()},
                       {"name", m["name"].to_json()},
                       {"current_stock", number_json(m["current_stock"])},
                       {"minimum_stock", number_json(m["minimum_stock"])}});
    return out;
}

// The code must match exactly and the material be active. No match gives a JSON null, not a 404,
// which is why the schema is nullable.
Json search_by_code(db::Session& db, TenantId tenant, const std::string& code) {
    auto m = db.query(models::materials.select_all() + " WHERE tenant_id = ? AND is_active = ? AND code = ? ORDER BY id LIMIT 1",
                      {tenant, true, code})
                 .first();
    if (!m) return nullptr;
    Json j = Json::object();
    for (const char* k : {"id", "code", "name", "description", "unit"}) j[k] = (*m)[k].to_json();
    for (const char* k : {"current_stock", "minimum_stock", "maximum_stock"}) j[k] = number_json((*m)[k]);
    return j;
}

Json low_stock_report(db::Session& db, TenantId tenant) {
    Json out = Json::array();
    for (const auto& m : db.query(models::materials.select_all() +
                                      " WHERE tenant_id = ? AND is_active = ? AND COALESCE(current_stock, 0) <= minimum_stock ORDER BY id",
                                  {tenant, true})) {
        // A null stock is taken as 0 for the difference but still shown as null: with a minimum of
        // 10 the difference is 10, and with a stock of 4 it is 6. The query's condition keeps it
        // from being negative.
        double stock = m["current_stock"].double_or(0.0);
        double minimum = m["minimum_stock"].double_or(0.0);
        out.push_back({{"id", m["id"].to_json()},
                       {"code", m["code"].to_json()},
                       {"name", m["name"].to_json()},
                       {"current_stock", number_json(m["current_stock"])},
                       {"minimum_stock", number_json(m["minimum_stock"])},
                       {"difference", minimum - stock},
                       {"unit", m["unit"].to_json()}});
    }
    return out;
}

Json stock_value_report(db::Session& db, TenantId tenant) {
    // The value is kept beside the finished JSON so that sorting need not read it back out.
    struct Item {
        double value;
        Json json;
    };
    std::vector<Item> items;
    double total = 0.0;
    for (const auto& m : db.query(models::materials.select_all() + " WHERE tenant_id = ? AND is_active = ? ORDER BY id", {tenant, true})) {
        double cost = effective_unit_cost(m);
        double value = m["current_stock"].double_or(0.0) * cost;
        // Summed without rounding, so the total equals the sum of the items as sent. A negative
        // stock lowers it.
        total += value;
        items.push_back({value,
                         {{"code", m["code"].to_json()},
                          {"name", m["name"].to_json()},
                          {"stock", number_json(m["current_stock"])},
                          {"unit_cost", cost},
                          {"total_value", value},
                          {"unit", m["unit"].to_json()}}});
    }
    // Largest value first. The stable sort leaves equal values in the id order of the query, so
    // the report does not change between calls.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.value > b.value; });
    Json list = Json::array();
    for (auto& i : items) list.push_back(std::move(i.json));
    return {{"total_value", total}, {"items", list}};
}

namespace {

namespace js = json_schema;

Json columns(std::initializer_list<std::string_view> keys) { return models::materials.row_schema(keys); }
// For amounts sent through number_json, which may be null. Those sent through number_or_zero or
// computed use a plain number in the schemas below.
Json amount() { return js::nullable(js::number()); }

}  // namespace

Json active_list_schema() { return js::array_of(columns({"id", "code", "name", "unit"})); }

Json stock_list_schema() {
    // The unit price and the low-stock flag are never null in stock_list, unlike the two stock
    // amounts.
    return js::array_of(js::with_keys(columns({"id", "name", "code", "category", "unit", "location"}),
                                      {{"current_stock", amount()},
                                       {"minimum_stock", amount()},
                                       {"unit_price", js::number()},
                                       {"is_low_stock", js::boolean()}}));
}

Json full_list_schema() {
    // All four amounts are plain numbers because full_shape replaces null with 0.
    return js::array_of(js::with_keys(columns({"id", "code", "name", "description", "unit", "location", "is_active",
                                               "category", "reference"}),
                                      {{"unit_price", js::number()},
                                       {"minimum_stock", js::number()},
                                       {"maximum_stock", js::number()},
                                       {"current_stock", js::number()}}));
}

Json in_stock_list_schema() {
    return js::array_of(js::with_keys(columns({"id", "name"}), {{"current_stock", amount()}, {"minimum_stock", amount()}}));
}

Json search_schema() {
    // The outer nullable stands for the null answer when no active material has the code.
    return js::nullable(js::with_keys(columns({"id", "code", "name", "description", "unit"}),
                                      {{"current_stock", amount()}, {"minimum_stock", amount()}, {"maximum_stock", amount()}}));
}

Json low_stock_schema() {
    // The difference is computed from values with null already replaced by 0, so it is a number
    // even where current_stock is null.
    return js::array_of(js::with_keys(columns({"id", "code", "name", "unit"}),
                                      {{"current_stock", amount()}, {"minimum_stock", amount()}, {"difference", js::number()}}));
}

Json stock_value_schema() {
    // Only the stock can be null; the cost and the value are computed and fall back to 0.
    Json item = js::with_keys(columns({"code", "name", "unit"}),
                              {{"stock", amount()}, {"unit_cost", js::number()}, {"total_value", js::number()}});
    return js::object({{"total_value", js::number()}, {"items", js::array_of(std::move(item))}});
}

}  // namespace zorv::materials
