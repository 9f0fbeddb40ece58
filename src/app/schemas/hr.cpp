/*
 * Turns the JSON bodies of the people and tool crib routes into typed column lists or small
 * structs. Each reader builds a ColumnReader on one table, takes its keys into `cols`, runs the
 * value rules on what was taken, then calls finish, which throws the collected refusals together.
 * Defaults and struct fields are filled in after finish, where the required columns are known to
 * be present. The same calls serve the API description: while BodyReader is describing, they
 * record keys and schemas, and finish ends the run. A rule placed after finish would have its
 * refusal lost.
 */
#include "app/schemas/hr.hpp"

#include <algorithm>

#include "app/http/errors.hpp"
#include "app/models/hr.hpp"
#include "app/models/tool_crib.hpp"
#include "app/schemas/body_reader.hpp"
#include "app/utils/text.hpp"

namespace zorv::schemas {

namespace {

// Gives "['A', 'B']" for A and B, and "[]" for an empty list.
std::string list_text(const std::vector<std::string>& values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += "'" + values[i] + "'";
    }
    return out + "]";
}

// Where a refusal points: for the key "name", the array ["body", "name"].
Json loc(const std::string& key) { return Json::array({"body", key}); }

http::FieldError value_error(const std::string& key, const std::string& msg, const Json& input) {
    return {loc(key), msg, "value_error", input, true};
}

// The refusal follows the column's type, not what was sent, so a null in a Real column is reported
// as a number that could not be parsed. Date and DateTime share one refusal, and the types not
// listed are reported as text.
http::FieldError type_error(const db::Column& c, const std::string& key, const Json& input) {
    switch (c.type) {
        case db::ColType::Integer: return http::int_parsing(loc(key), input);
        case db::ColType::Real: return http::float_parsing(loc(key), input);
        case db::ColType::Boolean: return http::bool_parsing(loc(key), input);
        case db::ColType::DateTime:
        case db::ColType::Date: return {loc(key), "Input should be a valid datetime", "datetime_parsing", input, true};
        default: return http::string_type(loc(key), input);
    }
}

// Reads keys of a body as columns of one table: typed as the column, texts only from
// JSON strings and within the column's length, every refusal collected. Under a
// description (BodyReader::describe) it records the keys it is asked for instead.
class ColumnReader {
public:
    // Keeps references to the table and the body, so both must outlive the reader. A body that is
    // not an object gets this one refusal; sent is then false for each key, so take and require
    // add none of their own.
    ColumnReader(const db::Table& table, const Json& body) : table_(table), body_(body), doc_(body, table) {
        if (!body.is_object())
            errors_.push_back({Json::array({"body"}), "Input should be a valid dictionary or object to extract fields from",
                               "model_attributes_type", body, true});
    }

    // True also for a key sent as null, which lets a change tell "set to null" from "leave alone".
    bool sent(const std::string& key) const { return body_.is_object() && body_.contains(key); }
    bool sent_value(const std::string& key) const { return sent(key) && !body_.at(key).is_null(); }
    // Throws when the key is absent, so callers ask sent first or work from a key already found in
    // the columns.
    const Json& at(const std::string& key) const { return body_.at(key); }

    // The key's value when sent (null included), typed as its column.
    std::optional<db::Value> value(const std::string& key, bool check_length = true) {
        // Nothing comes back in two cases: the key was not sent, or it was refused and the refusal
        // is in errors_. A key sent as null gives an empty Value instead.
        if (!sent(key)) return std::nullopt;
        // The key must name a column of the table, since the result of the lookup is dereferenced
        // as it is.
        const db::Column& c = *table_.column(key);
        const Json& in = body_.at(key);
        if (in.is_null()) return db::Value();
        if (c.type == db::ColType::Text) {
            // Tested before coerce, so a number such as 123 sent for a Text column is refused
            // instead of reaching the conversion.
            if (!in.is_string()) {
                errors_.push_back(http::string_type(loc(key), in));
                return std::nullopt;
            }
            // A column length of 0 or less sets no limit. With a length of 20, a text measuring 20
            // passes and one measuring 21 is refused.
            if (check_length && c.length > 0 && text::length(in.get<std::string>()) > static_cast<size_t>(c.length)) {
                errors_.push_back({loc(key), "String should have at most " + std::to_string(c.length) + " characters",
                                   "string_too_long", in, true});
                return std::nullopt;
            }
        }
        auto v = table_.coerce(c, in);
        if (!v) errors_.push_back(type_error(c, key, in));
        return v;
    }

