#pragma once
// Request shapes of the warehouse routes. Reading a shape refuses a body that does not
// fit with 422 (the validators' messages are English, as everywhere).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/utils/json.hpp"

namespace zorv::schemas {

// Body of POST /stock-movements.
struct StockMovementInput {
    std::optional<int64_t> material_id;
    std::optional<std::string> movement_type;
    Json quantity;  // number or numeric text; converted by the writer
    std::optional<std::string> reason;
    std::optional<std::string> reference_document;
    std::string notes;
    std::optional<double> unit_price;
    Json date;  // text read as a date; anything else means now
    std::optional<std::string> cost_center;
    std::optional<int64_t> equipment_id;
    std::optional<std::string> application;
    std::optional<int64_t> notification_id;
    std::optional<int64_t> notification_item_id;
    std::optional<std::string> attended_by;

    static StockMovementInput read(const Json& body);
};

// Body of POST /stock-notifications/{id}/attend.
struct AttendInput {
    std::optional<std::string> attended_by;
    std::optional<std::string> notes;
    static AttendInput read(const Json& body);
};

// Body of POST /fueling. The four required keys are checked in their order first (400
// "Campo obrigatório: {field}" for the first absent or null one), then the types (422).
struct FuelingInput {
    int64_t equipment_id = 0;
    int64_t material_id = 0;
    double quantity = 0;
    double horimeter = 0;
    std::optional<std::string> date;
    std::optional<double> unit_cost;
    bool operator_given = false;  // the key is present (an explicit null included)
    std::optional<std::string> operator_name;
    std::optional<std::string> notes;
    static FuelingInput read(const Json& body);
};

// Body of POST /api/inventory/process: the counted lines as sent. Values are kept raw:
// a line whose material is not an integer names no material of the tenant, and the
// processing decides what a stock or count that is not a number means.
struct InventoryLine {
    std::optional<int64_t> material_id;
    Json current_stock;
    Json physical_count;
};
struct InventoryCountInput {
    std::vector<InventoryLine> lines;
    static InventoryCountInput read(const Json& body);
};

}  // namespace zorv::schemas
