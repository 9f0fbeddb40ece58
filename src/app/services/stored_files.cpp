#include "app/services/stored_files.hpp"

#include "app/settings.hpp"

namespace zorv::stored_files {

namespace fs = std::filesystem;

fs::path relative_folder(std::string_view kind, TenantId tenant, int64_t id) {
    return fs::path("data") / std::string(kind) / ("tenant_" + std::to_string(tenant.value())) / std::to_string(id);
}

fs::path folder(const std::string& root, std::string_view kind, TenantId tenant, int64_t id) {
    return fs::path(root) / relative_folder(kind, tenant, id);
}

void remove_folder(const std::string& root, std::string_view kind, TenantId tenant, int64_t id) {
    for (const fs::path& dir : {folder(root, kind, tenant, id), fs::path(root) / "data" / std::string(kind) / std::to_string(id)}) {
        std::error_code ec;
        fs::remove_all(dir, ec);
        if (ec) console("⚠️ Falha ao remover arquivos de " + dir.string() + ": " + ec.message());
    }
}

}  // namespace zorv::stored_files
