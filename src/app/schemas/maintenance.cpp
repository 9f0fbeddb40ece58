/*
 * Reads the bodies for work orders, time logs and technicians through a BodyReader on the matching
 * table. Each function takes the keys it knows into a column list, adds vocabulary, null or rate
 * checks, and calls finish before it hands anything back. Values are copied from the list into
 * struct fields only after finish, when refusals have already been thrown. Status and horimeter do
 * not travel with the columns; they are returned in fields of their own.
 */
#include "app/schemas/maintenance.hpp"

#include "app/models/maintenance.hpp"
#include "app/schemas/body_reader.hpp"

namespace zorv::schemas {

namespace {

// "['A', 'B']" as the validators print a list of texts.
std::string list_text(const std::vector<std::string>& values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += "'" + values[i] + "'";
    }
    return out + "]";
}

// Nothing means either that the key is not among the columns or that its value has no integer; a
// caller who must tell these apart has to look in the columns.
std::optional<int64_t> int_of(const Columns& cols, const std::string& key) {
    for (const auto& [k, v] : cols)
        if (k == key) return v.as_int();
    return std::nullopt;
}

std::optional<std::string> text_of(const Columns& cols, const std::string& key) {
    for (const auto& [k, v] : cols)
        if (k == key) return v.as_text();
    return std::nullopt;
}

// Built once at start-up from the header's vocabularies. Those are inline variables defined ahead
// of these constants, so they are ready in time; lists defined in another source file would lose
// that order.
const std::string kPriorityMessage = "Priority must be one of " + list_text(kWorkOrderPriorities);
const std::string kTypeMessage = "Type must be one of " + list_text(kWorkOrderTypes);
const std::string kCauseMessage = "Maintenance cause must be one of " + list_text(kMaintenanceCauses);
const std::string kStatusMessage = "Status must be one of " + list_text(kWorkOrderStatuses);
const std::string kFunctionMessage = "Function must be one of " + list_text(kTechnicianFunctions);
const std::string kRateMessage = "Hourly rate must be greater than 0";

}  // namespace

WorkOrderCreate read_work_order_create(const Json& body) {
    BodyReader r(body, models::work_orders);
    WorkOrderCreate out;
    r.require("title");
    r.require("type");
    r.require("equipment_id");
    for (const char* k : {"title", "description", "type", "maintenance_cause", "equipment_id", "technician_id",
                          "requested_by", "assigned_to", "estimated_hours", "due_date", "started_at", "completed_at",
                          "notes"})
        r.take(k, out.columns);
    // An absent priority, or one sent as null, takes the default "Normal".
    if (r.sent("priority") && !r.at("priority").is_null()) r.take("priority", out.columns);
    r.vocabulary("priority", kWorkOrderPriorities, kPriorityMessage, true);
    r.vocabulary("type", kWorkOrderTypes, kTypeMessage, false);
    r.vocabulary("maintenance_cause", kMaintenanceCauses, kCauseMessage, true);
    // Tested on the raw body, since a key that is present but null still leaves the order without
    // a title or equipment.
    for (const char* k : {"title", "equipment_id"})
        if (r.sent(k) && r.at(k).is_null()) r.refuse(BodyReader::type_error(*models::work_orders.column(k), k, nullptr));
    // Not a column, so it does not go through take and its type is described by hand. It is copied
    // to `out` unconverted once finish has passed.
    const Json* horimeter = r.value("horimeter");
    r.describe_as("horimeter", {{"type", Json::array({"number", "string"})}});
    r.finish();
    if (horimeter) out.horimeter = *horimeter;
    // These fields repeat values that also stay in `columns`, so whoever changes one must change
    // the other.
    out.equipment_id = int_of(out.columns, "equipment_id").value_or(0);
    out.technician_id = int_of(out.columns, "technician_id");
    out.requested_by = text_of(out.columns, "requested_by");
    return out;
}

WorkOrderChange read_work_order_change(const Json& body) {
    BodyReader r(body, models::work_orders);
    WorkOrderChange out;
    // type, equipment_id and requested_by are not taken, so a change leaves them as they were when
    // the order was opened.
    for (const char* k : {"title", "description", "priority", "maintenance_cause", "technician_id", "assigned_to",
                          "estimated_hours", "actual_hours", "cost", "due_date", "started_at", "completed_at", "notes"})
        r.take(k, out.columns);
    // A status sent as null changes nothing.
    r.vocabulary("status", kWorkOrderStatuses, kStatusMessage, true);
    // Kept out of `columns`: writing those does not change the status, and the caller has to act
    // on this field separately.
    if (r.sent("status") && !r.at("status").is_null()) {
        if (r.at("status").is_string()) out.status = r.at("status").get<std::string>();
        else r.refuse(http::string_type(BodyReader::loc("status"), r.at("status")));
    }
    r.finish();
    out.technician_id = int_of(out.columns, "technician_id");
    return out;
}

TimeLogCreate read_time_log(const Json& body) {
    BodyReader r(body, models::time_logs);
    Columns cols;
    for (const char* k : {"technician", "start_time", "end_time"}) {
        r.require(k);
        if (r.sent(k) && r.at(k).is_null()) r.refuse(BodyReader::type_error(*models::time_logs.column(k), k, nullptr));
        else r.take(k, cols);
    }
    r.take("activity_description", cols);
    r.finish();
    // The three required keys hold values by now, or finish would have thrown. That is what allows
    // the two as_datetime results to be dereferenced below.
    TimeLogCreate out;
    for (const auto& [k, v] : cols) {
        if (k == "technician") out.technician = v.text_or();
        else if (k == "start_time") out.start_time = *v.as_datetime();
        else if (k == "end_time") out.end_time = *v.as_datetime();
        else if (k == "activity_description") out.activity_description = v.as_text();
    }
    return out;
}

namespace {

// Shared by creation and change. It must run after take, which fills `cols`, and before finish,
// which throws what it refuses.
void check_technician(BodyReader& r, const Columns& cols) {
    r.vocabulary("function", kTechnicianFunctions, kFunctionMessage, false);
    // The limit is exclusive: 0 and -5 are refused, 0.01 passes. A null is skipped here and
    // refused as a type error below.
    for (const auto& [k, v] : cols)
        if (k == "hourly_rate" && !v.is_null() && v.double_or(0) <= 0)
            r.refuse(BodyReader::value_error("hourly_rate", kRateMessage, r.at("hourly_rate")));
    for (const char* k : {"name", "function", "hourly_rate"})
        if (r.sent(k) && r.at(k).is_null()) r.refuse(BodyReader::type_error(*models::technicians.column(k), k, nullptr));
}

}  // namespace

Columns read_technician_create(const Json& body) {
    BodyReader r(body, models::technicians);
    Columns cols;
    for (const char* k : {"name", "function", "hourly_rate"}) r.require(k);
    for (const char* k : {"name", "function", "hourly_rate", "hr_matricula", "phone", "email", "specialties"})
        r.take(k, cols);
    check_technician(r, cols);
    r.finish();
    return cols;
}

// Nothing is required, so a body with only a phone yields only that column. is_active is read here
// but not at creation.
Columns read_technician_change(const Json& body) {
    BodyReader r(body, models::technicians);
    Columns cols;
    for (const char* k : {"name", "function", "hourly_rate", "hr_matricula", "phone", "email", "specialties", "is_active"})
        r.take(k, cols);
    check_technician(r, cols);
    r.finish();
    return cols;
}

}  // namespace zorv::schemas
