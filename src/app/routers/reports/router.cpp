#include "app/routers/routers.hpp"

namespace zorv::routers {

http::Router reports() {
    http::Router r;
    return r;
}

}  // namespace zorv::routers
