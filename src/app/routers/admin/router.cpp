/*
 * Builds the administration router by handing one new router to each group's registration function
 * in turn.
 */
#include "app/routers/admin/auth.hpp"
#include "app/routers/admin/routes.hpp"
#include "app/routers/routers.hpp"

namespace zorv::routers {

http::Router admin() {
    http::Router r;
    admin_routes::add_auth_routes(r);
    admin_routes::add_user_routes(r);
    admin_routes::add_log_routes(r);
    admin_routes::add_email_routes(r);
    return r;
}

}  // namespace zorv::routers
