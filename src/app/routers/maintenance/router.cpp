#include "app/routers/routers.hpp"

namespace zorv::routers {

http::Router maintenance() {
    http::Router r;
    return r;
}

}  // namespace zorv::routers
