#pragma once
// Process settings. Those read at start come from the environment; settings read later
// (mail, password switches, start-up administrator...) are read with env() when used, so
// a .env file loaded after start can supply them.
#include <optional>
#include <string_view>
#include <utility>
#include <string>
#include <vector>

#include "app/database/database.hpp"
#include "app/services/http_client.hpp"

namespace zorv {

std::string env(const char* name, const std::string& fallback = "");
std::optional<std::string> env_opt(const char* name);
int env_int(const char* name, int fallback);

struct Settings {
    int port = 8000;
    std::string host = "0.0.0.0";
    std::string data_dir;      // absolute
    std::string resource_dir;  // templates/ and static/ live here
    std::string database_url;
    db::PoolSettings pool;
    // DATABASE_RLS=on (PostgreSQL only): the database keeps each request to its tenant's rows.
    // DATABASE_URL is then a role the policies hold, and DATABASE_ADMIN_URL the named role of
    // the work that spans tenants (start-up, logins, administrators, shared numbering).
    std::string database_rls;  // as given; read by startup::open_database
    std::string database_admin_url;
    int io_threads = 4;
    int blocking_threads = 8;
    size_t max_body_size = 64u * 1024 * 1024;
    int read_timeout_seconds = 30;
    int idle_timeout_seconds = 75;
    int max_connections = 0;  // 0: derived from the open-file limit
    // How long a keyed write waits for a running duplicate's answer before answering 409.
    int idempotency_wait_ms = 5000;
    std::vector<std::string> cors_origins;
    std::string app_version = "1.0.0";
    std::string cnpj_api_base_url = "https://brasilapi.com.br";
    std::string openai_base_url = "https://api.openai.com";
    std::string web_search_base_url = "https://api.duckduckgo.com";

    // The maintenance assistant's outside calls.
    struct Assistant {
        // Page reads may reach loopback and private addresses (ASSISTANT_ALLOW_PRIVATE_FETCH);
        // off, they reach only public ones.
        bool allow_private_fetch = false;
        // Time-outs: connecting, each wait, the whole call; and the size accepted.
        http_client::Limits search{8, 8, 12, 1u * 1024 * 1024};
        http_client::Limits page{6, 6, 10, 1u * 1024 * 1024};
        http_client::Limits model{30, 30, 60, 2u * 1024 * 1024};
    } assistant;

    // Uploaded files go under data/ of the installation's working directory (see
    // services/stored_files.hpp): the data folder's parent.
    std::string files_root() const;
};

// Where templates/ and static/ are: ZORV_RESOURCE_DIR when set, else the working directory when
// it holds templates/, else the installed layout beside the binary (<prefix>/share/zorv-pcm).
std::string find_resource_dir(const std::string& working_dir);

// Reads the application version: APP_VERSION, else the VERSION file, else "1.0.0".
std::string read_app_version(const std::string& working_dir);

// Loads the first .env found in `dir` or its parents; never replaces a set variable.
// Answers the file loaded, or empty.
std::string load_dotenv(const std::string& dir);
// The settings of one .env text, in order: "KEY=value" lines, "export " allowed, '#' comments,
// quotes around a value removed, " #" ending an unquoted value.
std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text);

// The start-up steps before the database: data directory and its folders, the
// DATABASE_URL default, the two console lines. Fills the settings.
Settings prepare_settings();

// Writes one console line and flushes it (log collectors read through a pipe).
void console(const std::string& line);

}  // namespace zorv
