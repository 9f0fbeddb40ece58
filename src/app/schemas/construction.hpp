#pragma once
// Request shapes of the construction routes. A body that is not a JSON object is refused
// with 422; a value that cannot be read as its type (a non-numeric number, a date not
// written YYYY-MM-DD, a resource line that is not an object) throws std::runtime_error,
// which the route answers 500 with its prefix; a number that is not finite (1e999) or a
// text longer than its column is refused with 400 before anything is written, as are the
// required keys that are missing (the routes' own 400 texts).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/utils/json.hpp"

namespace zorv::schemas {

// A number or numeric text, read as above; nothing when null or empty text. `what`
// names the value in the refusal.
std::optional<double> number_value(const Json& v, const std::string& what);
// The 400 answer of a number that is not finite.
[[noreturn]] void refuse_non_finite(const std::string& what);

// Refuses with 422 a body that is not a JSON object.
const Json& construction_body(const Json& body);

struct TaskInput {
    int64_t sub_stage_id = 0;
    std::string name, task_type, unit;
    double quantity_planned = 0;
    std::optional<std::string> notes;
    std::optional<std::string> start_date, end_date;  // "YYYY-MM-DD"
    Json labor_plan = Json::array(), equipment_plan = Json::array();
    static TaskInput read(const Json& body);
};

struct MeasurementInput {
    std::string date;  // "YYYY-MM-DD"
    double quantity_executed = 0;
    std::optional<std::string> notes, photo_path;
    Json labor_realized = Json::array(), equipment_used = Json::array();
    static MeasurementInput read(const Json& body);
};

struct SubStageInput {
    int64_t macro_stage_id = 0;
    std::string name;
    int64_t order = 0;
    double contractual_value = 0;
    static SubStageInput read(const Json& body);
};

struct ContractValueInput {
    std::optional<double> contractual_value;  // absent or null: nothing
    static ContractValueInput read(const Json& body);
};

// The bodies above as the API document shows them: numbers and identifiers may also come
// as their text, dates as "YYYY-MM-DD", resource lines as objects kept as sent.
Json task_body_schema();
Json measurement_body_schema();
Json substage_body_schema();
Json contract_value_body_schema();

}  // namespace zorv::schemas
