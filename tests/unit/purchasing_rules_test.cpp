// Purchasing rules that need no database: money and quantities as the printed order
// writes them, and the request shapes' refusals.
#include <gtest/gtest.h>

#include "app/http/errors.hpp"
#include "app/schemas/purchasing.hpp"
#include "app/services/printing/purchase_order.hpp"
#include "app/utils/text.hpp"

namespace zorv {
namespace {

// Runs the money and quantity formatters on fixed values and compares the exact text, then passes
// JSON bodies to the request readers. A reader either returns a typed value or throws one
// ValidationError, whose list holds a message and a location for each refused field.
TEST(PurchasingRules, MoneyIsWrittenWithThousandsDotsAndDecimalComma) {
    // Rounding has to come before grouping and before the sign is chosen: 999999.999 becomes
    // 1.000.000,00, and -0.001 becomes a zero without a minus.
    const std::pair<double, const char*> cases[] = {
        {1234.5, "R$ 1.234,50"}, {0.5, "R$ 0,50"},       {0, "R$ 0,00"},           {100, "R$ 100,00"},
        {1000, "R$ 1.000,00"},   {999999.999, "R$ 1.000.000,00"}, {1234567.891, "R$ 1.234.567,89"}, {-3.2, "R$ -3,20"},
        {-0.001, "R$ 0,00"},
    };
    for (auto [value, printed] : cases) EXPECT_EQ(text::money_brl(value), printed) << value;
}

TEST(PurchasingRules, QuantitiesArePlainDecimals) {
    const std::pair<double, const char*> cases[] = {{3, "3.0"}, {2.5, "2.5"}, {0.125, "0.125"}, {1e20, "100000000000000000000.0"}};
    for (auto [value, printed] : cases) EXPECT_EQ(printing::plain_quantity(value), printed) << value;
}

TEST(PurchasingRules, AmountsMustBeAboveZeroAndFinite) {
    // Text is converted before the rules apply, so "-0.5" fails as not positive, while "inf"
    // parses and is refused for not being finite. Null gets the same message as unparsable text.
    struct Case {
        Json total;
        const char* msg;
    } cases[] = {
        {0, "Valor total deve ser maior que zero"},
        {-1, "Valor total deve ser maior que zero"},
        {"-0.5", "Valor total deve ser maior que zero"},
        {"inf", "Input should be a finite number"},
        {"dez", "Input should be a valid number, unable to parse string as a number"},
        {nullptr, "Input should be a valid number, unable to parse string as a number"},
    };
    for (const auto& c : cases) {
        // The other fields are valid, so total_value alone can be refused.
        Json body = {{"supplier_id", 1}, {"supplier_name", "F"}, {"contact_name", "C"}, {"contact_phone", "1"}, {"total_value", c.total}};
        try {
            schemas::read_quotation_create(body);
            ADD_FAILURE() << c.total.dump();
        } catch (const http::ValidationError& e) {
            // Stops the test before errors()[0] could be read from an empty list.
            ASSERT_EQ(e.errors().size(), 1u) << c.total.dump();
            EXPECT_EQ(e.errors()[0].msg, c.msg) << c.total.dump();
            EXPECT_EQ(e.errors()[0].loc, Json::array({"body", "total_value"}));
        }
    }
    auto ok = schemas::read_quotation_create({{"supplier_id", "3"}, {"supplier_name", "F"}, {"contact_name", "C"}, {"contact_phone", "1"},
                                              {"total_value", "12.5"}, {"delivery_time", 7}});
    EXPECT_EQ(ok.supplier_id, 3);
    // Every refusal of a body at once.
    try {
        schemas::read_purchase_order_create(Json::object());
        ADD_FAILURE();
    } catch (const http::ValidationError& e) {
        // One exception carries all three, so the reader must go on checking after the first
        // refusal.
        EXPECT_EQ(e.errors().size(), 3u);
    }
}

}  // namespace
}  // namespace zorv
