// Report rounding: to two decimals on the binary value, exact halves to even.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/utils/rounding.hpp"

namespace zorv {
namespace {

TEST(Rounding, TwoDecimalsOnTheBinaryValueHalvesToEven) {
    struct Case {
        double in, out;
    };
    const Case cases[] = {
        {2.675, 2.67},     // stored as 2.67499999…
        {1.005, 1.0},      // stored as 1.00499999…
        {0.125, 0.12},     // an exact half: to even
        {0.375, 0.38},     // an exact half: to even
        {200.125, 200.12}, // an exact half: to even
        {62.5, 62.5},
        {100.0 / 3.0, 33.33},
        {2.0 / 3.0 * 100.0, 66.67},
        {-1.555, -1.55},   // stored as -1.55499999…
        {0.0, 0.0},
        {1e17, 1e17},
    };
    for (const auto& c : cases) EXPECT_EQ(round2(c.in), c.out) << c.in;
    EXPECT_EQ(round_to(2.5, 0), 2.0);
    EXPECT_EQ(round_to(3.5, 0), 4.0);
    EXPECT_TRUE(std::isinf(round2(std::numeric_limits<double>::infinity())));
}

}  // namespace
}  // namespace zorv
