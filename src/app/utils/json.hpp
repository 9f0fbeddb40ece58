#pragma once
// JSON values keep the key order they were built in; numbers are written in the
// shortest round-trip form with at least one decimal ("1500.0").
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {

using Json = nlohmann::ordered_json;

// Writes compact JSON (separators "," and ":"), non-ASCII characters as they are,
// invalid UTF-8 replaced, doubles through format_number. NaN/inf become null.
std::string dump_json(const Json& value);

// Writes JSON text straight into a string, exactly as dump_json prints the same value,
// without building the value first (list answers of thousands of rows). Commas come by
// themselves: begin a container, then give values (and keys, inside objects).
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void key(std::string_view k);
    void null() { separate(); out_ += "null"; }
    void boolean(bool b) { separate(); out_ += b ? "true" : "false"; }
    void integer(int64_t i);
    void number(double d);
    void string(std::string_view s);
    void value(const Json& v);

private:
    void open(char c);
    void close(char c);
    void separate();
    std::string& out_;
    std::vector<bool> first_;  // one per open container: nothing written in it yet
    bool after_key_ = false;
};

// Shortest decimal text that reads back to the same double, at least one decimal
// digit, fixed notation for exponents -4..15, otherwise d.ddde+XX.
std::string format_number(double value);

// Deepest nesting of arrays and objects accepted in received JSON.
constexpr size_t kMaxJsonDepth = 512;

// Parses JSON text; nullopt when it is not valid JSON or nests deeper than kMaxJsonDepth.
std::optional<Json> parse_json(std::string_view text);

// Appends a key known not to be in the object yet, without the lookup that
// operator[] does (objects keep their keys in a vector).
inline void append_new_key(Json& object, std::string key, Json value) {
    if (!object.is_object()) object = Json::object();
    auto& map = object.get_ref<Json::object_t&>();
    using Base = std::vector<std::pair<const std::string, Json>>;
    static_cast<Base&>(map).emplace_back(std::move(key), std::move(value));
}

// Truthiness of a JSON value as the registration and user forms read it:
// false, null, 0, "", [] and {} are false; anything else is true.
bool json_truthy(const Json& value);

}  // namespace zorv
