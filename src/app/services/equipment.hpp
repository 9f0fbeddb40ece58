#pragma once
// The equipment registry: lists, creation with its coercion rules, change, deletion with
// its dependant checks, the CNPJ lookup and the storage of uploaded manuals.
#include <optional>
#include <string>
#include <vector>

#include "app/database/session.hpp"
#include "app/utils/json.hpp"

namespace zorv::equipment {

// The equipment of the tenant, or 404 "Equipamento não encontrado".
db::Row require(db::Session& db, TenantId tenant, int64_t equipment_id);

// GET /equipment (JSON form), GET /equipment/list, GET /list.
Json list_plain(db::Session& db, TenantId tenant);
// Answers the JSON text of the list.
std::string list_formatted_json(db::Session& db, TenantId tenant);
// Schemas for the API document: list_formatted_json's answer, a whole row, the body create
// takes (any column but the id and the tenant) and creation_summary's answer.
Json list_formatted_schema();
Json row_schema();
Json creation_body_schema();
Json change_body_schema();  // any column but id, tenant_id, updated_at
Json creation_summary_schema();
// list_plain's, list_short's and lookup_cnpj's answers.
Json list_plain_schema();
Json list_short_schema();
Json cnpj_schema();
Json list_short(db::Session& db, TenantId tenant);

// Creation; refusals as HttpError, insertion failures as CreateFailed. Answers the new row
// (committed).
struct CreateFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};
db::Row create(db::Session& db, TenantId tenant, const Json& body, bool form_variant);
// {"id", "prefix", "name", "status", "manufacturer", "model"}
Json creation_summary(const db::Row& row);

// Change by the keys of the body that name columns; answers the changed row.
db::Row change(db::Session& db, TenantId tenant, int64_t equipment_id, const Json& body);

// Deletion with its dependant checks (400) and the cascade of profile and weekly hours.
// Its manuals go with it (`root` is the working directory).
void remove(db::Session& db, TenantId tenant, const std::string& root, int64_t equipment_id);

// The CNPJ lookup against `base_url` + "/api/cnpj/v1/{digits}".
Json lookup_cnpj(const std::string& base_url, const std::string& cnpj);

// Uploaded manuals. `root` is the working directory; files land in the equipment's folder
// (see stored_files.hpp).
struct UploadedFile {
    std::string filename;
    std::string content;
};
// The stored name of an uploaded file name: its last path component, without CR/LF,
// trimmed; empty (skipped) when nothing usable remains ("", ".", "..").
std::string stored_manual_name(const std::string& uploaded_name);
Json store_manuals(const std::string& root, TenantId tenant, int64_t equipment_id, const std::vector<UploadedFile>& files);

}  // namespace zorv::equipment