    // Takes the key into `out` when sent. A key that may not be null is refused when sent
    // as null (it names a column the row cannot be without). Without `check_length` the
    // caller's own rule covers the text's length.
    void take(const std::string& key, Columns& out, bool may_be_null = true, bool check_length = true) {
        // Comes before the sent test because the key belongs in the description whether or not the
        // body carries it.
        if (doc_.describing()) doc_.describe_as(key, db::column_schema(*table_.column(key)));
        if (!sent(key)) return;
        // Has to stop here: value would accept the null and hand it on as an empty Value.
        if (!may_be_null && at(key).is_null()) {
            errors_.push_back(type_error(*table_.column(key), key, nullptr));
            return;
        }
        // A refused value stays out of `out`, so the rules run later on the columns do not refuse
        // the same key again.
        if (auto v = value(key, check_length)) out.emplace_back(key, std::move(*v));
    }

    // Looks for absence only; a required key sent as null passes here and is caught by take when
    // `may_be_null` is false.
    void require(const std::string& key) {
        if (doc_.describing()) doc_.require(key);
        if (body_.is_object() && !sent(key)) errors_.push_back(http::missing_field(loc(key)));
    }

    // Creation: required keys, which may not be null either.
    void take_required(const std::string& key, Columns& out, bool check_length = true) {
        // The two calls do not refuse a key twice: an absent one is refused by require and skipped
        // by take, a null one is refused by take alone.
        require(key);
        take(key, out, false, check_length);
    }

    // Fetches the sent value for the refusal through at, so a false `ok` needs a key that is in
    // the body.
    void refuse_unless(bool ok, const std::string& key, const std::string& msg) {
        if (!ok) errors_.push_back(value_error(key, msg, at(key)));
    }

    // A rule checked by hand, for the description (reading: nothing).
    void describe_as(const std::string& key, Json schema) { doc_.describe_as(key, std::move(schema)); }
    // Call it once the keys are taken and the rules have run. Code after it may rely on the
    // required columns being there.
    void finish() const {
        if (doc_.describing()) doc_.finish();  // ends the description here
        if (!errors_.empty()) throw http::ValidationError(errors_);
    }

private:
    const db::Table& table_;
    const Json& body_;
    std::vector<http::FieldError> errors_;
    BodyReader doc_;
};

// The pointer leads into `cols` and may dangle once the list grows, so do not use it after a call
// to set.
const db::Value* find(const Columns& cols, const std::string& key) {
    for (const auto& [k, v] : cols)
        if (k == key) return &v;
    return nullptr;
}

// Replaces an existing entry in place; appending would leave a key sent as null in the list twice,
// once null and once with its default.
void set(Columns& cols, const std::string& key, db::Value v) {
    for (auto& [k, old] : cols)
        if (k == key) {
            old = std::move(v);
            return;
        }
    cols.emplace_back(key, std::move(v));
}

// ---- employees ---------------------------------------------------------------------

const std::string kLaborTypeMessage = "labor_type must be one of " + list_text(models::kAllowedLaborTypes);
const std::string kSectorMessage = "sector must be one of " + list_text(models::kAllowedSectors);
const std::string kSalaryMessage = "initial_salary must be greater than 0";

const char* const kEmployeeRequired[] = {"name", "labor_type", "sector", "role", "initial_salary"};
const char* const kEmployeeOptional[] = {"corporate_email",        "personal_email",         "phone",
                                         "emergency_contact_name", "emergency_contact_phone", "emergency_contact_relation"};

// `v` must not be a null pointer. The comparison is exact, case included, and a value without text
// counts as not allowed.
bool one_of(const db::Value* v, const std::vector<std::string>& allowed) {
    auto t = v->as_text();
    return t && std::find(allowed.begin(), allowed.end(), *t) != allowed.end();
}

// The rules on the fields given with a value.
void check_employee(ColumnReader& r, const Columns& cols) {
    // The limits are described without looking at `cols`, because the description must show them
    // whatever the body holds.
    r.describe_as("labor_type", {{"enum", models::kAllowedLaborTypes}});
    r.describe_as("sector", {{"enum", models::kAllowedSectors}});
    r.describe_as("initial_salary", {{"exclusiveMinimum", 0}});
    if (const auto* v = find(cols, "labor_type"); v && !v->is_null())
        r.refuse_unless(one_of(v, models::kAllowedLaborTypes), "labor_type", kLaborTypeMessage);
    if (const auto* v = find(cols, "sector"); v && !v->is_null())
        r.refuse_unless(one_of(v, models::kAllowedSectors), "sector", kSectorMessage);
    if (const auto* v = find(cols, "initial_salary"); v && !v->is_null())
        r.refuse_unless(v->double_or(0) > 0, "initial_salary", kSalaryMessage);
}

// ---- shifts ------------------------------------------------------------------------

const std::string kTimeMessage = "time must be in HH:MM";

// Five characters with ":" as the third; the digits are not looked at.
bool hh_mm(const db::Value* v) {
    // For "07:00" the first three characters, "07:", equal the first two plus ":". "7:000" also
    // has five, but "7:0" is not "7::" and it fails; "99:99" passes.
    auto t = v->as_text();
    if (!t || text::length(*t) != 5) return false;
    return text::prefix(*t, 3) == text::prefix(*t, 2) + ":";
}

void check_shift_times(ColumnReader& r, const Columns& cols) {
    for (const char* k : {"start_time", "end_time"}) r.describe_as(k, {{"examples", {"07:00"}}});
    for (const char* k : {"start_time", "end_time"})
        if (const auto* v = find(cols, k); v && !v->is_null()) r.refuse_unless(hh_mm(v), k, kTimeMessage);
}

}  // namespace

