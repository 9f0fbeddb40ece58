#pragma once
// The administration routes beside login and sessions (auth.hpp).
#include <string>

#include "app/http/message.hpp"
#include "app/http/router.hpp"
#include "app/utils/json.hpp"

namespace zorv {
class Context;
}

namespace zorv::routers::admin_routes {

// Registration, user list and changes, sectors, overview, version and the pages.
void add_user_routes(http::Router& r);
// Audit and error log lists, exports and the error status.
void add_log_routes(http::Router& r);
// The test mail.
void add_email_routes(http::Router& r);

// An administrators' page: the login page without a user, 403 for anyone else.
http::Response admin_page(Context& c, const std::string& template_name);
// A CSV download answer; with a file name it is offered as an attachment.
http::Response csv_answer(std::string body, const std::string& filename = "");
// The query value `format` asks for CSV (letter case ignored; JSON by default).
bool wants_csv(Context& c);

}  // namespace zorv::routers::admin_routes
