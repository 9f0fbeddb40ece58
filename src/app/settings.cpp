/*
 * Gathers the program's configuration from environment variables, a .env file and the machine
 * itself into one Settings value. load_dotenv fills the environment and prepare_settings reads it
 * without calling load_dotenv, so the file must be loaded first for its values to count.
 * prepare_settings also acts on the system: it creates the data directories, may set DATABASE_URL
 * and prints to the console. Because setenv is not safe beside threads that read the environment,
 * both belong to the start, before other threads run.
 */
#include "app/settings.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/utils/text.hpp"

namespace zorv {

namespace fs = std::filesystem;

// Keeps an unset variable apart from one set to an empty text, which env with its default fallback
// does not.
std::optional<std::string> env_opt(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// The fallback is for an unset variable; one that is set but empty gives an empty text.
std::string env(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : fallback;
}

int env_int(const char* name, int fallback) {
    const char* v = std::getenv(name);
    if (!v) return fallback;
    // Text that is not a whole number falls back silently: PORT=abc gives 8000.
    auto i = text::to_int(v);
    return i ? static_cast<int>(*i) : fallback;
}

void console(const std::string& line) {
    static std::mutex mu;
    // Held over the text, the line end and the flush, so lines from different threads do not mix.
    std::lock_guard g(mu);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string read_app_version(const std::string& working_dir) {
    // The variable wins over the VERSION file; a missing, empty or unreadable file ends in
    // "1.0.0".
    if (auto v = env_opt("APP_VERSION"); v && !v->empty()) return *v;
    try {
        fs::path p = fs::path(working_dir) / "VERSION";
        if (fs::exists(p)) {
            std::ifstream in(p, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            std::string v = text::trim(ss.str());
            return v.empty() ? "1.0.0" : v;
        }
    } catch (...) {
    }
    return "1.0.0";
}

std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text_in) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& line : text::split(std::string(text_in), '\n')) {
        std::string t = text::trim(line);
        if (t.empty() || t[0] == '#') continue;
        if (t.rfind("export ", 0) == 0) t = text::trim(t.substr(7));
        // Split at the first "=", so a value may hold more of them: A=b=c gives "b=c" for A.
        size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        std::string key = text::trim(t.substr(0, eq));
        std::string value = text::trim(t.substr(eq + 1));
        // A matching pair of quotes is removed and the inside kept whole, "a # b" included.
        // Without quotes, a comment starts at a space followed by "#": a # b gives "a", while a#b
        // stays as it is.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        else {
            size_t hash = value.find(" #");
            if (hash != std::string::npos) value = text::trim(value.substr(0, hash));
        }
        // setenv refuses names with "=" and cuts values at NUL: such lines are not settings.
        if (key.empty() || key.find('\0') != std::string::npos || value.find('\0') != std::string::npos) continue;
        out.emplace_back(std::move(key), std::move(value));
    }
    return out;
}

// Climbs from dir towards the root and stops at the first .env found; files further up are not
// merged in. Answers its path, or an empty text when there is none.
std::string load_dotenv(const std::string& dir) {
    fs::path p = fs::absolute(dir);
    while (true) {
        fs::path candidate = p / ".env";
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) {
            std::ifstream in(candidate, std::ios::binary);
            std::stringstream ss;
            ss << in.rdbuf();
            // The final 0 keeps variables that are already set, so the real environment wins over
            // the file, and the first of two equal names wins within it.
            for (const auto& [key, value] : parse_dotenv(ss.str())) setenv(key.c_str(), value.c_str(), 0);
            return candidate.string();
        }
        // The root is its own parent, which is what ends the climb.
        if (!p.has_parent_path() || p.parent_path() == p) break;
        p = p.parent_path();
    }
    return {};
}

std::string find_resource_dir(const std::string& working_dir) {
    // Tried in order: the variable, a templates directory in the working directory, the installed
    // layout, and last the working directory unchecked.
    if (auto r = env_opt("ZORV_RESOURCE_DIR"); r && !r->empty()) return fs::absolute(*r).string();
    std::error_code ec;
    if (fs::is_directory(fs::path(working_dir) / "templates", ec)) return working_dir;
    // An installed layout: <prefix>/bin/zorv-pcm beside <prefix>/share/zorv-pcm.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // Two steps up from the program: /opt/pcm/bin/zorv-pcm leads to /opt/pcm/share/zorv-pcm.
        fs::path shared = exe.parent_path().parent_path() / "share" / "zorv-pcm";
        if (fs::is_directory(shared / "templates", ec)) return shared.string();
    }
    return working_dir;
}

// The directory that holds data_dir: /srv/pcm/data gives /srv/pcm.
std::string Settings::files_root() const { return fs::path(data_dir).parent_path().string(); }

