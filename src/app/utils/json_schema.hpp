#pragma once
// Short forms for the JSON schemas of answers and hand-read bodies in the API document:
//   object({{"total", integer()}, {"rows", array_of(row)}})        every key required
//   object({{"id", integer()}}, {{"note", nullable(text())}})       second list: optional keys
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "app/database/table.hpp"
#include "app/utils/json.hpp"

namespace zorv::json_schema {

using Props = std::vector<std::pair<std::string, Json>>;

inline Json type(const char* name) { return {{"type", name}}; }
inline Json integer() { return type("integer"); }
inline Json number() { return type("number"); }
inline Json text() { return type("string"); }
inline Json boolean() { return type("boolean"); }
inline Json any() { return Json::object(); }
// A date or time written as text (ISO 8601).
inline Json date_text() { return {{"type", "string"}, {"description", "data ISO 8601"}}; }

// The schema, or null.
inline Json nullable(Json schema) {
    if (schema.contains("type") && schema["type"].is_string()) {
        schema["type"] = Json::array({schema["type"], "null"});
        return schema;
    }
    return {{"anyOf", Json::array({std::move(schema), type("null")})}};
}

inline Json array_of(Json items) { return {{"type", "array"}, {"items", std::move(items)}}; }

inline Json one_of_texts(const std::vector<std::string>& values) { return {{"type", "string"}, {"enum", values}}; }

// An object whose `required` keys are always written and `optional` ones sometimes.
inline Json object(const Props& required, const Props& optional = {}) {
    Json props = Json::object();
    Json names = Json::array();
    for (const auto& [k, v] : required) {
        props[k] = v;
        names.push_back(k);
    }
    for (const auto& [k, v] : optional) props[k] = v;
    Json out = {{"type", "object"}, {"properties", std::move(props)}};
    if (!names.empty()) out["required"] = std::move(names);
    return out;
}

// An object schema with more keys, each always written (a row's columns and what the
// answer adds to them).
inline Json with_keys(Json schema, const Props& more) {
    for (const auto& [k, v] : more) {
        schema["properties"][k] = v;
        schema["required"].push_back(k);
    }
    return schema;
}

// The columns of `table` a body may set, each as its declaration types it.
inline Json column_properties(const db::Table& table, std::initializer_list<std::string_view> left_out) {
    Json props = Json::object();
    for (const auto& c : table.columns()) {
        bool out = false;
        for (auto name : left_out) out = out || c.name == name;
        if (!out) props[c.name] = db::column_schema(c);
    }
    return props;
}

// An object keyed by free names (a status, a month), each value `values`.
inline Json map_of(Json values) { return {{"type", "object"}, {"additionalProperties", std::move(values)}}; }

// The common answer of a write that only reports it was done.
inline Json message() { return object({{"message", text()}}); }

}  // namespace zorv::json_schema
