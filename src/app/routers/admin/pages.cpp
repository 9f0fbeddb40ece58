// Shapes shared by the administration routes.
#include "app/context.hpp"
#include "app/http/header_values.hpp"
#include "app/routers/admin/routes.hpp"
#include "app/services/page_context.hpp"
#include "app/utils/text.hpp"

namespace zorv::routers::admin_routes {

http::Response admin_page(Context& c, const std::string& template_name) {
    return c.page(template_name, pages::page_context(c, c.user(), "admin"));
}

http::Response csv_answer(std::string body, const std::string& filename) {
    auto r = http::Response::text(200, std::move(body), "text/csv; charset=utf-8");
    // Without a file name the header is left out, and the client decides how to present the text.
    if (!filename.empty()) r.headers.set("Content-Disposition", http::content_disposition("attachment", filename));
    return r;
}

// "CSV" and "Csv" match too; another value, such as "xlsx", falls back to JSON rather than to an
// error.
bool wants_csv(Context& c) { return text::ascii_lower(c.query_or("format", "json")) == "csv"; }


}  // namespace zorv::routers::admin_routes
