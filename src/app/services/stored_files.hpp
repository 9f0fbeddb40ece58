#pragma once
// Folders of uploaded files that belong to one row (an equipment's manuals, a plan's
// documents): root/data/{kind}/tenant_{tenant}/{row id}. The tenant in the path keeps a
// folder out of reach of every other tenant, whatever ids the database hands out; the
// folder goes with its row.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/database/database.hpp"
#include "app/tenant_id.hpp"

namespace zorv::stored_files {

inline constexpr std::string_view kManuals = "manuals";
inline constexpr std::string_view kPlanDocuments = "plan_documents";

// The folder relative to the working directory ("data/manuals/tenant_2/15").
std::filesystem::path relative_folder(std::string_view kind, TenantId tenant, int64_t id);
std::filesystem::path folder(const std::string& root, std::string_view kind, TenantId tenant, int64_t id);

// Removes the row's folder, and the folder of the earlier layout (data/{kind}/{id}), which
// nothing reads any more. Call after the row's deletion is committed; a failure is a
// console warning, never the request's failure.
void remove_folder(const std::string& root, std::string_view kind, TenantId tenant, int64_t id);

// Start-up: brings folders of the earlier layout (data/{kind}/{id}, written by releases that
// did not keep the tenant in the path) to their row's tenant folder, so an upgrade keeps
// showing every manual and plan document. A file older than its row was left by an earlier
// row with the same id (ids were reused then): it goes to data/{kind}/unclaimed/{id}, out of
// everyone's reach, as does a file whose name the tenant folder holds already. Folders of
// rows that no longer exist stay where they are.
void adopt_earlier_layout(db::Database& database, const std::string& root);

}  // namespace zorv::stored_files