// The rules run before finish, so a missing name and a salary of 0 come back in the same answer.
Columns read_employee_create(const Json& body) {
    ColumnReader r(models::employees, body);
    Columns cols;
    for (const char* k : kEmployeeRequired) r.take_required(k, cols);
    for (const char* k : kEmployeeOptional) r.take(k, cols);
    check_employee(r, cols);
    r.finish();
    return cols;
}

// Nothing is required: a key not sent is simply not in the result. Null is still refused for the
// keys creation requires.
Columns read_employee_change(const Json& body) {
    ColumnReader r(models::employees, body);
    Columns cols;
    for (const char* k : kEmployeeRequired) r.take(k, cols, false);
    for (const char* k : kEmployeeOptional) r.take(k, cols);
    r.take("is_active", cols);
    check_employee(r, cols);
    r.finish();
    return cols;
}

Columns read_shift_create(const Json& body) {
    ColumnReader r(models::hr_shifts, body);
    Columns cols;
    r.take_required("name", cols);
    // Length checking is off so that "07:00:00" is answered with the HH:MM message. A length
    // refusal would keep the value out of `cols`, and check_shift_times would not see it.
    for (const char* k : {"start_time", "end_time"}) r.take_required(k, cols, false);
    r.take("break_minutes", cols);
    check_shift_times(r, cols);
    r.finish();
    // Absent and null both become 0 here.
    if (const auto* v = find(cols, "break_minutes"); !v || v->is_null()) set(cols, "break_minutes", int64_t{0});
    return cols;
}

// A change gets no default: break_minutes left out of the body stays out of the result, so it is
// not reset to 0.
Columns read_shift_change(const Json& body) {
    ColumnReader r(models::hr_shifts, body);
    Columns cols;
    r.take("name", cols, false);
    for (const char* k : {"start_time", "end_time"}) r.take(k, cols, false, false);
    r.take("break_minutes", cols);
    check_shift_times(r, cols);
    r.finish();
    return cols;
}

Columns read_schedule_create(const Json& body) {
    ColumnReader r(models::hr_employee_schedules, body);
    Columns cols;
    for (const char* k : {"employee_id", "shift_id", "valid_from"}) r.take_required(k, cols);
    r.take("valid_to", cols);
    r.take("weekly_hours", cols);
    r.finish();
    // No weekly hours, or zero of them, means the default week.
    if (const auto* v = find(cols, "weekly_hours"); !v || v->double_or(0) == 0) set(cols, "weekly_hours", 44.0);
    return cols;
}

// employee_id is not read, so a change does not move a schedule to another employee. The default
// of 44 hours belongs to creation only.
Columns read_schedule_change(const Json& body) {
    ColumnReader r(models::hr_employee_schedules, body);
    Columns cols;
    for (const char* k : {"shift_id", "valid_from"}) r.take(k, cols, false);
    r.take("valid_to", cols);
    r.take("weekly_hours", cols);
    r.finish();
    return cols;
}

