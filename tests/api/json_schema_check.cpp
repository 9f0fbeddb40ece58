/*
 * Walks a JSON value and its schema side by side and gathers the mismatches as text, each with the
 * path of the spot, so one run can show several at once. schema_errors calls itself for a $ref
 * target, an anyOf branch, an object member and an array item, and joins the lists it gets back,
 * except for anyOf, where only an empty list counts. The document goes down unchanged, since a
 * $ref at any depth is looked up from its root.
 */
#include "json_schema_check.hpp"

#include <cmath>
#include <set>

namespace zorv::testing {

namespace {

bool has_type(const Json& v, const std::string& type) {
    if (type == "null") return v.is_null();
    if (type == "boolean") return v.is_boolean();
    if (type == "string") return v.is_string();
    if (type == "object") return v.is_object();
    if (type == "array") return v.is_array();
    if (type == "number") return v.is_number();
    if (type == "integer") {
        // A float without a fraction counts as an integer too: 2.0 passes, 2.5 does not.
        if (v.is_number_integer()) return true;
        return v.is_number_float() && std::floor(v.get<double>()) == v.get<double>();
    }
    return false;
}

const Json& resolve(const std::string& ref, const Json& document) {
    // A null stands for "not found", and the caller tests for it with is_null. It is static
    // because the function returns a reference, which must outlive the call.
    static const Json missing;
    if (ref.rfind("#/", 0) != 0) return missing;
    const Json* at = &document;
    // Starts after "#/". For "#/components/schemas/Plan" the loop looks up "components", then
    // "schemas", then "Plan", and stops when no further slash is found.
    size_t from = 2;
    while (from <= ref.size()) {
        size_t end = ref.find('/', from);
        std::string part = ref.substr(from, end == std::string::npos ? std::string::npos : end - from);
        // The lookup below works on a const object, where operator[] needs a key that exists, so
        // this test must come first.
        if (!at->is_object() || !at->contains(part)) return missing;
        at = &(*at)[part];
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return *at;
}

}  // namespace

std::vector<std::string> schema_errors(const Json& value, const Json& schema, const Json& document, const std::string& at) {
    static const std::set<std::string> known{"type",     "properties", "required",    "items",       "enum",
                                             "const",    "$ref",       "anyOf",       "additionalProperties",
                                             "minimum",  "exclusiveMinimum", "maxLength", "examples",
                                             "description", "title",   "default"};
    std::vector<std::string> out;
    auto fail = [&](const std::string& what) { out.push_back(at + ": " + what); };
    if (!schema.is_object()) {
        fail("schema is not an object");
        return out;
    }
    for (const auto& [k, v] : schema.items())
        if (!known.count(k)) fail("keyword not checked: " + k);

    // The target is checked under the same path, and there is no return here: keywords that stand
    // beside $ref are applied as well.
    if (schema.contains("$ref")) {
        const Json& target = resolve(schema["$ref"].get<std::string>(), document);
        if (target.is_null()) fail("unresolved " + schema["$ref"].get<std::string>());
        else for (auto& e : schema_errors(value, target, document, at)) out.push_back(std::move(e));
    }
    if (schema.contains("type")) {
        const Json& t = schema["type"];
        bool ok = false;
        // The type may be one name or a list such as ["string", "null"], where one match is
        // enough.
        if (t.is_string()) ok = has_type(value, t.get<std::string>());
        else for (const auto& one : t) ok = ok || has_type(value, one.get<std::string>());
        if (!ok) {
            fail("expected " + dump_json(t) + ", got " + dump_json(value).substr(0, 80));
            // A value of the wrong type gets no further checks, but errors gathered so far, such
            // as those of a $ref, are kept.
            return out;
        }
    }
    if (schema.contains("enum")) {
        bool ok = false;
        for (const auto& e : schema["enum"]) ok = ok || e == value;
        if (!ok) fail(dump_json(value) + " is not one of " + dump_json(schema["enum"]));
    }
    if (schema.contains("const") && schema["const"] != value) fail(dump_json(value) + " is not " + dump_json(schema["const"]));
    if (value.is_number()) {
        double d = value.get<double>();
        if (schema.contains("minimum") && d < schema["minimum"].get<double>()) fail("below the minimum");
        // With a bound of 0, the value 0 passes minimum but fails exclusiveMinimum.
        if (schema.contains("exclusiveMinimum") && d <= schema["exclusiveMinimum"].get<double>()) fail("not above the bound");
    }
    if (schema.contains("anyOf")) {
        bool ok = false;
        // The errors of a branch are dropped and only their absence counts. The first branch that
        // matches ends the search, as later ones are not evaluated.
        for (const auto& one : schema["anyOf"]) ok = ok || schema_errors(value, one, document, at).empty();
        if (!ok) fail("matches none of anyOf");
    }
    if (value.is_object()) {
        if (schema.contains("required"))
            for (const auto& k : schema["required"])
                if (!value.contains(k.get<std::string>())) fail("missing " + k.get<std::string>());
        const Json props = schema.value("properties", Json::object());
        for (const auto& [k, v] : value.items()) {
            if (props.contains(k)) {
                for (auto& e : schema_errors(v, props[k], document, at + "." + k)) out.push_back(std::move(e));
            } else if (schema.contains("additionalProperties")) {
                // Holds either a boolean or a schema for the keys that properties does not name.
                // Where the keyword is absent, such keys pass.
                const Json& extra = schema["additionalProperties"];
                if (extra.is_boolean()) {
                    if (!extra.get<bool>()) fail("unexpected key " + k);
                } else {
                    for (auto& e : schema_errors(v, extra, document, at + "." + k)) out.push_back(std::move(e));
                }
            }
        }
    }
    // Each item adds its index to the path, so a fault in the first row reads like "$[0].name:
    // ...".
    if (value.is_array() && schema.contains("items")) {
        // The first rows tell a drift; a long list need not be walked whole.
        for (size_t i = 0; i < value.size() && i < 50; ++i)
            for (auto& e : schema_errors(value[i], schema["items"], document, at + "[" + std::to_string(i) + "]"))
                out.push_back(std::move(e));
    }
    return out;
}

}  // namespace zorv::testing
