/*
 * Makes and restores copies of the SQLite database from the command line. A backup is written
 * under a temporary name, checked, renamed to its final name and only then followed by pruning of
 * old copies; a restore checks the given file before it touches the live database. Both end with
 * status 0 on success, 1 when the work fails and 2 when it can't start, as on PostgreSQL or, for a
 * restore, with wrong arguments.
 */
#include "app/commands/backup.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "app/database/backup.hpp"
#include "app/database/connection.hpp"
#include "app/database/database.hpp"
#include "app/settings.hpp"

namespace zorv::commands {

namespace fs = std::filesystem;

namespace {

// Shared by the naming and the pruning of copies: if the two differed, old copies would no longer
// be recognised and would pile up.
constexpr const char* kPrefix = "zorv_pcm-";

// The SQLite file of DATABASE_URL, or nothing (with the console line) on PostgreSQL.
std::optional<std::string> sqlite_file(const Settings& s) {
    if (s.database_url.find("sqlite") != std::string::npos) return db::sqlite_path_of(s.database_url);
    console("ℹ️ Em PostgreSQL o backup é feito pelo próprio servidor de banco:");
    console("   pg_dump --format=custom --file=zorv_pcm-$(date +%Y%m%d-%H%M%S).dump \"$DATABASE_URL\"");
    console("   e a restauração com: pg_restore --clean --if-exists --dbname=\"$DATABASE_URL\" ARQUIVO.dump");
    return std::nullopt;
}

std::string stamped_name() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return backup_file_name(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Keeps the newest `keep` copies of the folder (their names sort by time).
void prune(const fs::path& folder, int keep) {
    std::vector<fs::path> copies;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        std::string n = e.path().filename().string();
        // Other files in the folder are left alone, unfinished copies too, since their extension
        // is ".partial".
        if (e.is_regular_file() && n.rfind(kPrefix, 0) == 0 && e.path().extension() == ".db") copies.push_back(e.path());
    }
    std::sort(copies.begin(), copies.end());
    for (size_t i = 0; keep >= 0 && copies.size() > static_cast<size_t>(keep) && i < copies.size() - keep; ++i) {
        fs::remove(copies[i], ec);
        if (!ec) console("🗑️ Backup antigo removido: " + copies[i].string());
    }
}

}  // namespace

std::string backup_file_name(int year, int month, int day, int hour, int minute, int second) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%04d%02d%02d-%02d%02d%02d.db", kPrefix, year, month, day, hour, minute, second);
    return buf;
}

int backup(const std::vector<std::string>& args) {
    Settings s = prepare_settings();
    auto source = sqlite_file(s);
    if (!source) return 2;
    fs::path dest = args.empty() ? fs::path(s.data_dir) / "backups" : fs::path(args[0]);
    // An argument names a file only when it ends in ".db" and is not an existing directory:
    // "copies/a.db" is a file, "copies" a folder.
    bool into_folder = args.empty() || fs::is_directory(dest) || dest.extension() != ".db";
    fs::path folder = into_folder ? dest : dest.parent_path();
    std::error_code ec;
    if (!folder.empty()) fs::create_directories(folder, ec);
    fs::path file = into_folder ? dest / stamped_name() : dest;
    // Two copies in one second get a suffix rather than replacing each other.
    for (int n = 2; into_folder && fs::exists(file); ++n)
        file = dest / (stamped_name().substr(0, stamped_name().size() - 3) + "-" + std::to_string(n) + ".db");
    // The partial file sits beside the final one, so the rename stays on one filesystem and the
    // final name never shows a half-written copy.
    fs::path partial = file;
    partial += ".partial";
    try {
        db::sqlite_copy(*source, partial.string());
        std::string check = db::sqlite_integrity(partial.string());
        if (check != "ok") throw db::DatabaseError("integrity_check: " + check);
        fs::rename(partial, file);
    } catch (const std::exception& e) {
        fs::remove(partial, ec);
        console(std::string("❌ Falha no backup: ") + e.what());
        return 1;
    }
    console("✅ Backup salvo em " + file.string());
    // A copy sent to an explicit file name never triggers pruning, so its neighbours stay.
    if (into_folder) prune(folder, env_int("BACKUP_KEEP", 7));
    return 0;
}

int restore(const std::vector<std::string>& args) {
    if (args.size() != 1) {
        console("❌ Uso: zorv-pcm restore ARQUIVO.db");
        return 2;
    }
    Settings s = prepare_settings();
    auto target = sqlite_file(s);
    if (!target) return 2;
    try {
        if (!fs::is_regular_file(args[0])) throw db::DatabaseError("arquivo não encontrado: " + args[0]);
        // A damaged file has to be refused before the copy, because sqlite_copy overwrites the
        // target.
        std::string check = db::sqlite_integrity(args[0]);
        if (check != "ok") throw db::DatabaseError("o arquivo não passou no integrity_check: " + check);
        db::sqlite_copy(args[0], *target);
    } catch (const std::exception& e) {
        console(std::string("❌ Falha na restauração: ") + e.what());
        return 1;
    }
    console("✅ Banco restaurado de " + args[0] + " em " + *target);
    return 0;
}

}  // namespace zorv::commands
