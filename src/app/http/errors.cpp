/*
 * Builds the field errors of a refused request and turns a list of them into the JSON answer body.
 * The builders fix the wording and type of each common refusal, while the NUL check walks a whole
 * JSON value and reports every offending text with its path.
 */
#include "app/http/errors.hpp"

namespace zorv::http {

Json ValidationError::to_json() const {
    Json list = Json::array();
    for (const auto& e : errors_) {
        Json item = Json::object();
        item["type"] = e.type;
        item["loc"] = e.loc;
        item["msg"] = e.msg;
        // Left out when no value was recorded, so a missing field is not confused with one sent as
        // null.
        if (e.has_input) item["input"] = e.input;
        list.push_back(std::move(item));
    }
    Json out = Json::object();
    out["detail"] = std::move(list);
    return out;
}

// The braces fill FieldError by position: loc, msg, type, input, has_input. The message therefore
// comes before the type, here and in the builders below.
FieldError missing_field(Json loc) { return {std::move(loc), "Field required", "missing", nullptr, false}; }

FieldError int_parsing(Json loc, const Json& input) {
    return {std::move(loc), "Input should be a valid integer, unable to parse string as an integer", "int_parsing", input, true};
}

FieldError float_parsing(Json loc, const Json& input) {
    return {std::move(loc), "Input should be a valid number, unable to parse string as a number", "float_parsing", input, true};
}

FieldError bool_parsing(Json loc, const Json& input) {
    return {std::move(loc), "Input should be a valid boolean, unable to interpret input", "bool_parsing", input, true};
}

FieldError string_type(Json loc, const Json& input) {
    return {std::move(loc), "Input should be a valid string", "string_type", input, true};
}

namespace {

bool has_nul(const std::string& s) { return s.find('\0') != std::string::npos; }

// Received values nest at most kMaxJsonDepth levels, which bounds the recursion.
void collect_nul_texts(const Json& value, Json& loc, std::vector<FieldError>& out) {
    auto refuse = [&](const Json& input) {
        out.push_back({loc, "Input should not contain NUL characters", "string_nul", input, true});
    };
    if (value.is_string()) {
        if (has_nul(value.get_ref<const std::string&>())) refuse(value);
    } else if (value.is_array()) {
        for (size_t i = 0; i < value.size(); ++i) {
            // The path grows by one step for the child and shrinks again after it, so siblings
            // start from the same loc. Under ["body"], a bad text in {"a": ["x"]} is reported at
            // ["body", "a", 0].
            loc.push_back(i);
            collect_nul_texts(value[i], loc, out);
            loc.erase(loc.size() - 1);
        }
    } else if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            loc.push_back(it.key());
            // The key is already in loc here, and its value is still walked, so one member can
            // give two errors.
            if (has_nul(it.key())) refuse(it.key());
            collect_nul_texts(it.value(), loc, out);
            loc.erase(loc.size() - 1);
        }
    }
}

}  // namespace

std::vector<FieldError> nul_text_errors(const Json& value, const Json& loc) {
    std::vector<FieldError> out;
    // A working copy, because the walk edits the path in place; it must be an array for the steps
    // to be appended.
    Json at = loc;
    collect_nul_texts(value, at, out);
    return out;
}

}  // namespace zorv::http
