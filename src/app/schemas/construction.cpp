/*
 * Converts the JSON bodies for tasks, measurements, sub-stages and contract values into input
 * structs, stopping at the first fault instead of collecting them. Each read checks that the body
 * is an object, then fetches members through small helpers that treat null as absent. Wrong types
 * and malformed values raise a runtime_error naming the key, while overlong text, non-finite
 * numbers and missing required fields raise a 400. The schemas at the end are written by hand and
 * not derived from the reads, so a changed field or limit has to be changed in both places.
 */
#include "app/schemas/construction.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "app/http/errors.hpp"
#include "app/utils/json_schema.hpp"
#include "app/utils/text.hpp"

namespace zorv::schemas {

namespace {

// Folds absent and null into one answer, which the helpers below build on. The pointer leads into
// the body and lives only as long as it does.
const Json* member(const Json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string shown(const Json& v) { return dump_json(v); }

// A number or numeric text; nothing when absent, null or empty text.
std::optional<double> number(const Json& body, const char* key) {
    const Json* v = member(body, key);
    if (!v) return std::nullopt;
    return number_value(*v, key);
}

// An integer or integer text; 0 when absent, null, empty text or 0.
int64_t identifier(const Json& body, const char* key) {
    const Json* v = member(body, key);
    if (!v) return 0;
    if (v->is_number_integer()) return v->get<int64_t>();
    if (v->is_number_float()) {
        double d = v->get<double>();
        // Below 9e15 a double still holds whole numbers exactly, so the cast cannot change the id:
        // 7.0 gives 7, while 7.5 ends in the error below.
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9e15) return static_cast<int64_t>(d);
    }
    if (v->is_string()) {
        std::string t = text::trim(v->get<std::string>());
        // Blank text counts as not given, like null, and not as malformed.
        if (t.empty()) return 0;
        if (auto i = text::to_int(t)) return *i;
    }
    throw std::runtime_error(std::string("número inteiro inválido em ") + key + ": " + shown(*v));
}

// The text comes back untrimmed, and a number is an error here, not converted; callers trim where
// they want it.
std::optional<std::string> text_of(const Json& body, const char* key) {
    const Json* v = member(body, key);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    throw std::runtime_error(std::string("texto esperado em ") + key + ": " + shown(*v));
}

std::string limited(std::string value, const char* key, size_t max) {
    // A max of 0 means no limit. The length comes from text::length, not from the byte size.
    if (max && text::length(value) > max)
        throw http::HttpError(400, std::string("Texto muito longo em ") + key + " (máximo " + std::to_string(max) +
                                       " caracteres)");
    return value;
}

std::string stripped(const Json& body, const char* key, size_t max = 0) {
    // Trimming comes first, so surrounding spaces do not count toward the limit.
    return limited(text::trim(text_of(body, key).value_or("")), key, max);
}

// The caller must make sure that s reaches from + n. The cast is needed because isdigit is
// undefined for negative char values, which non-ASCII bytes can be.
bool digits(const std::string& s, size_t from, size_t n) {
    for (size_t i = from; i < from + n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// A calendar date written exactly YYYY-MM-DD; nothing when absent or empty.
std::optional<std::string> day(const Json& body, const char* key) {
    auto t = text_of(body, key);
    if (!t || t->empty()) return std::nullopt;
    const std::string& s = *t;
    // The size test stands first because the tests after it index into the text. Nothing is
    // trimmed, so a date with a leading space is refused.
    bool form = s.size() == 10 && s[4] == '-' && s[7] == '-' && digits(s, 0, 4) && digits(s, 5, 2) && digits(s, 8, 2);
    if (form) {
        int y = std::stoi(s.substr(0, 4)), m = std::stoi(s.substr(5, 2)), d = std::stoi(s.substr(8, 2));
        static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        // A month outside 1 to 12 gives a last day of 0, which no day can satisfy. For February,
        // 2024 gives 29 and 2023 gives 28, so 2023-02-29 is refused; 1900 is no leap year, 2000
        // is.
        int last = m >= 1 && m <= 12 ? kDays[m - 1] + (m == 2 && leap ? 1 : 0) : 0;
        if (y >= 1 && d >= 1 && d <= last) return s;
    }
    throw std::runtime_error(std::string("data inválida em ") + key + ": '" + s + "' (use o formato AAAA-MM-DD)");
}

// A list of resource lines, each an object, kept exactly as sent; empty when absent.
Json lines(const Json& body, const char* key) {
    const Json* v = member(body, key);
    if (!v) return Json::array();
    if (!v->is_array()) throw std::runtime_error(std::string("a lista ") + key + " deve ser uma lista de objetos");
    // Only the kind of each line is checked; the keys inside are left to whoever uses the list.
    for (const auto& line : *v)
        if (!line.is_object()) throw std::runtime_error(std::string("linha de ") + key + " não é um objeto: " + shown(line));
    return *v;
}

}  // namespace

std::optional<double> number_value(const Json& v, const std::string& what) {
    if (v.is_null()) return std::nullopt;
    double d = 0;
    if (v.is_number()) {
        d = v.get<double>();
    } else if (v.is_string()) {
        std::string t = text::trim(v.get<std::string>());
        // Blank text is reported as no value, which lets callers apply their default.
        if (t.empty()) return std::nullopt;
        // Decimal text only ("12", "-3.5", "1e3"); hexadecimal forms are not numbers here.
        bool hex = t.find_first_of("xX") != std::string::npos;
        char* end = nullptr;
        d = std::strtod(t.c_str(), &end);
        // strtod stops at the first character it cannot use, so "12abc" leaves end short of the
        // text's end and is refused.
        if (hex || end != t.c_str() + t.size())
            throw std::runtime_error("valor numérico inválido em " + what + ": " + shown(v));
    } else {
        throw std::runtime_error("valor numérico inválido em " + what + ": " + shown(v));
    }
    // strtod accepts "inf" and "nan" and overflows "1e999" to infinity, so texts need this check
    // as much as numbers do.
    if (!std::isfinite(d)) refuse_non_finite(what);
    return d;
}

void refuse_non_finite(const std::string& what) { throw http::HttpError(400, "Valor numérico inválido em " + what); }

const Json& construction_body(const Json& body) {
    if (!body.is_object())
        throw http::ValidationError({http::FieldError{Json::array({"body"}),
                                                      "Input should be a valid dictionary", "dict_type", body, true}});
    return body;
}

TaskInput TaskInput::read(const Json& body) {
    construction_body(body);
    TaskInput in;
    in.sub_stage_id = identifier(body, "sub_stage_id");
    in.name = stripped(body, "name", 200);
    in.task_type = stripped(body, "task_type", 50);
    // identifier() gives 0 for an absent id, so a sent 0 is reported as missing too. A wrong type
    // or an overlong name has already thrown by this point.
    if (in.sub_stage_id == 0 || in.name.empty() || in.task_type.empty())
        throw http::HttpError(400, "Campos obrigatórios ausentes: sub_stage_id, name, task_type");
    in.unit = stripped(body, "unit", 20);
    if (in.unit.empty()) in.unit = "unidade";
    in.quantity_planned = number(body, "quantity_planned").value_or(0.0);
    // Blank notes become an empty text, while absent or null notes leave the field unset.
    if (auto n = text_of(body, "notes")) in.notes = text::trim(*n);
    in.start_date = day(body, "start_date");
    in.end_date = day(body, "end_date");
    in.labor_plan = lines(body, "labor_plan");
    in.equipment_plan = lines(body, "equipment_plan");
    return in;
}

MeasurementInput MeasurementInput::read(const Json& body) {
    construction_body(body);
    MeasurementInput in;
    auto raw_date = text_of(body, "date");
    if (!raw_date || raw_date->empty()) throw http::HttpError(400, "Data da medição é obrigatória");
    // Dereferencing is sound because day() returns nothing only for absent or empty text, both
    // ruled out above; a malformed date throws.
    in.date = *day(body, "date");
    in.quantity_executed = number(body, "quantity_executed").value_or(0.0);
    // Kept exactly as sent, unlike a task's notes, which are trimmed.
    in.notes = text_of(body, "notes");
    if (auto p = text_of(body, "photo_path")) in.photo_path = limited(*p, "photo_path", 300);
    in.labor_realized = lines(body, "labor_realized");
    in.equipment_used = lines(body, "equipment_used");
    return in;
}

SubStageInput SubStageInput::read(const Json& body) {
    construction_body(body);
    SubStageInput in;
    in.macro_stage_id = identifier(body, "macro_stage_id");
    in.name = stripped(body, "name", 200);
    if (in.macro_stage_id == 0 || in.name.empty())
        throw http::HttpError(400, "Campos obrigatórios ausentes: macro_stage_id, name");
    // An absent order becomes 0, the same as one sent as 0.
    in.order = identifier(body, "order");
    in.contractual_value = number(body, "contractual_value").value_or(0.0);
    return in;
}

ContractValueInput ContractValueInput::read(const Json& body) {
    construction_body(body);
    ContractValueInput in;
    const Json* v = member(body, "contractual_value");
    // Absent or null leaves the value unset, and that is not an error.
    if (!v) return in;
    in.contractual_value = number(body, "contractual_value");
    // Blank text also reads as no number, but here the key was sent, so it is refused and not
    // taken for an absent value.
    if (!in.contractual_value) throw std::runtime_error("valor numérico inválido em contractual_value: " + shown(*v));
    return in;
}

namespace {

namespace js = json_schema;

Json nullable(Json s) { return js::nullable(std::move(s)); }
// Text is listed because number_value() also accepts numeric strings such as "12".
Json numeric() { return {{"type", Json::array({"number", "string", "null"})}}; }
Json identifier_schema() { return {{"type", Json::array({"integer", "string"})}}; }
Json day_schema() { return nullable({{"type", "string"}, {"description", "AAAA-MM-DD"}}); }
Json text_up_to(int max) { return {{"type", "string"}, {"maxLength", max}}; }
Json resource_lines() { return js::array_of({{"type", "object"}}); }

// The required list is added only when it has entries, so a body without mandatory fields carries
// no such key.
Json body(js::Props props, std::vector<std::string> required) {
    Json out = js::object({}, props);
    if (!required.empty()) out["required"] = required;
    return out;
}

}  // namespace

// The lengths 200, 50 and 20 and the three required names repeat what TaskInput::read enforces.
Json task_body_schema() {
    return body({{"sub_stage_id", identifier_schema()},
                 {"name", text_up_to(200)},
                 {"task_type", text_up_to(50)},
                 {"unit", text_up_to(20)},
                 {"quantity_planned", numeric()},
                 {"notes", nullable(js::text())},
                 {"start_date", day_schema()},
                 {"end_date", day_schema()},
                 {"labor_plan", resource_lines()},
                 {"equipment_plan", resource_lines()}},
                {"sub_stage_id", "name", "task_type"});
}

// The date is not nullable, unlike a task's dates, because MeasurementInput::read refuses a body
// without one.
Json measurement_body_schema() {
    return body({{"date", {{"type", "string"}, {"description", "AAAA-MM-DD"}}},
                 {"quantity_executed", numeric()},
                 {"notes", nullable(js::text())},
                 {"photo_path", nullable(text_up_to(300))},
                 {"labor_realized", resource_lines()},
                 {"equipment_used", resource_lines()}},
                {"date"});
}

Json substage_body_schema() {
    return body({{"macro_stage_id", identifier_schema()},
                 {"name", text_up_to(200)},
                 {"order", identifier_schema()},
                 {"contractual_value", numeric()}},
                {"macro_stage_id", "name"});
}

Json contract_value_body_schema() { return body({{"contractual_value", numeric()}}, {"contractual_value"}); }

}  // namespace zorv::schemas
