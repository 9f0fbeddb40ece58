/*
 * Reads the equipment bodies for creation, reading changes, reading entries and weekly hours, and
 * builds schemas for the last three. How strictly a body is read depends on the function. Creation
 * stores null where the lenient readers give nothing, a reading change refuses with a validation
 * error, and a reading entry fills gaps with defaults and answers 400 to what it cannot convert.
 * Readings and weekly hours may come as numeric text but must be finite. The schemas are written
 * by hand apart from the readers, so the two have to be changed together.
 */
#include "app/schemas/maintenance_equipment.hpp"

#include <cmath>

#include "app/http/errors.hpp"
#include "app/utils/text.hpp"

namespace zorv::schemas {

namespace {

// Refuses at once instead of collecting: a wrong recorded_by is thrown before notes is looked at.
// The contains test must come first, since [] on a const object needs a key that exists.
std::optional<std::string> optional_text(const Json& body, const char* key) {
    if (!body.contains(key) || body[key].is_null()) return std::nullopt;
    if (body[key].is_string()) return body[key].get<std::string>();
    throw http::ValidationError({http::string_type(Json::array({"body", key}), body[key])});
}

// Looser than optional_text: a value that is not text is kept as its JSON text, so 12 becomes
// "12". The fallback covers absent and null only; an empty text stays empty.
std::string text_or(const Json& body, const char* key, const std::string& fallback) {
    if (!body.contains(key) || body[key].is_null()) return fallback;
    if (body[key].is_string()) return body[key].get<std::string>();
    return dump_json(body[key]);
}

}  // namespace

// `body` is a copy, so the caller's object is not changed. It must be a JSON object, because value
// throws on anything else.
std::vector<std::pair<std::string, Json>> equipment_creation_fields(Json body, bool form_variant) {
    if (form_variant) body.erase("plan_generation_mode");
    // Nothing becomes null, and a DateTime becomes ISO text because JSON has no date type.
    auto as_json = [](const auto& opt) -> Json {
        if (!opt) return nullptr;
        if constexpr (std::is_same_v<std::decay_t<decltype(*opt)>, DateTime>)
            return to_iso(*opt);
        else
            return *opt;
    };
    // Assigning through [] creates a key that was not sent, so the result carries these six keys
    // in every case, with null where there is no value.
    body["mobilization_date"] = as_json(lenient_datetime(body.value("mobilization_date", Json())));
    body["demobilization_date"] = as_json(lenient_datetime(body.value("demobilization_date", Json())));
    body["initial_horimeter"] = as_json(lenient_number(body.value("initial_horimeter", Json())));
    body["current_horimeter"] = as_json(lenient_number(body.value("current_horimeter", Json())));
    body["monthly_quota"] = as_json(lenient_number(body.value("monthly_quota", Json())));
    body["year"] = as_json(lenient_integer(body.value("year", Json())));
    // Must follow the conversions, which may only now have made the current reading null. With an
    // initial reading of 1200 and no current one, both are 1200; a current reading of 0 is kept.
    if (body["current_horimeter"].is_null()) body["current_horimeter"] = body["initial_horimeter"];
    if (!body.contains("status") || body["status"].is_null() ||
        (body["status"].is_string() && body["status"].get<std::string>().empty()))
        body["status"] = "Operacional";
    std::vector<std::pair<std::string, Json>> out;
    // Keys this function does not name are passed on as they were sent.
    for (auto it = body.begin(); it != body.end(); ++it) out.emplace_back(it.key(), it.value());
    return out;
}

ReadingChange reading_change(const Json& body) {
    if (!body.is_object())
        throw http::ValidationError({http::FieldError{Json::array({"body"}), "Input should be a valid dictionary",
                                                      "dict_type", body, true}});
    ReadingChange out;
    if (!body.contains("new_value")) throw http::ValidationError({http::missing_field(Json::array({"body", "new_value"}))});
    const Json& v = body["new_value"];
    // A null, true or list leaves `n` empty and is refused below, just like a text that is not a
    // number; "12.5" is read as 12.5.
    std::optional<double> n;
    if (v.is_number()) n = v.get<double>();
    else if (v.is_string()) n = text::to_double(v.get<std::string>());
    if (!n || !std::isfinite(*n))
        throw http::ValidationError({http::float_parsing(Json::array({"body", "new_value"}), v)});
    out.new_value = *n;
    out.recorded_by = optional_text(body, "recorded_by");
    out.notes = optional_text(body, "notes");
    return out;
}

Json reading_change_schema() {
    return {{"type", "object"},
            {"properties",
             {{"new_value", {{"type", {"number", "string"}}}},
              {"recorded_by", {{"type", {"string", "null"}}}},
              {"notes", {{"type", {"string", "null"}}}}}},
            {"required", {"new_value"}}};
}

// The defaults repeat those applied in reading_entry. No key is listed as required because the
// reader has a fallback for each one.
Json reading_entry_schema() {
    return {{"type", "object"},
            {"properties",
             {{"new_value", {{"type", {"number", "string"}}, {"default", 0}}},
              {"recorded_by", {{"type", "string"}, {"default", "Sistema"}}},
              {"notes", {{"type", "string"}, {"default", ""}}},
              {"recorded_date", {{"type", "string"}, {"examples", {"2026-03-01T08:00:00"}}}}}}};
}

ReadingEntry reading_entry(const Json& body) {
    ReadingEntry out;
    // A body that is not an object is read as an empty one, which gives 0, "Sistema", empty notes
    // and the current time.
    Json b = body.is_object() ? body : Json::object();
    const Json v = b.value("new_value", Json());
    if (v.is_null()) out.new_value = 0;
    else if (v.is_number()) out.new_value = v.get<double>();
    else if (v.is_string() && text::to_double(v.get<std::string>()))
        out.new_value = *text::to_double(v.get<std::string>());
    else
        throw http::HttpError(400, "Valor inválido: não foi possível converter " + dump_json(v) + " em número");
    if (!std::isfinite(out.new_value)) throw http::HttpError(400, "Valor inválido: número fora do intervalo");
    out.recorded_by = text_or(b, "recorded_by", "Sistema");
    out.notes = text_or(b, "notes", "");
    const Json d = b.value("recorded_date", Json());
    // Only an absent, null or empty date means now. Any other value must parse, so a number is
    // refused with 400 instead of being replaced by the clock.
    if (d.is_null() || (d.is_string() && d.get<std::string>().empty())) {
        out.recorded_at = local_now();
    } else {
        std::optional<DateTime> t;
        if (d.is_string()) t = parse_datetime(d.get<std::string>());
        if (!t) throw http::HttpError(400, "Valor inválido: data inválida " + dump_json(d));
        out.recorded_at = *t;
    }
    return out;
}

// Monday comes first, and week_days fills `hours` in this order, so hours[0] is Monday's.
const std::vector<std::string>& WeekDays::names() {
    static const std::vector<std::string> n{"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
    return n;
}

double WeekDays::total() const {
    double t = 0;
    for (double h : hours) t += h;
    return t;
}

Json week_hours_schema() {
    Json props = {{"equipment_id", {{"type", {"integer", "string"}}}},
                  {"week", {{"type", "string"}, {"examples", {"2026-W10"}}}}};
    for (const auto& day : WeekDays::names()) props[day] = {{"type", {"number", "string", "null"}}, {"default", 0}};
    return {{"type", "object"}, {"properties", std::move(props)}, {"required", {"equipment_id", "week"}}};
}

// Adds one entry per day, with 0.0 for a day that is absent, null or empty text. Monday 8 and
// tuesday "7.5" alone give 8, 7.5 and five zeros, a total of 15.5. equipment_id and week are not
// read here.
WeekDays week_days(const Json& body) {
    WeekDays out;
    for (const auto& day : WeekDays::names()) {
        const Json v = body.value(day, Json());
        if (v.is_null()) {
            out.hours.push_back(0.0);
            continue;
        }
        std::optional<double> n;
        if (v.is_number()) n = v.get<double>();
        else if (v.is_string()) n = v.get<std::string>().empty() ? std::optional<double>(0.0) : text::to_double(v.get<std::string>());
        // The first day that cannot be read ends the reading, so later days are not reported with
        // it.
        if (!n || !std::isfinite(*n)) throw http::ValidationError({http::float_parsing(Json::array({"body", day}), v)});
        out.hours.push_back(*n);
    }
    return out;
}

}  // namespace zorv::schemas
