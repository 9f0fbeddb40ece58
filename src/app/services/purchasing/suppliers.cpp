// Suppliers: creation with the tenant's unique names and CNPJs, and the lookups of the
// request and order screens.
#include "app/models/purchasing.hpp"
#include "app/services/purchasing.hpp"
#include "app/services/purchasing/common.hpp"

namespace zorv::purchasing {

using namespace detail;

namespace {

// Shared by the check before the insert and by the handling of a broken constraint after it, so a
// client gets the same 409 text either way.
constexpr const char* kNameTaken = "Fornecedor com esse nome já existe neste tenant";
constexpr const char* kCnpjTaken = "Fornecedor com esse CNPJ já existe neste tenant";

// The trimmed text of a column sent ("" when absent or null).
std::string trimmed(const schemas::Columns& cols, const std::string& key) {
    for (const auto& [k, v] : cols)
        if (k == key) return text::trim(v.text_or(""));
    return "";
}

// `column` is joined into the SQL text, so it must be a fixed column name from the code; the
// tenant and `value` are bound as parameters.
bool taken(db::Session& db, TenantId tenant, const char* column, const std::string& value) {
    return !db.query(std::string("SELECT 1 FROM suppliers WHERE tenant_id = ? AND ") + column + " = ? LIMIT 1", {tenant, value})
                .empty();
}

}  // namespace

// The tenant is part of the lookup, so another tenant's supplier gives the same 404 as an unknown
// id.
db::Row require_supplier(db::Session& db, TenantId tenant, int64_t supplier_id) {
    auto row = db.find(models::suppliers, supplier_id, tenant);
    if (!row) throw http::HttpError(404, "Fornecedor não encontrado");
    return *row;
}

Json create_supplier(db::Session& db, TenantId tenant, schemas::Columns columns) {
    std::string name = trimmed(columns, "name");
    if (name.empty()) throw http::HttpError(400, "Nome do fornecedor é obrigatório");
    std::string cnpj = trimmed(columns, "cnpj");

    if (taken(db, tenant, "name", name)) throw http::HttpError(409, kNameTaken);
    // An empty CNPJ skips the check, so several suppliers without one can exist in a tenant.
    if (!cnpj.empty() && taken(db, tenant, "cnpj", cnpj)) throw http::HttpError(409, kCnpjTaken);

    // The raw entries go out before the trimmed ones are added: " Acme " is stored as "Acme", and
    // neither column is listed twice in the insert.
    std::erase_if(columns, [](const auto& kv) { return kv.first == "name" || kv.first == "cnpj"; });
    columns.emplace_back("name", name);
    // NULL rather than "": a unique constraint normally treats NULLs as distinct, so suppliers
    // without a CNPJ do not collide with each other.
    columns.emplace_back("cnpj", cnpj.empty() ? db::Value() : db::Value(cnpj));
    columns.emplace_back("tenant_id", tenant);
    columns.emplace_back("created_at", local_now());
    int64_t id = 0;
    try {
        id = db.insert(models::suppliers, columns);
        db.commit();
    } catch (const db::DatabaseError& e) {
        // Another creation of the same name or CNPJ committed first.
        db.rollback();
        // Each test looks for the constraint's name or for the table and column, whichever the
        // database's message carries. An error that matches neither is rethrown as it came, after
        // the rollback.
        if (violates(e, {"uq_suppliers_tenant_cnpj", "suppliers.cnpj"})) throw http::HttpError(409, kCnpjTaken);
        if (violates(e, {"uq_suppliers_tenant_name", "suppliers.name"})) throw http::HttpError(409, kNameTaken);
        throw;
    }
    // Read back after the commit, so the answer shows the row as stored, with its new id.
    return models::suppliers.row_json(require_supplier(db, tenant, id));
}

std::string list_suppliers(db::Session& db, TenantId tenant, int64_t skip, int64_t limit, bool active_only) {
    std::string sql = models::suppliers.select_all() + " WHERE tenant_id = ?";
    db::Params params{tenant};
    if (active_only) {
        sql += " AND is_active = ?";
        params.emplace_back(true);
    }
    // The parameters must follow the order of the placeholders: tenant, the optional active flag,
    // limit, then offset.
    sql += " ORDER BY id LIMIT ? OFFSET ?";
    params.emplace_back(limit);
    params.emplace_back(skip);
    std::string out;
    JsonWriter w(out);
    w.begin_array();
    // Rows go straight into the output text as they are read, without building a Json tree of the
    // whole list first.
    db.each(sql, params, [&](const db::Row& r) {
        w.begin_object();
        for (const auto& c : models::suppliers.columns()) {
            w.key(c.name);
            models::suppliers.write_column(w, c, r[c.name]);
        }
        w.end_object();
    });
    w.end_array();
    return out;
}

std::string supplier_options(db::Session& db, TenantId tenant) {
    std::string out;
    JsonWriter w(out);
    w.begin_array();
    db.each("SELECT id, name, contact_person, email FROM suppliers WHERE tenant_id = ? AND is_active = ? ORDER BY name, id",
            {tenant, true}, [&](const db::Row& r) {
                w.begin_object();
                w.key("id"), r["id"].write_json(w);
                w.key("name"), r["name"].write_json(w);
                // The column contact_person is answered under the key "contact".
                // supplier_options_schema makes the same renaming, so the two must change
                // together.
                w.key("contact"), r["contact_person"].write_json(w);
                w.key("email"), r["email"].write_json(w);
                w.end_object();
            });
    w.end_array();
    return out;
}

Json supplier_schema() { return models::suppliers.row_schema(); }
Json supplier_list_schema() { return {{"type", "array"}, {"items", supplier_schema()}}; }

Json supplier_options_schema() {
    Json item = models::suppliers.row_schema({"id", "name", "email"});
    item["properties"]["contact"] = models::suppliers.row_schema({"contact_person"})["properties"]["contact_person"];
    item["required"].push_back("contact");
    return {{"type", "array"}, {"items", std::move(item)}};
}

}  // namespace zorv::purchasing
