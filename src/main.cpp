// Process entry: settings, database, application, start-up tasks, server.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/application.hpp"
#include "app/commands/backup.hpp"
#include "app/database/process_lock.hpp"
#include "app/http/server.hpp"
#include "app/settings.hpp"
#include "app/startup.hpp"

namespace zorv {

int run() {
    // Every connection, database connection and open file takes a descriptor: use all the
    // system allows this process.
    http::raise_open_file_limit();
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Settings settings = prepare_settings();
    std::shared_ptr<db::Database> database;
    try {
        database = startup::open_database(settings);
    } catch (const std::exception& e) {
        console(std::string("❌ Falha ao iniciar: ") + e.what());
        return 1;
    }
    load_dotenv(std::filesystem::current_path().string());
    std::string cwd = std::filesystem::current_path().string();
    settings.app_version =
        read_app_version(std::filesystem::exists(std::filesystem::path(cwd) / "VERSION") ? cwd : settings.resource_dir);

    Application app(settings, database);
    http::ServerOptions options;
    options.host = settings.host;
    options.port = settings.port;
    options.io_threads = settings.io_threads;
    options.blocking_threads = settings.blocking_threads;
    options.max_body_size = settings.max_body_size;
    options.read_timeout_seconds = settings.read_timeout_seconds;
    options.idle_timeout_seconds = settings.idle_timeout_seconds;
    options.max_connections = settings.max_connections;
    // The benchmark suite reads the number of data-changing commits from this file, written at
    // SIGUSR1 and at the end.
    const char* stats_file = std::getenv("ZORV_STATS_FILE");
    auto write_stats = [&] {
        if (!stats_file || !*stats_file) return;
        if (std::FILE* f = std::fopen(stats_file, "w")) {
            std::fprintf(f, "{\"write_commits\": %llu}\n", static_cast<unsigned long long>(database->write_commits()));
            std::fclose(f);
        }
    };
    if (stats_file && *stats_file) options.on_usr1 = write_stats;
    http::Server server(app, options);
    try {
        // Several server processes may share one PostgreSQL database: their start-up tasks
        // (migrations, reconciliation, the administrator) run one process at a time.
        // Start-up tasks work across tenants: under row-level security, on the named role.
        db::ProcessLock lock(database->across_tenants(), db::kStartupLockKey);
        startup::run_all(database->across_tenants(), settings.files_root());
        startup::secure_rows(*database);
    } catch (const std::exception& e) {
        console(std::string("❌ Falha ao iniciar: ") + e.what());
        return 1;
    }
    try {
        server.run([&] { console("✅ Servidor ouvindo em http://" + settings.host + ":" + std::to_string(server.port())); });
    } catch (const std::exception& e) {
        console(std::string("❌ Falha ao iniciar o servidor: ") + e.what());
        return 1;
    }
    console("🛑 Encerrando ZORV-PCM...");
    write_stats();
    curl_global_cleanup();
    return 0;
}

}  // namespace zorv

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return zorv::run();
    std::string command = args.front();
    args.erase(args.begin());
    if (command == "backup") return zorv::commands::backup(args);
    if (command == "restore") return zorv::commands::restore(args);
    std::fprintf(stderr, "uso: zorv-pcm [backup [DESTINO] | restore ARQUIVO.db]\n");
    return 2;
}
