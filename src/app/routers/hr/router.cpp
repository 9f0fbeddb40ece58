#include "app/routers/routers.hpp"

namespace zorv::routers {

http::Router hr() {
    http::Router r;
    return r;
}

}  // namespace zorv::routers
