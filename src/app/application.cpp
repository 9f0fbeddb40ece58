/*
 * Serves a request through nested layers, each calling the next: catcher, failure_log, cors,
 * idempotency, tenant_resolution, request_audit, security_headers and route. The answer travels
 * back through the same layers in reverse, and handle compresses it last. The layers share one
 * mutable request, so the tenant and login user stored by tenant_resolution are there for the
 * audit row and the handler. A thrown failure skips the remaining steps of the layers it passes,
 * which makes their order matter. The route table is filled once, in the constructor.
 */
#include "app/application.hpp"

#include <cxxabi.h>

#include <typeinfo>

#include "app/context.hpp"
#include "app/http/compression.hpp"
#include "app/http/errors.hpp"
#include "app/http/header_values.hpp"
#include "app/models/admin.hpp"
#include "app/models/idempotency.hpp"
#include "app/routers/routers.hpp"
#include "app/services/audit.hpp"
#include "app/services/idempotency.hpp"
#include "app/services/page_context.hpp"
#include "app/utils/tenancy.hpp"
#include "app/utils/text.hpp"

namespace zorv {

namespace {

// Both hosts enter the script, style, font and connect rules of the policy below, so a host added
// here is opened for all four.
const char* const kCdn1 = "https://cdn.jsdelivr.net";
const char* const kCdn2 = "https://cdnjs.cloudflare.com";

// Built on the first call and then shared by reference; initialisation of a function-local static
// is thread-safe, so concurrent requests need no lock.
const std::string& content_security_policy() {
    static const std::string csp = [] {
        std::string cdns = std::string(kCdn1) + " " + kCdn2;
        return "default-src 'self'; script-src 'self' 'unsafe-inline' " + cdns + "; style-src 'self' 'unsafe-inline' " +
               cdns + "; img-src 'self' data: https:; font-src 'self' " + cdns + "; connect-src 'self' " + cdns +
               "; frame-ancestors 'none'; base-uri 'self'; form-action 'self'";
    }();
    return csp;
}

// The trailing slash is part of the test: "/api/hr" counts, "/api" and "/apis" do not. The result
// picks JSON or HTML for error answers and decides whether a request gets an audit row.
bool is_api(const http::Request& req) { return req.path.rfind("/api/", 0) == 0; }

// Takes a reference to the base class, yet typeid yields the thrown class because std::exception
// is polymorphic. The demangled name is allocated with malloc and must go back through free; if
// demangling fails, the mangled name is returned.
std::string type_name(const std::exception& e) {
    int status = 0;
    const char* mangled = typeid(e).name();
    char* d = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string out = (status == 0 && d) ? d : mangled;
    std::free(d);
    return out;
}

// The module of a request path: first segment after "/api/" ("api" when empty), or
// the first segment of any other path ("root" when empty).
std::string module_from_path(const std::string& path) {
    try {
        if (path.rfind("/api/", 0) == 0) {
            auto parts = text::split(path.substr(5), '/');
            return parts.empty() || parts[0].empty() ? "api" : parts[0];
        }
        // The size check turns "/" and an empty path into an empty string, which ends as "root";
        // "/hr/employees" gives "hr".
        auto parts = text::split(path.size() > 1 ? path.substr(1) : "", '/');
        return parts.empty() || parts[0].empty() ? "root" : parts[0];
    } catch (...) {
        return "unknown";
    }
}

}  // namespace

std::string extract_module_from_path(const std::string& path) { return module_from_path(path); }

// Members initialise in the order the class declares them, and two depend on that: templates_
// reads settings_, not the moved-from parameter, and request_audit_rows_ dereferences database_,
// which must therefore not be null.
Application::Application(Settings settings, std::shared_ptr<db::Database> database)
    : settings_(std::move(settings)),
      database_(std::move(database)),
      templates_(std::make_unique<Templates>(settings_.resource_dir)),
      request_audit_rows_(database_->across_tenants(), models::audit_logs, db::GroupInsert::Commit::NoFlushWait) {
    build_routes();
}

// Members are destroyed in reverse order, so request_audit_rows_ goes before database_ gives up
// its share of the database.
Application::~Application() = default;

void Application::build_routes() {
    // The mount table: first match wins, in this order.
    auto dashboard = routers::dashboard();
    auto admin = routers::admin();
    auto maintenance = routers::maintenance();
    auto warehouse = routers::warehouse();
    auto tool_crib_api = routers::tool_crib_api();
    auto tool_crib_pages = routers::tool_crib_pages();
    auto reports = routers::reports();
    auto hr = routers::hr();
    auto construction = routers::construction();
    auto sync = routers::sync();
    // One router may be mounted under several prefixes: maintenance answers under
    // "/api/maintenance", "/maintenance" and "/equipment". A router mounted with an empty prefix
    // must spell out full paths in its own routes.
    routes_.mount(dashboard, "");
    routes_.mount(dashboard, "/api/dashboard");
    routes_.mount(admin, "/api/admin");
    routes_.mount(maintenance, "/api/maintenance");
    routes_.mount(warehouse, "/api/warehouse");
    routes_.mount(tool_crib_api, "/api/tool-crib");
    routes_.mount(reports, "/api/reports");
    routes_.mount(hr, "");
    routes_.mount(construction, "");
    routes_.mount(sync, "/api/sync");
    routes_.mount(maintenance, "/maintenance");
    routes_.mount(maintenance, "/equipment");
    routes_.mount(warehouse, "/warehouse");
    routes_.mount(tool_crib_pages, "");
    routes_.mount(warehouse, "/inventory");
    routes_.mount(reports, "/reports");
    routes_.mount(admin, "/admin");
    // Mounted last, so any earlier route that matches the same path wins over these.
    routes_.mount(routers::application_routes(), "");
}

bool Application::is_blocking(const http::Request& req) const {
    http::Match m;
    // Makes the same lookup as route. Paths that end in a redirect, a 404 or a 405 run no handler
    // and so count as not blocking, as do routes without options.
    if (routes_.match(req.method, req.path, m) != http::MatchKind::Full) return false;
    return m.options && m.options->blocking;
}

http::Response Application::render_page(int status, const std::string& name, Json context) const {
    // A version already in the context wins. The context is a copy, so the added key does not
    // reach the caller's object.
    if (!context.contains("app_version")) context["app_version"] = settings_.app_version;
    return http::Response::html(status, templates_->render(name, context));
}

// Every answer leaves through here: JSON and HTML ones are compressed for clients that take it.
http::Response Application::handle(http::Request req) const {
    // Compression comes after the catcher, so 500 answers pass through it too.
    http::Response res = catcher(req);
    http::compress_answer(req, res);
    return res;
}

// 1. Failure catcher: any failure left becomes the 500 answer, without the
// security or CORS headers.
http::Response Application::catcher(http::Request& req) const {
    try {
        return failure_log(req);
    } catch (const std::exception& e) {
        console("\n===== ERRO 500 DETALHES =====\n" + type_name(e) + ": " + e.what());
        if (is_api(req)) {
            Json body = Json::object();
            body["error_code"] = 500;
            body["error_message"] = "Erro interno do servidor";
            body["detail"] = e.what();
            return http::Response::json(500, dump_json(body));
        }
        // Rendering can fail as well, perhaps for the same reason as the request did, so the last
        // resort is plain text that needs no template.
        try {
            Json ctx = Json::object();
            ctx["error_code"] = 500;
            ctx["error_message"] = "Erro interno do servidor";
            return render_page(500, "error.html", ctx);
        } catch (...) {
            return http::Response::text(500, "Erro interno do servidor", "text/plain; charset=utf-8");
        }
    } catch (...) {
        // Reached by thrown values outside std::exception. failure_log does not catch those, so
        // they leave no error_logs row, and the answer is JSON even for a page.
        console("\n===== ERRO 500 DETALHES =====\nunknown failure");
        return http::Response::json(500, R"({"error_code":500,"error_message":"Erro interno do servidor","detail":"unknown"})");
    }
}

// 2. Failure log: one error_logs row per unhandled failure, then the failure goes on.
http::Response Application::failure_log(http::Request& req) const {
    try {
        return cors(req);
    } catch (const http::HttpError&) {
        throw;  // a refusal; server-side ones were logged where they were answered (route)
    } catch (const std::exception& e) {
        log_failure(req, e);
        // A bare throw passes on the same object, so the catcher still sees the original type and
        // message.
        throw;
    }
}

// Called from failure_log for unhandled failures and from route for HttpErrors of 500 and above. A
// failed write is printed and swallowed, so it does not replace the failure being reported.
void Application::log_failure(const http::Request& req, const std::exception& e) const {
    try {
        Json query = Json::object();
        // A repeated key keeps its first value and "token" is left out: token=x, page=1, page=2 is
        // stored as page "1" alone.
        for (const auto& [k, v] : req.query)
            if (k != "token" && !query.contains(k)) query[k] = v;
        // Just these two headers are copied, which keeps cookies and credentials sent in other
        // headers out of the row. A missing one is stored as null.
        Json headers = Json::object();
        auto* ua = req.headers.find("User-Agent");
        auto* rid = req.headers.find("X-Request-ID");
        headers["user-agent"] = ua ? Json(*ua) : Json(nullptr);
        headers["x-request-id"] = rid ? Json(*rid) : Json(nullptr);
        Json context = Json::object();
        context["path"] = req.path;
        context["method"] = req.method;
        context["query"] = query;
        context["client"] = req.client.empty() ? Json(nullptr) : Json(req.client);
        context["headers_subset"] = headers;
        std::string type = type_name(e);
        // The traceback text is put together from the method, path and message; it holds no stack
        // frames.
        audit::write_error_row(database_->across_tenants(), {module_from_path(req.path), type, e.what(),
                                            "Traceback (most recent call last):\n  " + req.method + " " + req.path +
                                                "\n" + type + ": " + e.what(),
                                            dump_json(context)});
    } catch (const std::exception& w) {
        console(std::string("⚠️ Falha ao gravar ErrorLog: ") + w.what());
    }
}

// 3. CORS: preflights answered here; allowed origins get the credential headers.
http::Response Application::cors(http::Request& req) const {
    const std::string* origin = req.headers.find("Origin");
    bool allowed = false;
    if (origin) {
        // The application's own origin is accepted without being configured: Origin must equal the
        // Host header, port included, under either scheme.
        std::string host = req.headers.get("Host");
        allowed = *origin == "http://" + host || *origin == "https://" + host;
        for (const auto& o : settings_.cors_origins)
            if (o == *origin || o == "*") allowed = true;
    }
    // All three conditions mark a preflight; any other OPTIONS request goes on to routing.
    // Answering here means a preflight reaches neither the idempotency layer nor the audit, and no
    // handler runs.
    if (origin && req.method == "OPTIONS" && req.headers.has("Access-Control-Request-Method")) {
        http::Response r;
        r.status = allowed ? 200 : 400;
        if (allowed) {
            r.headers.set("Access-Control-Allow-Origin", *origin);
            r.headers.set("Access-Control-Allow-Credentials", "true");
            r.headers.set("Access-Control-Allow-Methods", "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT");
            // Echoes the headers the browser asked for, because "*" is not a wildcard when
            // credentials are involved.
            r.headers.set("Access-Control-Allow-Headers", req.headers.get("Access-Control-Request-Headers", "*"));
            r.headers.set("Access-Control-Max-Age", "600");
            // The allowed origin differs between callers, so a cache must keep a separate answer
            // for each Origin.
            r.headers.set("Vary", "Origin");
            r.body = "OK";
        } else {
            r.body = "Disallowed CORS origin";
        }
        r.headers.set("Content-Type", "text/plain; charset=utf-8");
        return r;
    }
    // A request from an origin that is not allowed still runs; its answer merely lacks the
    // headers, and the browser then withholds it from the calling script.
    http::Response res = idempotency(req);
    if (origin && allowed) {
        res.headers.set("Access-Control-Allow-Origin", *origin);
        res.headers.set("Access-Control-Allow-Credentials", "true");
        res.headers.set("Vary", "Origin");
    }
    return res;
}

// 4. Idempotency: a keyed API write is answered at most once.
http::Response Application::idempotency(http::Request& req) const {
    idempotency::Options options;
    options.wait = std::chrono::milliseconds(settings_.idempotency_wait_ms);
    // The rest of the pipeline is handed over as a callback, so tenant resolution, audit and
    // handler run only when idempotency::handle calls it. This layer starts before
    // tenant_resolution has filled req.tenant_id.
    return idempotency::handle(database_->across_tenants(), req, [this](http::Request& r) { return tenant_resolution(r); }, options);
}

// 5. Tenant resolution.
http::Response Application::tenant_resolution(http::Request& req) const {
    // Must run before the audit, which records the tenant. The lookup uses the across-tenants
    // database because the tenant is not known yet.
    req.tenant_id = tenancy::resolve_request_tenant(req, database_->across_tenants(), &req.login_user);
    return request_audit(req);
}

// 6. Request audit: one row per API request, committed before the request goes on (rows
// of concurrent requests share a commit); never in the way. On PostgreSQL the commit does
// not wait for the disk: the request's own data, committed after it, flushes the log past
// the audit row, so a request whose changes are durable has its audit row durable too.
http::Response Application::request_audit(http::Request& req) const {
    if (is_api(req)) {
        try {
            Json changes = Json::object();
            changes["path"] = req.path;
            changes["method"] = req.method;
            changes["tenant_id"] = req.tenant_id ? Json(*req.tenant_id) : Json(nullptr);
            changes["client"] = req.client.empty() ? Json(nullptr) : Json(req.client);
            // Written before the handler runs, so a request that fails later still has its row.
            // The user and entity ids stay null; path, method, tenant and client are in the
            // changes JSON.
            request_audit_rows_.insert({{"user_id", db::Value()},
                                        {"action", "http_request"},
                                        {"entity", "request"},
                                        {"entity_id", db::Value()},
                                        {"changes", dump_json(changes)},
                                        {"created_at", utc_now()}});
        } catch (...) {
        }
    }
    return security_headers(req);
}

// 7. Security headers on every answer from below.
http::Response Application::security_headers(http::Request& req) const {
    http::Response res = route(req);
    res.headers.set("Content-Security-Policy", content_security_policy());
    res.headers.set("X-Content-Type-Options", "nosniff");
    res.headers.set("X-Frame-Options", "DENY");
    res.headers.set("X-XSS-Protection", "1; mode=block");
    res.headers.set("Referrer-Policy", "strict-origin-when-cross-origin");
    // The camera is denied unless the answer coming from route has allow_camera set, so a page
    // that needs it must opt in.
    res.headers.set("Permissions-Policy",
                    res.allow_camera ? "geolocation=(), microphone=(), camera=(self)" : "geolocation=(), microphone=(), camera=()");
    return res;
}

// 8. Routing and the HTTP error answers.
http::Response Application::route(http::Request& req) const {
    // Builds the answer for a refused request. A 404 or 403 becomes JSON under "/api/" and a page
    // elsewhere; other statuses are JSON with a detail for both, so a 405 on a page path is JSON
    // too.
    auto error_answer = [&](int status, const std::string& detail, const http::Headers* extra) {
        http::Response r;
        if (status == 404 || status == 403) {
            if (is_api(req)) {
                Json body = Json::object();
                body["error_code"] = status;
                body["error_message"] = status == 404 ? "Página não encontrada" : "Acesso não autorizado";
                if (status == 404) body["detail"] = detail;
                r = http::Response::json(status, dump_json(body));
            } else {
                // A logged-in user keeps the top bar and the menus of the pages they may see.
                Json ctx = Json::object();
                try {
                    Context c(*this, req, {});
                    if (auto user = c.current_user()) ctx = pages::page_context(c, *user);
                } catch (const std::exception&) {
                    ctx = Json::object();  // the page as an anonymous visitor sees it
                }
                ctx["error_code"] = status;
                ctx["error_message"] =
                    status == 404 ? "Página não encontrada" : "Você não tem autorização para acessar este módulo";
                r = render_page(status, "error.html", ctx);
            }
        } else {
            Json body = Json::object();
            body["detail"] = detail;
            r = http::Response::json(status, dump_json(body));
        }
        // Applied last, so headers carried by the error take precedence over those set while
        // building the answer.
        if (extra)
            for (const auto& h : extra->all()) r.headers.set(h.name, h.value);
        return r;
    };

    http::Match m;
    auto kind = routes_.match(req.method, req.path, m);
    if (kind == http::MatchKind::None) {
        // Before giving a 404, looks for a route under the path's other slash form. Status 307
        // makes the client repeat the same method and body, so a redirected POST stays a POST, and
        // the query string is carried along.
        if (auto other = routes_.slash_redirect(req.path)) {
            return http::Response::redirect(307, http::location_for(*other, req.query_string));
        }
        return error_answer(404, "Not Found", nullptr);
    }
    if (kind == http::MatchKind::MethodMismatch) return error_answer(405, "Method Not Allowed", nullptr);

    // Only HttpError and ValidationError become answers here. Other exceptions from a handler
    // climb to failure_log, which records them, and then to the catcher, which answers 500.
    try {
        // The params are moved out, so m.params must not be read below; access, options and
        // handler are still needed.
        Context ctx(*this, req, std::move(m.params));
        // Must be set before check_access and the handler use the context. Admin routes see across
        // tenants by their access level, others only through their route options.
        ctx.set_across_tenants(m.access == http::Access::Admin || m.access == http::Access::AdminPage ||
                               (m.options && m.options->across_tenants));
        // A refusal is itself a complete response and replaces the handler call.
        auto refused = ctx.check_access(m.access);
        http::Response res = refused ? std::move(*refused) : (*m.handler)(ctx);
        // The handler has run in full, so a HEAD answer keeps the status and headers it set and
        // loses only the body.
        if (req.method == "HEAD") res.body.clear();
        return res;
    } catch (const http::HttpError& e) {
        // A server-side failure answered with its own text is still a failure: logged once.
        if (e.status() >= 500) log_failure(req, e);
        return error_answer(e.status(), e.detail(), &e.headers);
    } catch (const http::ValidationError& e) {
        return http::Response::json(422, dump_json(e.to_json()));
    }
}

}  // namespace zorv
