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
// themselves: begin a container, then give values (and keys, inside objects). The text
// gathers in a small buffer of the writer's own and reaches the string in large appends;
// it is all there once each value at the top (the array of a list) is complete.
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void key(std::string_view k);
    // A key already written as JSON text with its colon (key_text), for keys repeated on
    // every row of a list.
    void prepared_key(std::string_view text) {
        separate();
        put(text.data(), text.size());
        after_key_ = true;
    }
    static std::string key_text(std::string_view k);
    void null() {
        separate();
        put("null", 4);
        top_done();
    }
    void boolean(bool b) {
        separate();
        if (b) put("true", 4);
        else put("false", 5);
        top_done();
    }
    void integer(int64_t i);
    void number(double d);
    void string(std::string_view s);
    // A string known to need no escaping (printable ASCII without '"' or '\\': formatted
    // date-times), copied as it is.
    void plain_string(std::string_view s) {
        separate();
        put('"');
        put(s.data(), s.size());
        put('"');
        top_done();
    }
    void value(const Json& v);

    // The buffered text: appended to the string in large pieces.
    void put(char c) {
        if (used_ == sizeof stage_) flush();
        stage_[used_++] = c;
    }
    void put(const char* p, size_t n) {
        if (n > sizeof stage_ - used_) {
            flush();
            if (n > sizeof stage_) {
                out_.append(p, n);
                return;
            }
        }
        for (size_t i = 0; i < n; ++i) stage_[used_ + i] = p[i];
        used_ += n;
    }

private:
    void open(char c) {
        separate();
        put(c);
        first_.push_back(true);
    }
    void close(char c) {
        put(c);
        first_.pop_back();
        top_done();
    }
    void separate() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (first_.empty()) return;
        if (!first_.back()) put(',');
        first_.back() = false;
    }
    void top_done() {
        if (first_.empty()) flush();
    }
    void flush() {
        out_.append(stage_, used_);
        used_ = 0;
    }
    std::string& out_;
    std::vector<char> first_;  // one per open container: nothing written in it yet
    bool after_key_ = false;
    size_t used_ = 0;
    char stage_[4096];
};

// Shortest decimal text that reads back to the same double, at least one decimal
// digit, fixed notation for exponents -4..15, otherwise d.ddde+XX.
std::string format_number(double value);
// The same text written into `buf` (at least kNumberChars long); returns its end.
constexpr size_t kNumberChars = 32;
char* format_number_to(char* buf, double value);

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
