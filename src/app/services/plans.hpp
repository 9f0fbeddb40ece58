#pragma once
// Maintenance plans: creation with actions and materials (all or nothing), documents,
// change, deletion, the work order generated on request and the schedule lists.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/database/session.hpp"
#include "app/utils/json.hpp"

namespace zorv::plans {

// The plan of the tenant, or 404 "Plano de manutenção não encontrado".
db::Row require(db::Session& db, TenantId tenant, int64_t plan_id);

struct ListFilter {
    int64_t skip = 0;
    int64_t limit = 100;
    std::optional<int64_t> equipment_id;
    bool active_only = true;
};
Json list(db::Session& db, TenantId tenant, const ListFilter& filter);
// The schemas of list's and detail's answers, for the API document.
Json list_schema();
Json detail_schema();
// The bodies create (as JSON, or as a form with the plan in "data" and its documents) and
// change read.
Json create_body_schema();
Json create_form_schema();
Json change_body_schema();
Json row_schema();  // the plan's row, as change answers it
// The answers of list_documents and the three schedule lists.
Json documents_schema();
Json schedules_short_schema();
Json schedules_list_schema();
Json schedules_overview_schema();
// The plan with its actions and materials.
Json detail(db::Session& db, TenantId tenant, int64_t plan_id);

// Creation from the plan object (its "actions" and "materials" included); commits the
// plan, actions and materials together. Answers the new plan row.
db::Row create(db::Session& db, TenantId tenant, Json plan);

struct Document {
    std::string filename;
    std::string content;
};
// Stores uploaded documents in the plan's folder (see stored_files.hpp); answers the stored
// names. A document that cannot be written is skipped with a console line.
std::vector<std::string> store_documents(const std::string& root, TenantId tenant, int64_t plan_id,
                                         const std::vector<Document>& files);
// [{"filename", "url"}] of the plan's folder ([] without folder or plan).
Json list_documents(db::Session& db, TenantId tenant, const std::string& root, int64_t plan_id);
// The file of a plan's document, or 404 "Arquivo não encontrado".
std::string document_path(db::Session& db, TenantId tenant, const std::string& root, int64_t plan_id,
                          const std::string& filename);

// Assigns the body's keys that name plan columns; answers the changed row.
db::Row change(db::Session& db, TenantId tenant, int64_t plan_id, const Json& body);
// Deletes the plan with its actions and materials.
void remove(db::Session& db, TenantId tenant, int64_t plan_id);
// Removes the plan's documents; after its deletion has been committed.
void remove_documents(const std::string& root, TenantId tenant, int64_t plan_id);

// Raises a preventive work order from a plan for an equipment, with its material
// request; answers the route's answer.
Json generate_work_order(db::Session& db, TenantId tenant, int64_t plan_id, int64_t equipment_id);

// The schedule lists of active plans.
Json schedules_short(db::Session& db, TenantId tenant);
Json schedules_list(db::Session& db, TenantId tenant);
Json schedules_overview(db::Session& db, TenantId tenant);

// Next execution of a plan for the schedule list (null when it cannot be told).
Json next_execution(const db::Row& plan);

}  // namespace zorv::plans
