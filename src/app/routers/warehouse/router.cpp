#include "app/routers/routers.hpp"

namespace zorv::routers {

http::Router warehouse() {
    http::Router r;
    return r;
}

}  // namespace zorv::routers
