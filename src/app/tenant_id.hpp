#pragma once
// The tenant a request, a service call or a read is bound to. A strong type: it is made
// only on purpose (from the request, or `TenantId(n)` in start-up code and tests), so an
// id of something else can never be passed where the tenant goes.
#include <compare>
#include <cstdint>

namespace zorv {

class TenantId {
public:
    constexpr explicit TenantId(int64_t value) : value_(value) {}
    constexpr int64_t value() const { return value_; }
    friend constexpr auto operator<=>(TenantId, TenantId) = default;

private:
    int64_t value_;
};

// Marks a read across every tenant. Only the places that read across tenants by design
// use it: numbering, start-up tasks, the administrators' views, tables without tenants.
struct Unscoped {
    explicit constexpr Unscoped() = default;
};
constexpr Unscoped unscoped() { return Unscoped{}; }

}  // namespace zorv
