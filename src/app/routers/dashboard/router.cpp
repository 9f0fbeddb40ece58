#include "app/routers/routers.hpp"

namespace zorv::routers {

http::Router dashboard() {
    http::Router r;
    return r;
}

}  // namespace zorv::routers
