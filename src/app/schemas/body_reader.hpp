#pragma once
// The one reader of JSON request bodies. Strict reads refuse a value of the wrong type and
// collect every refusal; finish() throws them together as one 422 list in the validators'
// shape (["body", key] locations, English messages). Lenient reads never refuse: a value
// that does not fit counts as absent.
//
// A shape's read also describes the body for the API document: `describe` runs it with
// readers that record each field they are asked for (name, type, required, vocabulary,
// bounds) instead of reading, as over a body where every key is sent as null; refusals are
// dropped, and the shape stops at its finish().
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/database/table.hpp"
#include "app/http/errors.hpp"
#include "app/utils/json.hpp"
#include "app/utils/time.hpp"

namespace zorv::schemas {

using Columns = std::vector<std::pair<std::string, db::Value>>;

class BodyReader {
public:
    // A body that is not a JSON object is refused (once); every read then finds nothing.
    explicit BodyReader(const Json& body);
    // Reads whose keys are columns of `table` (take) are typed by its declaration.
    BodyReader(const Json& body, const db::Table& table);

    bool is_object() const { return record_ || body_.is_object(); }
    // Recording fields for a description instead of reading.
    bool describing() const { return record_ != nullptr; }
    // Present, null included.
    bool sent(const std::string& key) const;
    const Json& at(const std::string& key) const;
    // Present and not null.
    const Json* value(const std::string& key) const;

    // Strict reads: nothing when absent or null.
    std::optional<std::string> text(const std::string& key);
    // Integral numbers and integer texts (trimmed).
    std::optional<int64_t> integer(const std::string& key);
    // Numbers and numeric texts (trimmed).
    std::optional<double> number(const std::string& key);
    // The key, when sent, as a column of the reader's table (texts must be JSON strings);
    // answers whether a value was taken.
    bool take(const std::string& key, Columns& out);
    // Refuses an absent key ("Field required") of an object body.
    void require(const std::string& key);
    // Refuses a sent text outside `allowed` (a null passes when `null_allowed`; values of
    // another type are left to the type check).
    void vocabulary(const std::string& key, const std::vector<std::string>& allowed, const std::string& message,
                    bool null_allowed);
    // The key's value as a column of the reader's table, or nothing when absent or refused:
    // null passes as a null value when `null_ok`, texts must be JSON strings, reals finite.
    std::optional<db::Value> column(const std::string& key, bool null_ok = true);
    // A required column: absent or null is refused.
    std::optional<db::Value> required_column(const std::string& key);
    // A required amount above zero; one at or below zero is refused with `message`.
    std::optional<double> positive_column(const std::string& key, const std::string& message);
    // Keys sent, in body order (describing: the columns of the reader's table).
    std::vector<std::string> keys() const;
    // Refuses an absent or null key at once, with 400 `message`, before any other check.
    void demand(const std::string& key, const std::string& message) const;
    // For a field read by hand: its schema in the description (reading: nothing).
    void describe_as(const std::string& key, Json schema, bool required = false);
    void refuse(http::FieldError e) {
        if (!record_) errors_.push_back(std::move(e));
    }
    // Throws every refusal collected, as one 422.
    void finish() const;

    // The JSON schema of the body `read` reads.
    static Json describe(const std::function<void(const Json&)>& read);

    // Lenient read: a JSON string, or a number as its JSON text; nothing otherwise.
    std::optional<std::string> text_or_number(const std::string& key) const;

    static Json loc(const std::string& key) { return Json::array({"body", key}); }
    static http::FieldError value_error(const std::string& key, const std::string& msg, const Json& input);
    // The refusal of `input` for a column of that type.
    static http::FieldError type_error(const db::Column& c, const std::string& key, const Json& input);

    struct Record;

private:
    Json& note(const std::string& key, const char* type = nullptr) const;

    const Json& body_;
    const db::Table* table_ = nullptr;
    std::vector<http::FieldError> errors_;
    Record* record_ = nullptr;  // describing
};

// The schema of a shape's body, for a route's registration: `.body = body_schema<read_x>`.
template <auto Read>
Json body_schema() {
    return BodyReader::describe([](const Json& body) { (void)Read(body); });
}

// The registry's lenient value readers: null, "" and "null" are absent, and so is any
// value that cannot be converted.
std::optional<DateTime> lenient_datetime(const Json& v);
std::optional<double> lenient_number(const Json& v);
// Whole numbers; reals are truncated toward zero, texts must be integer literals.
std::optional<int64_t> lenient_integer(const Json& v);

}  // namespace zorv::schemas
