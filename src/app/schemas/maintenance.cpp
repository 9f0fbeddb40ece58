#include "app/schemas/maintenance.hpp"

#include "app/http/errors.hpp"
#include "app/models/maintenance.hpp"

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

Json loc(const std::string& key) { return Json::array({"body", key}); }

http::FieldError value_error(const std::string& key, const std::string& msg, const Json& input) {
    return {loc(key), msg, "value_error", input, true};
}

http::FieldError type_error(const db::Column& c, const std::string& key, const Json& input) {
    switch (c.type) {
        case db::ColType::Integer: return http::int_parsing(loc(key), input);
        case db::ColType::Real: return http::float_parsing(loc(key), input);
        case db::ColType::Boolean: return http::bool_parsing(loc(key), input);
        case db::ColType::DateTime:
        case db::ColType::Date:
            return {loc(key), "Input should be a valid datetime", "datetime_parsing", input, true};
        default: return http::string_type(loc(key), input);
    }
}

// Reads the listed keys present in the body as columns of `table`, collecting the type
// errors. Texts must be JSON strings.
class Reader {
public:
    Reader(const db::Table& table, const Json& body) : table_(table), body_(body) {
        if (!body.is_object())
            errors_.push_back({Json::array({"body"}), "Input should be a valid dictionary or object to extract fields from",
                               "model_attributes_type", body, true});
    }

    bool ok_object() const { return body_.is_object(); }
    bool sent(const std::string& key) const { return body_.is_object() && body_.contains(key); }
    const Json& at(const std::string& key) const { return body_.at(key); }

    // Reads the key when sent; answers whether a value was taken.
    bool take(const std::string& key, Columns& out) {
        if (!sent(key)) return false;
        const db::Column* c = table_.column(key);
        const Json& in = body_.at(key);
        if (c->type == db::ColType::Text && !in.is_null() && !in.is_string()) {
            errors_.push_back(http::string_type(loc(key), in));
            return false;
        }
        auto v = table_.coerce(*c, in);
        if (!v) {
            errors_.push_back(type_error(*c, key, in));
            return false;
        }
        out.emplace_back(key, std::move(*v));
        return true;
    }

    void require(const std::string& key) {
        if (!ok_object()) return;
        if (!sent(key)) errors_.push_back(http::missing_field(loc(key)));
    }

    // A required or optional vocabulary check on a text key already taken.
    void vocabulary(const std::string& key, const std::vector<std::string>& allowed, const std::string& message,
                    bool null_allowed) {
        if (!sent(key)) return;
        const Json& in = body_.at(key);
        if (in.is_null() && null_allowed) return;
        if (in.is_string() && std::find(allowed.begin(), allowed.end(), in.get<std::string>()) != allowed.end()) return;
        if (!in.is_string() && !in.is_null()) return;  // already a type error
        errors_.push_back(value_error(key, message, in));
    }

    void add(http::FieldError e) { errors_.push_back(std::move(e)); }

    void finish() const {
        if (!errors_.empty()) throw http::ValidationError(errors_);
    }

private:
    const db::Table& table_;
    const Json& body_;
    std::vector<http::FieldError> errors_;
};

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

const std::string kPriorityMessage = "Priority must be one of " + list_text(kWorkOrderPriorities);
const std::string kTypeMessage = "Type must be one of " + list_text(kWorkOrderTypes);
const std::string kCauseMessage = "Maintenance cause must be one of " + list_text(kMaintenanceCauses);
const std::string kStatusMessage = "Status must be one of " + list_text(kWorkOrderStatuses);
const std::string kFunctionMessage = "Function must be one of " + list_text(kTechnicianFunctions);
const std::string kRateMessage = "Hourly rate must be greater than 0";

}  // namespace

WorkOrderCreate read_work_order_create(const Json& body) {
    Reader r(models::work_orders, body);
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
    for (const char* k : {"title", "equipment_id"})
        if (r.sent(k) && r.at(k).is_null()) r.add(type_error(*models::work_orders.column(k), k, nullptr));
    r.finish();
    if (body.contains("horimeter") && !body["horimeter"].is_null()) out.horimeter = body["horimeter"];
    out.equipment_id = int_of(out.columns, "equipment_id").value_or(0);
    out.technician_id = int_of(out.columns, "technician_id");
    out.requested_by = text_of(out.columns, "requested_by");
    return out;
}

WorkOrderChange read_work_order_change(const Json& body) {
    Reader r(models::work_orders, body);
    WorkOrderChange out;
    for (const char* k : {"title", "description", "priority", "maintenance_cause", "technician_id", "assigned_to",
                          "estimated_hours", "actual_hours", "cost", "due_date", "started_at", "completed_at", "notes"})
        r.take(k, out.columns);
    // A status sent as null changes nothing.
    if (r.sent("status") && !r.at("status").is_null()) {
        r.vocabulary("status", kWorkOrderStatuses, kStatusMessage, false);
        if (r.at("status").is_string()) out.status = r.at("status").get<std::string>();
        else r.add(http::string_type(loc("status"), r.at("status")));
    }
    r.finish();
    out.technician_id = int_of(out.columns, "technician_id");
    return out;
}

TimeLogCreate read_time_log(const Json& body) {
    Reader r(models::time_logs, body);
    Columns cols;
    for (const char* k : {"technician", "start_time", "end_time"}) {
        r.require(k);
        if (r.sent(k) && r.at(k).is_null()) r.add(type_error(*models::time_logs.column(k), k, nullptr));
        else r.take(k, cols);
    }
    r.take("activity_description", cols);
    r.finish();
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

void check_technician(Reader& r, const Columns& cols) {
    r.vocabulary("function", kTechnicianFunctions, kFunctionMessage, false);
    for (const auto& [k, v] : cols)
        if (k == "hourly_rate" && !v.is_null() && v.double_or(0) <= 0)
            r.add(value_error("hourly_rate", kRateMessage, r.at("hourly_rate")));
    for (const char* k : {"name", "function", "hourly_rate"})
        if (r.sent(k) && r.at(k).is_null()) r.add(type_error(*models::technicians.column(k), k, nullptr));
}

}  // namespace

Columns read_technician_create(const Json& body) {
    Reader r(models::technicians, body);
    Columns cols;
    for (const char* k : {"name", "function", "hourly_rate"}) r.require(k);
    for (const char* k : {"name", "function", "hourly_rate", "hr_matricula", "phone", "email", "specialties"})
        r.take(k, cols);
    check_technician(r, cols);
    r.finish();
    return cols;
}

Columns read_technician_change(const Json& body) {
    Reader r(models::technicians, body);
    Columns cols;
    for (const char* k : {"name", "function", "hourly_rate", "hr_matricula", "phone", "email", "specialties", "is_active"})
        r.take(k, cols);
    check_technician(r, cols);
    r.finish();
    return cols;
}

}  // namespace zorv::schemas
