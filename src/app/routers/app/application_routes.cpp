/*
 * Answers the site-wide routes: the redirect to the login, health and version, the offline page,
 * the static files and, through add_api_document_routes, the API document. They all hang on one
 * router that application_routes() builds and returns. The longest path is static_file: it turns
 * the address into a file inside the static folder, picks a precompressed copy if the client takes
 * one, sets the caching headers and then sends either 304 or the whole content. The copy must be
 * chosen before the ETag is finished, since the tag names the coding.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/application.hpp"
#include "app/context.hpp"
#include "app/http/compression.hpp"
#include "app/routers/routers.hpp"
#include "app/utils/text.hpp"

namespace zorv::routers {

namespace fs = std::filesystem;

namespace {

// The extension is compared in lower case, so "LOGO.PNG" is image/png. An unlisted one falls back
// to application/octet-stream.
std::string media_type(const fs::path& p) {
    static const std::vector<std::pair<std::string, std::string>> types{
        {".css", "text/css; charset=utf-8"},        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".json", "application/json"},
        {".webmanifest", "application/manifest+json"}, {".html", "text/html; charset=utf-8"},
        {".svg", "image/svg+xml"},                  {".png", "image/png"},
        {".jpg", "image/jpeg"},                     {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},                      {".ico", "image/x-icon"},
        {".webp", "image/webp"},                    {".woff", "font/woff"},
        {".woff2", "font/woff2"},                   {".ttf", "font/ttf"},
        {".map", "application/json"},               {".txt", "text/plain; charset=utf-8"},
        {".pdf", "application/pdf"},
    };
    std::string ext = text::ascii_lower(p.extension().string());
    for (const auto& [e, t] : types)
        if (e == ext) return t;
    return "application/octet-stream";
}

// A plain file server over the static folder: no listings, nothing outside it.
http::Response static_file(Context& c) {
    std::string rel = c.path("path");
    for (const auto& part : text::split(rel, '/'))
        if (part == ".." || part == "." ) throw http::HttpError(404, "Not Found");
    if (rel.find('\0') != std::string::npos || rel.find('\\') != std::string::npos) throw http::HttpError(404, "Not Found");
    fs::path root = fs::weakly_canonical(fs::path(c.app.settings().resource_dir) / "static");
    std::error_code ec;
    // Symbolic links are resolved here, so the check below sees where the file really lies.
    fs::path file = fs::weakly_canonical(root / rel, ec);
    if (ec) throw http::HttpError(404, "Not Found");
    // Compares the paths part by part: with root "/r/static", the file "/r/static2/a.css" differs
    // at "static" and gives 404, although its text begins with the root's.
    auto [a, b] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    if (a != root.end() || !fs::is_regular_file(file, ec)) throw http::HttpError(404, "Not Found");

    auto mtime = fs::last_write_time(file, ec);
    auto size = fs::file_size(file, ec);
    long long secs = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::file_clock::to_sys(mtime).time_since_epoch()).count();
    // The closing quote is added after the coding, so a file of 512 bytes may give
    // "1700000000-512" plain and "1700000000-512-br" for brotli. Both numbers come from the
    // uncompressed file.
    std::string etag = "\"" + std::to_string(secs) + "-" + std::to_string(size);
    http::Response r;
    // Must run before file is switched to the packed copy, whose ".br" or ".gz" would map to
    // application/octet-stream.
    r.headers.set("Content-Type", media_type(file));
    // The precompressed copy the client takes (brotli first), unless it is older than the file.
    http::add_vary(r, "Accept-Encoding");
    std::string accept = c.req.headers.get("Accept-Encoding");
    for (const auto& [coding, suffix] : {std::pair{"br", ".br"}, std::pair{"gzip", ".gz"}}) {
        if (!http::accepts_coding(accept, coding)) continue;
        fs::path packed = file;
        packed += suffix;
        std::error_code pec;
        if (!fs::is_regular_file(packed, pec) || fs::last_write_time(packed, pec) < mtime || pec) continue;
        r.headers.set("Content-Encoding", coding);
        etag += std::string("-") + coding;
        file = packed;
        break;
    }
    etag += "\"";
    r.headers.set("ETag", etag);
    // Addresses from static_url carry the file's version, so they may be kept long.
    r.headers.set("Cache-Control", c.query("v") ? "public, max-age=31536000, immutable" : "no-cache");
    // By default a service worker controls only addresses below its own folder; the header lets
    // this one cover the whole site. no-cache replaces the long lifetime even when the address has
    // a version, so a new worker is noticed.
    if (rel == "sw.js") {
        r.headers.set("Service-Worker-Allowed", "/");
        r.headers.set("Cache-Control", "no-cache");
    }
    // A match answers without reading the content; ETag and Cache-Control are already set and go
    // out with the 304.
    if (c.req.headers.get("If-None-Match") == etag) {
        r.status = 304;
        return r;
    }
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    r.body = ss.str();
    return r;
}

Json version_schema() {
    return {{"type", "object"}, {"properties", {{"version", {{"type", "string"}}}}}, {"required", {"version"}}};
}

}  // namespace

http::Router application_routes() {
    http::Router r;
    r.get("/", http::Access::Public, [](Context&) { return http::Response::redirect(302, "/admin/login"); });
    r.get("/health", http::Access::Public, [](Context& c) {
        Json body = Json::object();
        body["status"] = "healthy";
        body["message"] = "ZORV-PCM está funcionando corretamente";
        body["version"] = c.app.settings().app_version;
        return c.json(body);
    });
    r.get("/api/version", http::Access::Public, [](Context& c) { return c.json(Json{{"version", c.app.settings().app_version}}); },
          {.summary = "Versão do sistema", .answer = version_schema});
    r.get("/favicon.ico", http::Access::Public, [](Context&) { return http::Response::redirect(307, "/static/img/favicon.svg"); });
    r.get("/offline", http::Access::Public, [](Context& c) { return c.page("offline.html", Json::object()); });
    r.get("/static/{path:path}", http::Access::Public, static_file);
    add_api_document_routes(r);
    return r;
}

}  // namespace zorv::routers
