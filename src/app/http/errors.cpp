#include "app/http/errors.hpp"

namespace zorv::http {

Json ValidationError::to_json() const {
    Json list = Json::array();
    for (const auto& e : errors_) {
        Json item = Json::object();
        item["type"] = e.type;
        item["loc"] = e.loc;
        item["msg"] = e.msg;
        if (e.has_input) item["input"] = e.input;
        list.push_back(std::move(item));
    }
    Json out = Json::object();
    out["detail"] = std::move(list);
    return out;
}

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

}  // namespace zorv::http