Settings prepare_settings() {
    Settings s;
    s.port = env_int("PORT", 8000);
    std::string cwd = fs::current_path().string();
    s.resource_dir = find_resource_dir(cwd);
    // Packaged installations (ZORV_PACKAGED set) keep data under the user's APPDATA.
    bool packaged = !env("ZORV_PACKAGED").empty();
    if (packaged && !env("APPDATA").empty()) {
        s.data_dir = (fs::path(env("APPDATA")) / "ZORV-PCM").string();
    } else {
        s.data_dir = (fs::path(cwd) / "data").string();
    }
    for (const fs::path& p : {fs::path(s.data_dir), fs::path(s.data_dir) / "logs", fs::path(s.data_dir) / "backups",
                              fs::path(s.data_dir) / "reports"}) {
        std::error_code ec;
        fs::create_directories(p, ec);
        // A directory that cannot be created is reported and the start goes on.
        if (ec) console("⚠️ Erro ao criar diretório " + p.string() + ": " + ec.message());
    }
    if (env("DATABASE_URL").empty()) {
        std::string url = "sqlite:///" + (fs::path(s.data_dir) / "zorv_pcm.db").string();
        // Written back to the environment, so code that reads DATABASE_URL later sees the same
        // database as Settings.
        setenv("DATABASE_URL", url.c_str(), 1);
    }
    s.database_url = env("DATABASE_URL");
    console("📂 Diretório de Dados: " + s.data_dir);
    console("🗄️ Database: " + db::mask_url_password(s.database_url));

    s.database_rls = env("DATABASE_RLS");
    s.database_admin_url = env("DATABASE_ADMIN_URL");
    s.pool.size = env_int("DB_POOL_SIZE", 10);
    s.pool.max_overflow = env_int("DB_POOL_MAX_OVERFLOW", 20);
    s.pool.recycle_seconds = env_int("DB_POOL_RECYCLE", 300);
    s.pool.timeout_seconds = env_int("DB_POOL_TIMEOUT", 30);

    int cores = static_cast<int>(std::thread::hardware_concurrency());
    // hardware_concurrency may answer 0 when the count is unknown.
    if (cores <= 0) cores = 2;
    // Requests run on the io threads. On SQLite their work is in this process, so one
    // thread per core; on PostgreSQL they wait on the server's answers, so twice as many.
    const bool sqlite = s.database_url.find("sqlite") != std::string::npos;
    // With 8 cores this gives 8 threads on SQLite and 16 otherwise; with 2 cores both come to the
    // minimum of 4. IO_THREADS replaces the result without that minimum.
    s.io_threads = env_int("IO_THREADS", std::max(4, sqlite ? cores : cores * 2));
    s.blocking_threads = env_int("BLOCKING_THREADS", std::max(4, cores));
    long long body = env_int("MAX_BODY_SIZE", 64 * 1024 * 1024);
    // Zero or a negative size returns to 64 MiB and does not mean unlimited.
    s.max_body_size = body > 0 ? static_cast<size_t>(body) : 64u * 1024 * 1024;
    s.read_timeout_seconds = env_int("READ_TIMEOUT_SECONDS", 30);
    s.idle_timeout_seconds = env_int("IDLE_TIMEOUT_SECONDS", 75);
    s.max_connections = std::max(0, env_int("MAX_CONNECTIONS", 0));
    for (auto& o : text::split(env("CORS_ALLOWED_ORIGINS"), ',')) {
        std::string t = text::trim(o);
        if (!t.empty()) s.cors_origins.push_back(t);
    }
    // Trailing slashes are cut so that a path starting with "/" can be appended without doubling
    // it. A value that is empty or made of slashes gives the default.
    auto base = [](const char* name, const char* d) {
        std::string v = env(name, d);
        while (!v.empty() && v.back() == '/') v.pop_back();
        return v.empty() ? std::string(d) : v;
    };
    s.cnpj_api_base_url = base("CNPJ_API_BASE_URL", "https://brasilapi.com.br");
    s.openai_base_url = base("OPENAI_BASE_URL", "https://api.openai.com");
    s.web_search_base_url = base("WEB_SEARCH_BASE_URL", "https://api.duckduckgo.com");
    std::string private_fetch = text::ascii_lower(text::trim(env("ASSISTANT_ALLOW_PRIVATE_FETCH")));
    // Off unless one of these four words is given, in any letter case; an unset variable or
    // another word leaves it off.
    s.assistant.allow_private_fetch = private_fetch == "1" || private_fetch == "true" || private_fetch == "yes" || private_fetch == "on";
    return s;
}

}  // namespace zorv
