#include "app/routers/routers.hpp"

namespace zorv::routers {

http::Router construction() {
    http::Router r;
    return r;
}

}  // namespace zorv::routers
