/*
 * Ties each uploaded-file folder to a row's kind, tenant and id, deletes it with the row, and
 * empties the older folders that lacked the tenant. The path builders are shared by deletion and
 * migration, so both agree on where a row's files live. Migration lists the numeric folders on
 * disk, asks the database which rows own them, then moves files one at a time, comparing each
 * write time with the row's creation time. Failures on single files or folders are logged and
 * skipped, so one bad entry does not stop the rest.
 */
#include "app/services/stored_files.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "app/database/session.hpp"
#include "app/settings.hpp"
#include "app/utils/time.hpp"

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
        // A path that does not exist is not an error for remove_all, so a row that never had
        // uploads, or has no older folder, prints no warning. For tenant 2 and id 15 the two paths
        // are data/manuals/tenant_2/15 and data/manuals/15.
        fs::remove_all(dir, ec);
        if (ec) console("⚠️ Falha ao remover arquivos de " + dir.string() + ": " + ec.message());
    }
}

namespace {

struct Owner {
    TenantId tenant;
    DateTime created_at;
};

// Tells older row folders such as "15" from "tenant_2" and "unclaimed", which share the same
// parent. At most 18 digits are accepted, which always fits in int64_t, so the std::stoll on an
// accepted name cannot overflow.
bool all_digits(const std::string& s) {
    return !s.empty() && s.size() < 19 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The earlier folders (their ids) of one kind.
std::vector<int64_t> earlier_folders(const fs::path& base) {
    std::vector<int64_t> ids;
    std::error_code ec;
    // An installation without this kind of folder yields an empty list, and the caller then skips
    // the database query.
    if (!fs::is_directory(base, ec)) return ids;
    for (const auto& entry : fs::directory_iterator(base, ec)) {
        std::string name = entry.path().filename().string();
        if (all_digits(name) && entry.is_directory(ec)) ids.push_back(std::stoll(name));
    }
    return ids;
}

// The rows that own them, read in a few queries whatever their number.
std::map<int64_t, Owner> owners(db::Database& database, const std::string& table, const std::vector<int64_t>& ids) {
    std::map<int64_t, Owner> out;
    db::Session s(database, std::nullopt, false);
    // Bounds the placeholders in one statement: 1200 ids are read as 500, 500 and 200.
    constexpr size_t kChunk = 500;
    for (size_t at = 0; at < ids.size(); at += kChunk) {
        size_t n = std::min(kChunk, ids.size() - at);
        std::string sql = "SELECT id, tenant_id, created_at FROM " + table + " WHERE id IN (";
        db::Params params;
        for (size_t i = 0; i < n; ++i) {
            sql += i ? ",?" : "?";
            params.emplace_back(ids[at + i]);
        }
        for (const auto& r : s.query(sql + ")", params)) {
            auto tenant = r["tenant_id"].as_int();
            // A row without a tenant gets no entry, so its folder is left where it is.
            if (!tenant) continue;
            out.emplace(r["id"].int_or(0),
                        Owner{TenantId(*tenant), r["created_at"].as_datetime().value_or(DateTime{})});
        }
    }
    return out;
}

// A file's last write as the local time business rows are written in.
DateTime local_write_time(const fs::path& file) {
    std::error_code ec;
    auto written = fs::last_write_time(file, ec);
    if (ec) return DateTime::max();
    auto system = std::chrono::file_clock::to_sys(written);
    // File clocks count in UTC, so the current gap between local and UTC time is added before
    // comparing with created_at. At three hours behind UTC, a file written at 12:00 UTC counts as
    // 09:00.
    return std::chrono::time_point_cast<std::chrono::microseconds>(system) + (local_now() - utc_now());
}

}  // namespace

void adopt_earlier_layout(db::Database& database, const std::string& root) {
    struct Kind {
        std::string_view kind;
        const char* table;
    };
    // Declared outside the try so that files moved before an exception are still reported.
    size_t moved = 0, set_aside = 0;
    try {
        for (Kind k : {Kind{kManuals, "equipments"}, Kind{kPlanDocuments, "maintenance_plans"}}) {
            fs::path base = fs::path(root) / "data" / std::string(k.kind);
            auto ids = earlier_folders(base);
            if (ids.empty()) continue;
            for (const auto& [id, owner] : owners(database, k.table, ids)) {
                fs::path from = base / std::to_string(id);
                fs::path to = folder(root, k.kind, owner.tenant, id);
                std::error_code ec;
                // This folder's name is not numeric, so a later start does not pick it up as a row
                // folder.
                fs::path aside = base / "unclaimed" / std::to_string(id);
                for (const auto& entry : fs::directory_iterator(from, ec)) {
                    // Subfolders are not moved; one left inside also keeps the older folder from
                    // being removed below.
                    if (!entry.is_regular_file(ec)) continue;
                    fs::path target = to / entry.path().filename();
                    // Written before its row existed (a minute of slack for coarse clocks).
                    bool claimed = local_write_time(entry.path()) + std::chrono::minutes(1) >= owner.created_at &&
                                   !fs::exists(target, ec);
                    if (!claimed) target = aside / entry.path().filename();
                    fs::create_directories(target.parent_path(), ec);
                    fs::rename(entry.path(), target, ec);
                    if (ec) {
                        console("⚠️ Falha ao mover " + entry.path().string() + ": " + ec.message());
                        continue;
                    }
                    ++(claimed ? moved : set_aside);
                }
                // fs::remove deletes only an empty directory, so files that stayed behind are kept
                // and tried again at the next start.
                fs::remove(from, ec);  // empty now, unless a move failed
            }
        }
    } catch (const std::exception& e) {
        console(std::string("⚠️ Falha ao mover arquivos anexados para as pastas das empresas: ") + e.what());
    }
    if (moved) console("📁 Arquivos anexados movidos para as pastas das empresas: " + std::to_string(moved));
    if (set_aside)
        console("⚠️ Arquivos anexados sem dono (anteriores ao registro ou já existentes no destino) guardados em "
                "data/*/unclaimed: " +
                std::to_string(set_aside));
}

}  // namespace zorv::stored_files
