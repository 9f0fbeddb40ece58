#pragma once
// Hour-meter readings, the merged reading history and weekly hours.
#include <optional>
#include <string>

#include "app/database/session.hpp"
#include "app/schemas/maintenance_equipment.hpp"
#include "app/utils/json.hpp"

namespace zorv::horimeter {

// Appends the log row of an accepted reading and moves the equipment's reading, in one
// commit. Refuses nothing: callers check that the value is above the current one.
struct Reading {
    double new_value = 0;
    std::optional<std::string> recorded_by;
    std::optional<std::string> notes;
    DateTime recorded_at;
    bool touch_updated_at = false;  // the entry form also renews `updated_at`
};
db::Row record_reading(db::Session& db, const db::Row& equipment, const Reading& reading);

// A new reading of a tenant's equipment from the entry form, in a write unit of its own run
// back to back with the other readings (db::SerialWrites): the equipment read again under the
// lock, 404 when it is not the tenant's, 400 when the value does not go up; answers the log.
db::Row enter_reading(db::Session& db, TenantId tenant, int64_t equipment_id, const Reading& reading);

// The equipment row read again under a row lock (PostgreSQL: SELECT ... FOR UPDATE;
// SQLite write requests already hold the database's write lock), so two readings of
// one equipment at the same moment are compared one after the other and the later
// one can never move the reading backwards.
db::Row lock_for_reading(db::Session& db, const db::Row& equipment);

// The equipment's current reading, an absent one counting as 0.
double current_reading(const db::Row& equipment);

// GET /equipment/{id}/horimeter
Json current_state(db::Session& db, const db::Row& equipment);
// GET /equipment/{id}/horimeter/history
Json merged_history(db::Session& db, const db::Row& equipment, int64_t skip, int64_t limit);

// Weekly hours of one equipment and week (zeros when there is no row, or when
// `read_row` is false).
Json week(db::Session& db, int64_t equipment_id, const std::string& week, bool read_row = true);
// Saves a week; answers {"message", "weekly_hours"}.
Json save_week(db::Session& db, int64_t equipment_id, const std::string& week, const schemas::WeekDays& days);

}  // namespace zorv::horimeter
