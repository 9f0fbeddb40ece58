#pragma once
// Materials: creation with duplicate detection and generated codes, updates, lookups,
// labels and stock valuation.
#include <cstdint>
#include <optional>
#include <string>

#include "app/database/session.hpp"
#include "app/utils/json.hpp"

namespace zorv::materials {

// The unit cost every stock valuation uses: unit price when above zero, else average
// cost, else 0.
double effective_unit_cost(const db::Row& material);

// "Combustível" for the fuel category synonyms (any case, surrounding spaces ignored);
// any other text as sent.
std::string normalize_category(const std::string& category);
// The active flag of a `status` value at creation: absent/null/empty, "ativo", "true"
// and "1" are active.
bool active_from_status(const Json& status);

// Key, body hash and normalised inputs of a material creation.
struct CreationKey {
    std::string reference, name, unit, category, location;  // trimmed, lower-cased
    std::string key;                                         // header key or the derived one
    bool key_from_header = false;
    std::string body_hash;
};
CreationKey creation_key(TenantId tenant, const Json& body, const std::optional<std::string>& header_key);
// The JSON text hashed for a creation: sorted keys, ", " and ": " separators, non-ASCII as is.
std::string canonical_json(const std::vector<std::pair<std::string, std::string>>& sorted_members);

struct Answer {
    Json body;
    int status = 200;
};
// POST /materials. `user_id` binds the stored replay records to their caller.
Answer create_material(db::Session& db, TenantId tenant, std::optional<int64_t> user_id, const Json& body,
                       const std::optional<std::string>& header_key);

// PUT /materials/{id}: each body key naming a column is written; answers the row.
Json update_material(db::Session& db, TenantId tenant, int64_t material_id, const Json& body);
// The bodies create_material and update_material read, for the API document: the
// material's columns, with "status" ("Ativo"/"Inativo") for is_active.
Json creation_body_schema();
Json change_body_schema();

// The tenant's material or 404 "Material não encontrado".
db::Row require_material(db::Session& db, TenantId tenant, int64_t material_id, bool for_update = false);

// Lookups and listings.
Json active_list(db::Session& db, TenantId tenant);
Json stock_list(db::Session& db, TenantId tenant, int64_t skip, int64_t limit, bool low_stock_only);
Json full_list(db::Session& db, TenantId tenant, bool include_inactive);
Json in_stock_list(db::Session& db, TenantId tenant);
Json search_by_code(db::Session& db, TenantId tenant, const std::string& code);
Json low_stock_report(db::Session& db, TenantId tenant);
Json stock_value_report(db::Session& db, TenantId tenant);

// The answers of the lists and reports above, for the API document.
Json active_list_schema();
Json stock_list_schema();
Json full_list_schema();
Json in_stock_list_schema();
Json search_schema();
Json low_stock_schema();
Json stock_value_schema();

}  // namespace zorv::materials

namespace zorv {
using materials::effective_unit_cost;
}  // namespace zorv
