#pragma once
// The HTTP application: pipeline layers around the route table. One entry,
// `handle`, serves the socket server, in-process calls and tests alike.
#include <memory>

#include "app/database/database.hpp"
#include "app/database/group_insert.hpp"
#include "app/http/message.hpp"
#include "app/http/router.hpp"
#include "app/settings.hpp"
#include "app/templates_config.hpp"

namespace zorv {

class Application {
public:
    Application(Settings settings, std::shared_ptr<db::Database> database);
    ~Application();

    http::Response handle(http::Request req) const;
    // True when the route for this request is marked to run on the blocking pool.
    bool is_blocking(const http::Request& req) const;

    const Settings& settings() const { return settings_; }
    db::Database& database() const { return *database_; }
    const Templates& templates() const { return *templates_; }
    const http::RouteTable& routes() const { return routes_; }

    // Renders a page template with the request-independent keys added.
    http::Response render_page(int status, const std::string& name, Json context) const;

private:
    http::Response catcher(http::Request& req) const;
    http::Response failure_log(http::Request& req) const;
    // Writes the error_logs row of a failure (never throws).
    void log_failure(const http::Request& req, const std::exception& e) const;
    http::Response cors(http::Request& req) const;
    http::Response idempotency(http::Request& req) const;
    http::Response tenant_resolution(http::Request& req) const;
    http::Response request_audit(http::Request& req) const;
    http::Response security_headers(http::Request& req) const;
    http::Response route(http::Request& req) const;

    void build_routes();

    Settings settings_;
    std::shared_ptr<db::Database> database_;
    std::unique_ptr<Templates> templates_;
    http::RouteTable routes_;
    // Request audit rows of concurrent requests share one commit.
    mutable db::GroupInsert request_audit_rows_;
};

}  // namespace zorv
