#pragma once
// Request shapes of the equipment registry, the hour-meter readings and weekly hours.
#include <optional>
#include <string>
#include <vector>

#include "app/database/value.hpp"
#include "app/schemas/body_reader.hpp"
#include "app/utils/json.hpp"
#include "app/utils/time.hpp"

namespace zorv::schemas {

// The registry's lenient readers (lenient_datetime, lenient_number, lenient_integer) are
// in body_reader.hpp.

// The body of an equipment creation as column values: the typed fields coerced, the
// current reading defaulted to the initial one, the status to "Operacional". Other keys
// travel as given. The form variant drops "plan_generation_mode" first.
std::vector<std::pair<std::string, Json>> equipment_creation_fields(Json body, bool form_variant);

// PUT reading: {"new_value": number (required), "recorded_by", "notes"}; 422 otherwise.
struct ReadingChange {
    double new_value = 0;
    std::optional<std::string> recorded_by;
    std::optional<std::string> notes;
};
ReadingChange reading_change(const Json& body);
// The body reading_change reads, for the API document.
Json reading_change_schema();

// POST reading (the entry form): `new_value` number or numeric text (default 0),
// `recorded_by` (default "Sistema"), `notes` (default ""), `recorded_date` (ISO-8601;
// now when absent or empty). A value that cannot be read: 400 "Valor inválido: {error}".
struct ReadingEntry {
    double new_value = 0;
    std::string recorded_by;
    std::string notes;
    DateTime recorded_at;
};
ReadingEntry reading_entry(const Json& body);
// The body reading_entry reads, for the API document.
Json reading_entry_schema();

// Weekly hours: seven days as numbers (absent → 0).
struct WeekDays {
    static const std::vector<std::string>& names();
    std::vector<double> hours;  // in the order of names()
    double total() const;
};
WeekDays week_days(const Json& body);
// The weekly hours' body: `equipment_id` and `week` (both required, 400 otherwise) and the
// days week_days reads.
Json week_hours_schema();

}  // namespace zorv::schemas
