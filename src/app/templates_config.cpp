/*
 * Renders mustache templates from the resource folder and builds addresses for static files.
 * render loads the named template through a cache checked against the file's modification time,
 * turns the JSON context into mustache data, adds the static_url and partial lambdas and every
 * template file as a partial, then renders. Partials go through the same loader, so they share its
 * name check and cache. Concurrent calls share only Impl, while the data belongs to each call.
 */
#include "app/templates_config.hpp"

#include <kainjow/mustache.hpp>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "app/utils/text.hpp"

namespace zorv {

namespace fs = std::filesystem;
using kainjow::mustache::data;
using kainjow::mustache::mustache;

struct Templates::Impl {
    struct Cached {
        fs::file_time_type mtime;
        std::string text;
    };
    // Guards cache alone. files is filled under call_once and only read afterwards, so it needs no
    // lock.
    mutable std::mutex mu;
    mutable std::unordered_map<std::string, Cached> cache;
    // Names of the template files offered as partials, listed once.
    mutable std::once_flag listed;
    mutable std::vector<std::string> files;
};

Templates::Templates(std::string resource_dir) : dir_(std::move(resource_dir)), impl_(std::make_unique<Impl>()) {}
Templates::~Templates() = default;

namespace {

// Refuses an empty name, a leading '/', and any ".." or empty part, so a name cannot climb out of
// templates/: "partials/head.html" passes, "../VERSION" does not.
bool safe_relative(const std::string& name) {
    if (name.empty() || name[0] == '/') return false;
    for (auto& part : text::split(name, '/'))
        if (part == ".." || part.empty()) return false;
    return true;
}

// Converts recursively. Objects become nested data and arrays become lists, whose section repeats
// for each element and is skipped when empty.
data to_data(const Json& j) {
    switch (j.type()) {
        case Json::value_t::object: {
            data d{data::type::object};
            for (auto it = j.begin(); it != j.end(); ++it) d.set(it.key(), to_data(it.value()));
            return d;
        }
        case Json::value_t::array: {
            data d{data::type::list};
            for (const auto& e : j) d.push_back(to_data(e));
            return d;
        }
        case Json::value_t::boolean: return data{j.get<bool>() ? data::type::bool_true : data::type::bool_false};
        // Null becomes false, so a section on it is skipped and its inverted section is shown.
        case Json::value_t::null: return data{data::type::bool_false};
        case Json::value_t::string: return data{j.get<std::string>()};
        case Json::value_t::number_float: return data{format_number(j.get<double>())};
        // Reached by integers, which go in as their JSON text: 42 becomes "42".
        default: return data{dump_json(j)};
    }
}

}  // namespace

std::string Templates::static_url(const std::string& path) const {
    std::string rel = path;
    while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
    try {
        fs::path p = fs::path(dir_) / "static" / rel;
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) {
            auto ft = fs::last_write_time(p, ec);
            if (!ec) {
                auto sys = std::chrono::file_clock::to_sys(ft);
                // The file's time in whole seconds makes the version, so an edited file gets a new
                // address and browsers do not keep using the cached copy.
                long long secs = std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
                return "/static/" + path + "?v=" + std::to_string(secs);
            }
        }
    } catch (...) {
    }
    return "/static/" + path;
}

std::string Templates::render(const std::string& name, const Json& context) const {
    auto load = [this](const std::string& n) -> std::string {
        if (!safe_relative(n)) throw std::runtime_error("TemplateNotFound: " + n);
        fs::path p = fs::path(dir_) / "templates" / n;
        std::error_code ec;
        // Read before the text: if the file changes in between, the newer text is stored under the
        // older time, and the next load sees a difference and reads again.
        auto mtime = fs::last_write_time(p, ec);
        if (ec) throw std::runtime_error("TemplateNotFound: " + n);
        {
            std::lock_guard g(impl_->mu);
            auto it = impl_->cache.find(n);
            if (it != impl_->cache.end() && it->second.mtime == mtime) return it->second.text;
        }
        // The lock is not held while reading, so two threads may read the same file at once; the
        // later one simply replaces the entry.
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string t = ss.str();
        std::lock_guard g(impl_->mu);
        impl_->cache[n] = {mtime, t};
        return t;
    };

    std::string source = load(name);
    mustache tmpl{source};
    if (!tmpl.is_valid()) throw std::runtime_error("TemplateSyntaxError: " + name + ": " + tmpl.error_message());

    // A context that is not an object counts as empty, because the names set below need an object
    // to go into.
    data ctx = to_data(context.is_object() ? context : Json::object());
    // The section's text is rendered first, so a path may itself contain tags, and then trimmed
    // before it is made into an address.
    ctx.set("static_url", kainjow::mustache::lambda2{[this](const std::string& s, const kainjow::mustache::renderer& r) {
                return static_url(text::trim(r(s, false)));
            }});
    // Partials are looked up in the data by name: offer every template file (their
    // contents are read only when used, and re-read when they change).
    std::call_once(impl_->listed, [this] {
        std::error_code ec;
        fs::path root = fs::path(dir_) / "templates";
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_regular_file()) impl_->files.push_back(fs::relative(it->path(), root).generic_string());
    });
    for (const auto& rel : impl_->files) ctx.set(rel, kainjow::mustache::partial{[load, rel]() { return load(rel); }});
    // {{#partial}}partials/x.html label="Salvar" icon="check2-circle"{{/partial}}: a partial
    // given values of its own, rendered with the page's data plus those values (which its
    // tags escape as any other). A plain {{> partials/x.html}} takes the current data only.
    ctx.set("partial", kainjow::mustache::lambda2{[&ctx, load](const std::string& call, const kainjow::mustache::renderer&) {
                static const std::regex kValue(R"re(([A-Za-z_][A-Za-z0-9_]*)="([^"]*)")re");
                std::string usage = text::trim(call);
                std::string name = usage.substr(0, usage.find_first_of(" \t\n"));
                data values = ctx;
                std::string rest = usage.substr(name.size());
                for (std::sregex_iterator it(rest.begin(), rest.end(), kValue), end; it != end; ++it)
                    values.set((*it)[1].str(), data{(*it)[2].str()});
                mustache sub{load(name)};
                std::string out = sub.is_valid() ? sub.render(values) : std::string();
                if (!sub.is_valid()) throw std::runtime_error("TemplateSyntaxError: " + name + ": " + sub.error_message());
                return out;
            }});
    std::string out = tmpl.render(ctx);
    // Checked again because rendering can fail where parsing did not, as when a partial, parsed
    // only on use, is malformed.
    if (!tmpl.is_valid()) throw std::runtime_error("TemplateSyntaxError: " + name + ": " + tmpl.error_message());
    return out;
}

}  // namespace zorv
