// Warehouse rules that need no database: the creation key and body hash of materials,
// fuel category synonyms, the active flag and the effective unit cost.
#include <gtest/gtest.h>

#include "app/database/value.hpp"
#include "app/services/materials.hpp"

namespace zorv {
namespace {

TEST(WarehouseRules, CreationKeyAndBodyHash) {
    Json body = {{"name", "  Filtro de Óleo \"X\" "}, {"reference", "1R-0750"}, {"unit", "UN"}, {"category", "Combustível"},
                 {"location", "a\tb"}, {"code", "ignored"}, {"minimum_stock", 3}};
    auto k = materials::creation_key(TenantId(7), body, std::nullopt);
    EXPECT_EQ(k.name, "filtro de óleo \"x\"");
    EXPECT_EQ(k.key, "material-create:7:1r-0750:filtro de óleo \"x\":un");
    EXPECT_FALSE(k.key_from_header);
    // The hash of the sorted JSON text {"category": ..., "location": ..., ...} with ", "
    // and ": " separators, non-ASCII characters as they are and control characters escaped.
    EXPECT_EQ(k.body_hash, "ea319a51202c8cdba8590e1aae2a8f3a42653545be3fdb21a51619c081c07203");

    auto empty = materials::creation_key(TenantId(7), Json::object(), std::string("chave-1"));
    EXPECT_EQ(empty.key, "chave-1");
    EXPECT_TRUE(empty.key_from_header);
    EXPECT_EQ(empty.body_hash, "d4ed968485dff5f255f6d11b1139fc134602b76ee2140cb546dec74e600f33ba");
    // Numbers are taken as text.
    EXPECT_EQ(materials::creation_key(TenantId(1), {{"reference", 326}}, std::nullopt).reference, "326");
}

TEST(WarehouseRules, FuelCategorySynonyms) {
    for (const char* fuel : {"combustivel", "Combustível", " COMBUSTÍVEIS ", "combustiveis", "Fuel", "FUELS"})
        EXPECT_EQ(materials::normalize_category(fuel), "Combustível") << fuel;
    for (const char* other : {"diesel", " Filtros ", "combustível líquido", ""})
        EXPECT_EQ(materials::normalize_category(other), other) << other;
}

TEST(WarehouseRules, ActiveFlagFromStatus) {
    for (const Json& on : {Json(nullptr), Json(""), Json(" Ativo "), Json("TRUE"), Json(true), Json("1"), Json(1)})
        EXPECT_TRUE(materials::active_from_status(on)) << on.dump();
    for (const Json& off : {Json("inativo"), Json(false), Json(0), Json("sim"), Json("ativa")})
        EXPECT_FALSE(materials::active_from_status(off)) << off.dump();
}

TEST(WarehouseRules, EffectiveUnitCost) {
    auto row = [](db::Value price, db::Value avg) {
        return db::Row(std::make_shared<std::vector<std::string>>(std::vector<std::string>{"unit_price", "average_cost"}),
                       {std::move(price), std::move(avg)});
    };
    EXPECT_EQ(effective_unit_cost(row(10.0, 12.5)), 10.0);
    EXPECT_EQ(effective_unit_cost(row(0.0, 12.5)), 12.5);
    EXPECT_EQ(effective_unit_cost(row(nullptr, 12.5)), 12.5);
    EXPECT_EQ(effective_unit_cost(row(-3.0, 4.0)), 4.0);
    EXPECT_EQ(effective_unit_cost(row(nullptr, nullptr)), 0.0);
}

}  // namespace
}  // namespace zorv
