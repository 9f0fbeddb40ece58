#pragma once
// Routers are groups of routes with paths relative to their mount prefixes. The mount
// table flattens into one ordered list; the first full match wins.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/http/message.hpp"
#include "app/utils/json.hpp"

namespace zorv {
class Context;
}

namespace zorv::http {

using Handler = std::function<Response(Context&)>;

// Who may call a route. The application checks it before the handler runs, so a handler
// starts with its caller known; every registration states one (there is no default).
enum class Access {
    Public,        // anyone
    Page,          // a logged-in user; anonymous requests are redirected to "/admin/login"
    User,          // a logged-in user; else 401 "Token ausente"
    Tenant,        // a request tenant (Context::tenant()); else 401 "Token ausente"
    Admin,         // an administrator; else 403 "Acesso restrito ao perfil Admin"
    AdminPage,     // an administrator's page: anonymous -> "/admin/login", other users 403
    PageOrTenant,  // one path, two answers: Accept text/html is a Page, anything else Tenant
    PageOrPublic,  // Accept text/html is a Page; anything else reaches the handler
};

const char* access_name(Access a);

// A query parameter as the API document shows it.
struct QueryParam {
    std::string name;
    std::string type = "string";  // "string", "integer", "number" or "boolean"
    Json default_value = nullptr;  // null: none
    std::string description = "";
};

// A JSON schema, made when the API document is written.
using SchemaFn = Json (*)();

// The `.body` of a write that reads no body: the document shows none, and the API document's
// test knows the route was not forgotten.
Json no_body();

struct RouteOptions {
    // What the route does, in one line of the API document (/api/openapi.json); every
    // /api route has one.
    const char* summary = "";
    SchemaFn body = nullptr;         // the JSON request body it reads (no_body: none)
    SchemaFn form = nullptr;         // the multipart/form-data body it reads (files: binary strings)
    std::vector<QueryParam> query = {};  // the query parameters it reads
    SchemaFn answer = nullptr;       // its 200 answer
    bool blocking = false;  // waits on another host or burns CPU: runs on the blocking pool
    // Works on accounts across tenants before or without a request tenant (login, the
    // session's own user, registration): under row-level security its unit of work uses
    // the cross-tenant pool. Administrators' routes (Admin, AdminPage) always do.
    bool across_tenants = false;
};

class Router {
public:
    struct Entry {
        std::string method;
        std::string path;  // template: "/users/{user_id}", "/files/{path:path}"
        Access access;
        Handler handler;
        RouteOptions options;
    };

    Router& get(std::string path, Access a, Handler h, RouteOptions o = {}) { return add("GET", std::move(path), a, std::move(h), std::move(o)); }
    Router& post(std::string path, Access a, Handler h, RouteOptions o = {}) { return add("POST", std::move(path), a, std::move(h), std::move(o)); }
    Router& put(std::string path, Access a, Handler h, RouteOptions o = {}) { return add("PUT", std::move(path), a, std::move(h), std::move(o)); }
    Router& patch(std::string path, Access a, Handler h, RouteOptions o = {}) { return add("PATCH", std::move(path), a, std::move(h), std::move(o)); }
    Router& del(std::string path, Access a, Handler h, RouteOptions o = {}) { return add("DELETE", std::move(path), a, std::move(h), std::move(o)); }
    Router& add(std::string method, std::string path, Access a, Handler h, RouteOptions o = {});

    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_;
};

struct PathParam {
    std::string name;
    std::string value;
};

struct Match {
    Access access = Access::Public;
    const Handler* handler = nullptr;
    const RouteOptions* options = nullptr;
    std::vector<PathParam> params;
    std::string route_path;  // the full template that matched
};

enum class MatchKind { Full, MethodMismatch, None };

class RouteTable {
public:
    void mount(const Router& router, const std::string& prefix);
    void add(std::string method, std::string path, Access a, Handler h, RouteOptions o = {});

    // Full match, or MethodMismatch when the path exists for other methods only.
    MatchKind match(const std::string& method, const std::string& path, Match& out) const;
    // The other slash form of a path that some route matches, for the 307 redirect.
    std::optional<std::string> slash_redirect(const std::string& path) const;

    struct Listed {
        std::string method;
        std::string path;
        Access access;
        const RouteOptions* options;
    };
    // Every route in match order.
    std::vector<Listed> list() const;

private:
    struct Segment {
        std::string literal;
        std::string param;  // non-empty for "{name}"
        bool rest = false;  // "{name:path}" takes the remainder
    };
    struct Compiled {
        std::string method;
        std::string path;
        std::vector<Segment> segments;
        Access access;
        std::shared_ptr<Handler> handler;
        std::shared_ptr<RouteOptions> options;
    };
    static std::vector<Segment> compile(const std::string& path);
    static bool matches(const Compiled& r, const std::vector<std::string_view>& parts, std::vector<PathParam>* params);
    bool any_match(const std::string& path) const;

    std::vector<Compiled> routes_;
};

std::vector<std::string_view> split_path(std::string_view path);

}  // namespace zorv::http
