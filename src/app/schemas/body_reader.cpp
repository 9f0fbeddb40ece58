/*
 * Reads request bodies field by field in one of two modes, fixed when a reader is built: reading
 * checks values and gathers refusals in errors_, recording notes the requested fields in a Record.
 * describe() switches recording on through a thread-local pointer, runs a shape's read and builds
 * the schema from what was noted. Since one sequence of calls serves both modes, a new method
 * needs a branch for recording. A shape has to call finish() before it uses its results, because
 * that is where refusals are thrown and a recording run ends.
 */
#include "app/schemas/body_reader.hpp"

#include <algorithm>
#include <cmath>

#include "app/utils/text.hpp"

namespace zorv::schemas {

// What a describing read has recorded: the body's properties in the order asked for.
struct BodyReader::Record {
    Json properties = Json::object();
    std::vector<std::string> required;
};

namespace {

// Set by describe() for the length of one run and picked up by the constructor, so readers built
// inside a shape's read record without being told. Being thread-local, it leaves requests read on
// other threads alone.
thread_local BodyReader::Record* recording = nullptr;

// Thrown by a describing finish(): the shape's read stops there.
struct Described {};

// Gives at() something with a lasting address to return by reference while recording.
const Json kNull;

}  // namespace

Json BodyReader::describe(const std::function<void(const Json&)>& read) {
    Record record;
    recording = &record;
    try {
        // The empty object is only a placeholder: recording readers never look into it.
        read(Json::object());
    } catch (const Described&) {
    } catch (...) {
        // The pointer must be cleared on this path too; otherwise it would point to a destroyed
        // Record and the next reader on this thread would record into it.
        recording = nullptr;
        throw;
    }
    recording = nullptr;
    Json schema = {{"type", "object"}, {"properties", std::move(record.properties)}};
    if (!record.required.empty()) schema["required"] = record.required;
    return schema;
}

// Indexing creates a null entry on first use, which is turned into an object. The first type noted
// stays, so a later call can add to a field but not retype it.
Json& BodyReader::note(const std::string& key, const char* type) const {
    Json& p = record_->properties[key];
    if (p.is_null()) p = Json::object();
    if (type && !p.contains("type")) p["type"] = type;
    return p;
}

// Answering true while recording makes a shape walk the branches it guards with sent(), so fields
// asked for inside them are described as well.
bool BodyReader::sent(const std::string& key) const {
    if (record_) {
        note(key);
        return true;
    }
    return body_.is_object() && body_.contains(key);
}

// When reading, the key must be present, because body_.at throws for an absent one; call sent()
// first.
const Json& BodyReader::at(const std::string& key) const { return record_ ? kNull : body_.at(key); }

// The body is held by reference and must outlive the reader. A body that is not an object is
// refused here once, and the other methods then stay silent about it, so the client gets one error
// and not one for each field.
BodyReader::BodyReader(const Json& body) : body_(body), record_(recording) {
    if (record_) return;
    if (!body.is_object())
        errors_.push_back({Json::array({"body"}), "Input should be a valid dictionary or object to extract fields from",
                           "model_attributes_type", body, true});
}

BodyReader::BodyReader(const Json& body, const db::Table& table) : BodyReader(body) { table_ = &table; }

// The pointer leads into the body itself and is valid only as long as that body is.
const Json* BodyReader::value(const std::string& key) const {
    if (record_) {
        note(key);
        return nullptr;
    }
    if (!body_.is_object()) return nullptr;
    auto it = body_.find(key);
    if (it == body_.end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<std::string> BodyReader::text(const std::string& key) {
    // The type is noted before value() is called, since value() notes the key without one and
    // returns nothing while recording.
    if (record_) note(key, "string");
    const Json* v = value(key);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    errors_.push_back(http::string_type(loc(key), *v));
    return std::nullopt;
}

std::optional<int64_t> BodyReader::integer(const std::string& key) {
    if (record_) note(key, "integer");
    const Json* v = value(key);
    if (!v) return std::nullopt;
    if (v->is_number_integer()) return v->get<int64_t>();
    if (v->is_number_float()) {
        double d = v->get<double>();
        // A float counts as an integer only without a fraction: 3.0 gives 3, while 3.5 falls
        // through to the refusal below.
        if (std::floor(d) == d) return static_cast<int64_t>(d);
    }
    if (v->is_string())
        if (auto i = text::to_int(text::trim(v->get<std::string>()))) return *i;
    errors_.push_back(http::int_parsing(loc(key), *v));
    return std::nullopt;
}

std::optional<double> BodyReader::number(const std::string& key) {
    if (record_) note(key, "number");
    const Json* v = value(key);
    if (!v) return std::nullopt;
    if (v->is_number()) return v->get<double>();
    if (v->is_string())
        if (auto d = text::to_double(text::trim(v->get<std::string>()))) return *d;
    errors_.push_back(http::float_parsing(loc(key), *v));
    return std::nullopt;
}

bool BodyReader::take(const std::string& key, Columns& out) {
    if (record_) {
        Json& p = note(key);
        const Json typed = db::column_schema(*table_->column(key));
        // Only keys not yet noted are filled in, so a type or vocabulary noted earlier wins over
        // the column's declaration.
        for (const auto& [k, v] : typed.items())
            if (!p.contains(k)) p[k] = v;
        return false;
    }
    if (!sent(key)) return false;
    // The key must name a column of the table given to the constructor; the pointer is used
    // unchecked.
    const db::Column* c = table_->column(key);
    const Json& in = body_.at(key);
    // Checked before coerce so that a number sent for a text column is refused here. A null goes
    // on to coerce, which decides whether the column takes it.
    if (c->type == db::ColType::Text && !in.is_null() && !in.is_string()) {
        errors_.push_back(http::string_type(loc(key), in));
        return false;
    }
    auto v = table_->coerce(*c, in);
    if (!v) {
        errors_.push_back(type_error(*c, key, in));
        return false;
    }
    out.emplace_back(key, std::move(*v));
    return true;
}

void BodyReader::require(const std::string& key) {
    if (record_) {
        note(key);
        auto& req = record_->required;
        // Several calls may require the same key, and the schema should list it once.
        if (std::find(req.begin(), req.end(), key) == req.end()) req.push_back(key);
        return;
    }
    // The constructor has already refused a body that is not an object.
    if (!is_object()) return;
    if (!sent(key)) errors_.push_back(http::missing_field(loc(key)));
}

void BodyReader::vocabulary(const std::string& key, const std::vector<std::string>& allowed, const std::string& message,
                            bool null_allowed) {
    if (record_) {
        note(key, "string")["enum"] = allowed;
        return;
    }
    if (!sent(key)) return;
    const Json& in = body_.at(key);
    if (in.is_null() && null_allowed) return;
    if (in.is_string() && std::find(allowed.begin(), allowed.end(), in.get<std::string>()) != allowed.end()) return;
    // Reached by other types, whose refusal is left to the field's own read. A null that is not
    // allowed goes past this line and is refused with the vocabulary message.
    if (!in.is_string() && !in.is_null()) return;  // already a type error
    errors_.push_back(value_error(key, message, in));
}

void BodyReader::finish() const {
    // Leaves the shape's read at once, before it can use values that were never read; describe()
    // catches it.
    if (record_) throw Described{};
    if (!errors_.empty()) throw http::ValidationError(errors_);
}

std::optional<db::Value> BodyReader::column(const std::string& key, bool null_ok) {
    if (record_) {
        Columns ignored;
        take(key, ignored);
        return std::nullopt;
    }
    if (!sent(key)) return std::nullopt;
    const db::Column& c = *table_->column(key);
    const Json& in = body_.at(key);
    if (in.is_null()) {
        // An empty value means that null was sent, which callers can tell from nothing, the answer
        // for an absent or refused key.
        if (null_ok) return db::Value();
        errors_.push_back(type_error(c, key, in));
        return std::nullopt;
    }
    if (c.type == db::ColType::Text && !in.is_string()) {
        errors_.push_back(http::string_type(loc(key), in));
        return std::nullopt;
    }
    // Built ahead because two checks use it: one for a float that is already infinite or NaN, one
    // for a value that becomes so only through coerce.
    const http::FieldError not_finite{loc(key), "Input should be a finite number", "finite_number", in, true};
    if (c.type == db::ColType::Real && in.is_number_float() && !std::isfinite(in.get<double>())) {
        errors_.push_back(not_finite);
        return std::nullopt;
    }
    auto v = table_->coerce(c, in);
    if (!v || (c.type == db::ColType::Real && !std::isfinite(v->double_or(0)))) {
        // A missing result means the value did not fit the type; a present one can only be here
        // because it is not finite.
        errors_.push_back(v ? not_finite : type_error(c, key, in));
        return std::nullopt;
    }
    return v;
}

std::optional<db::Value> BodyReader::required_column(const std::string& key) {
    if (record_) require(key);
    // For a body that is not an object this is skipped and column() finds nothing, so no second
    // error is added. A sent null passes on to column(), which refuses it because null_ok is
    // false.
    if (is_object() && !sent(key)) {
        errors_.push_back(http::missing_field(loc(key)));
        return std::nullopt;
    }
    return column(key, false);
}

std::optional<double> BodyReader::positive_column(const std::string& key, const std::string& message) {
    if (record_) note(key)["exclusiveMinimum"] = 0;
    auto v = required_column(key);
    if (!v) return std::nullopt;
    double d = v->double_or(0);
    // Zero is refused along with negatives, matching the exclusive minimum noted above: 0 fails
    // and 0.5 passes.
    if (d <= 0) {
        errors_.push_back(value_error(key, message, at(key)));
        return std::nullopt;
    }
    return d;
}

std::vector<std::string> BodyReader::keys() const {
    std::vector<std::string> out;
    if (record_) {
        // With no real body to list, the table's columns stand in, so a shape that loops over
        // keys() describes each of them. Recording therefore needs a reader built with a table.
        for (const auto& c : table_->columns()) out.push_back(c.name);
    } else if (body_.is_object()) {
        for (const auto& [k, v] : body_.items()) out.push_back(k);
    }
    return out;
}

void BodyReader::demand(const std::string& key, const std::string& message) const {
    if (record_) {
        auto& req = record_->required;
        note(key);
        if (std::find(req.begin(), req.end(), key) == req.end()) req.push_back(key);
        return;
    }
    if (!body_.is_object()) return;
    auto it = body_.find(key);
    // Thrown immediately and not collected, so refusals gathered earlier are lost if this fires.
    // Call it ahead of the strict reads.
    if (it == body_.end() || it->is_null()) throw http::HttpError(400, message);
}

void BodyReader::describe_as(const std::string& key, Json schema, bool required) {
    if (!record_) return;
    Json& p = note(key);
    // Unlike note() and take(), this overwrites what was noted before, so a description given by
    // hand has the last word.
    for (auto& [k, v] : schema.items()) p[k] = v;
    if (required) require(key);
}

std::optional<std::string> BodyReader::text_or_number(const std::string& key) const {
    if (record_) {
        if (!note(key).contains("type")) note(key)["type"] = Json::array({"string", "number"});
        return std::nullopt;
    }
    if (!body_.is_object()) return std::nullopt;
    auto it = body_.find(key);
    if (it == body_.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    // The number keeps its JSON spelling, so 12 becomes the text "12".
    if (it->is_number()) return dump_json(*it);
    return std::nullopt;
}

http::FieldError BodyReader::value_error(const std::string& key, const std::string& msg, const Json& input) {
    return {loc(key), msg, "value_error", input, true};
}

http::FieldError BodyReader::type_error(const db::Column& c, const std::string& key, const Json& input) {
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

namespace {

// The comparison is exact: "NULL" or a single space is not absent here and goes on to the
// conversion.
bool means_absent(const Json& v) {
    if (v.is_null()) return true;
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        return s.empty() || s == "null";
    }
    return false;
}

}  // namespace

std::optional<DateTime> lenient_datetime(const Json& v) {
    if (means_absent(v) || !v.is_string()) return std::nullopt;
    return parse_datetime(v.get<std::string>());
}

std::optional<double> lenient_number(const Json& v) {
    if (means_absent(v)) return std::nullopt;
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) return text::to_double(v.get<std::string>());
    return std::nullopt;
}

std::optional<int64_t> lenient_integer(const Json& v) {
    if (means_absent(v)) return std::nullopt;
    if (v.is_number_integer()) return v.get<int64_t>();
    if (v.is_number_float()) {
        double d = std::trunc(v.get<double>());
        // The bound lies just under the int64 maximum of about 9.22e18, which keeps the cast below
        // defined. Truncation has already turned 2.9 into 2 and -2.9 into -2.
        if (!std::isfinite(d) || std::fabs(d) > 9.0e18) return std::nullopt;
        return static_cast<int64_t>(d);
    }
    if (v.is_string()) {
        if (auto i = text::to_int(v.get<std::string>())) return static_cast<int64_t>(*i);
    }
    return std::nullopt;
}

}  // namespace zorv::schemas
