#pragma once
// What a route handler works with: the request, its path and query values (typed,
// refused with 422 when they don't fit), its JSON body, the unit of work, the request
// tenant and the current user.
#include <optional>
#include <string>

#include "app/database/session.hpp"
#include "app/http/errors.hpp"
#include "app/http/message.hpp"
#include "app/http/router.hpp"

namespace zorv {

class Application;

class Context {
public:
    Context(const Application& app, http::Request& req, std::vector<http::PathParam> params);
    ~Context();

    const Application& app;
    http::Request& req;

    // The unit of work of this request, opened at first use.
    db::Session& db();
    // Under row-level security: the route works across tenants (see RouteOptions), so its
    // unit of work comes from the cross-tenant pool.
    void set_across_tenants(bool across) { across_tenants_ = across; }
    // The request tenant of a Tenant route (401 "Token ausente" elsewhere without one).
    TenantId tenant() const;
    // The request tenant where a route works with or without one.
    std::optional<TenantId> request_tenant() const;

    // Path parameters (422 when not an integer).
    std::string path(const std::string& name) const;
    int64_t path_int(const std::string& name) const;

    // Query values: nothing when absent; 422 when present but not of the type.
    std::optional<std::string> query(const std::string& name) const { return req.query_value(name); }
    std::string query_or(const std::string& name, const std::string& fallback) const;
    std::optional<int64_t> query_int(const std::string& name) const;
    int64_t query_int_or(const std::string& name, int64_t fallback) const;
    std::optional<double> query_double(const std::string& name) const;
    std::optional<bool> query_bool(const std::string& name) const;

    // The body read as JSON. json_body refuses invalid JSON with 422 (for routes with a
    // declared body); raw_json lets it fail the request like any other failure.
    const Json& json_body();
    const Json& raw_json();
    // raw_json, or {} for a request without a body.
    const Json& body_or_empty();
    // raw_json when it is a JSON object, otherwise {}.
    const Json& body_object();
    bool has_body() const { return !req.body.empty(); }

    // The logged-in user (`get_user_from_request_token`), looked up once; nothing for an
    // anonymous request.
    std::optional<db::Row> current_user();
    // The logged-in user of a Page, User or Admin route (401 "Token ausente" elsewhere
    // without one).
    const db::Row& user();

    // Checks the route's access policy; a redirect to answer instead of the handler, or
    // nothing when the handler may run. Refusals are thrown as HttpError.
    std::optional<http::Response> check_access(http::Access access);

    // Answers.
    http::Response json(const Json& body, int status = 200) const;
    // An answer whose JSON text is already written (JsonWriter).
    http::Response json_text(std::string body, int status = 200) const { return http::Response::json(status, std::move(body)); }
    http::Response page(const std::string& name, Json context, int status = 200) const;

private:
    std::unique_ptr<db::Session> session_;
    std::vector<http::PathParam> params_;
    std::optional<Json> body_;
    bool across_tenants_ = false;
    bool user_loaded_ = false;
    std::optional<db::Row> user_;
};

}  // namespace zorv