Columns read_punch(const Json& body) {
    ColumnReader r(models::hr_timeclock_logs, body);
    Columns cols;
    for (const char* k : {"employee_id", "action"}) r.take_required(k, cols);
    for (const char* k : {"timestamp", "source", "note"}) r.take(k, cols);
    // The match is exact: "in" and "out" pass, "IN" is refused.
    if (const auto* v = find(cols, "action"); v && !v->is_null()) {
        auto a = v->as_text();
        r.refuse_unless(a == "in" || a == "out", "action", "action must be 'in' or 'out'");
    }
    r.finish();
    // The server's own clock when the punch comes without a time.
    if (const auto* v = find(cols, "timestamp"); !v || v->is_null()) set(cols, "timestamp", local_now());
    // An empty source counts as absent and becomes "web"; an empty note is kept as sent.
    if (const auto* v = find(cols, "source"); !v || v->text_or("").empty()) set(cols, "source", "web");
    return cols;
}

PayrollInput read_payroll(const Json& body) {
    ColumnReader r(models::hr_payrolls, body);
    Columns cols;
    for (const char* k : {"employee_id", "period"}) r.take_required(k, cols);
    for (const char* k : {"base_salary", "overtime_hours", "overtime_value", "deductions", "net_pay"}) r.take(k, cols);
    r.finish();
    PayrollInput in;
    // Absent and null both give nothing. base_salary and net_pay stay that way, so the caller can
    // tell them from a real 0, while the other three numbers fall back to 0.0.
    auto number = [&](const char* k) -> std::optional<double> {
        const auto* v = find(cols, k);
        if (!v || v->is_null()) return std::nullopt;
        return v->as_double();
    };
    // These two lookups cannot come back empty: finish has already thrown if either key was
    // missing, null or refused.
    in.employee_id = find(cols, "employee_id")->int_or(0);
    in.period = find(cols, "period")->text_or("");
    in.base_salary = number("base_salary");
    in.overtime_hours = number("overtime_hours").value_or(0.0);
    in.overtime_value = number("overtime_value").value_or(0.0);
    in.deductions = number("deductions").value_or(0.0);
    in.net_pay = number("net_pay");
    return in;
}

Columns read_allocation(const Json& body) {
    ColumnReader r(models::hr_project_allocations, body);
    Columns cols;
    for (const char* k : {"employee_id", "project_code", "start_date"}) r.take_required(k, cols);
    r.take("end_date", cols);
    r.take("allocation_percent", cols);
    r.finish();
    // Zero is treated like an absent percentage: 0 becomes 100.0, while 50 stays 50.
    if (const auto* v = find(cols, "allocation_percent"); !v || v->double_or(0) == 0) set(cols, "allocation_percent", 100.0);
    return cols;
}

LoanInput read_loan(const Json& body) {
    ColumnReader r(models::tool_loans, body);
    Columns cols;
    for (const char* k : {"employee_id", "material_id"}) r.take_required(k, cols);
    r.take("quantity", cols);
    r.take("notes", cols);
    // Looks at the quantity as sent, ahead of any default: an explicit 0 is refused, while an
    // absent or null one passes and leaves the 1.0 of LoanInput in place.
    if (const auto* v = find(cols, "quantity"); v && !v->is_null())
        r.refuse_unless(v->double_or(0) > 0, "quantity", "quantity must be greater than 0");
    r.finish();
    LoanInput in;
    in.employee_id = find(cols, "employee_id")->int_or(0);
    in.material_id = find(cols, "material_id")->int_or(0);
    if (const auto* v = find(cols, "quantity"); v && !v->is_null()) in.quantity = v->double_or(1.0);
    if (const auto* v = find(cols, "notes")) in.notes = v->as_text();
    return in;
}

// Read against the loans table, so the notes have the same type and length limit as on the loan
// itself.
ReturnInput read_return(const Json& body) {
    ColumnReader r(models::tool_loans, body);
    Columns cols;
    r.take("notes", cols);
    r.finish();
    ReturnInput in;
    if (const auto* v = find(cols, "notes")) in.notes = v->as_text();
    return in;
}

}  // namespace zorv::schemas
