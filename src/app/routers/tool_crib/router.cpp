#include "app/routers/routers.hpp"

namespace zorv::routers {

http::Router tool_crib_api() {
    http::Router r;
    return r;
}

http::Router tool_crib_pages() {
    http::Router r;
    return r;
}

}  // namespace zorv::routers
