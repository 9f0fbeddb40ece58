#include "app/utils/rounding.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zorv {

double round_to(double value, int decimals) {
    if (!std::isfinite(value)) return value;
    // printf rounds the exact binary value, ties to even: the rounding reports promise.
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    double out = std::strtod(buf, nullptr);
    return out == 0.0 ? 0.0 : out;  // no negative zero in answers
}

}  // namespace zorv
