#pragma once
// Refusals thrown by routes and layers. An HttpError becomes the status answer of its
// kind; a ValidationError becomes the 422 list; anything else is an unhandled failure.
#include <stdexcept>
#include <string>
#include <vector>

#include "app/http/message.hpp"
#include "app/utils/json.hpp"

namespace zorv::http {

class HttpError : public std::runtime_error {
public:
    HttpError(int status, std::string detail) : std::runtime_error(detail), status_(status), detail_(std::move(detail)) {}
    int status() const { return status_; }
    const std::string& detail() const { return detail_; }
    Headers headers;  // extra headers for the answer

private:
    int status_;
    std::string detail_;
};

struct FieldError {
    Json loc;  // e.g. ["body", "name"], ["query", "limit"], ["path", "id"]
    std::string msg;
    std::string type;
    Json input;  // the offending value, when known
    bool has_input = false;
};

class ValidationError : public std::runtime_error {
public:
    explicit ValidationError(std::vector<FieldError> errors)
        : std::runtime_error("validation error"), errors_(std::move(errors)) {}
    ValidationError(Json loc, std::string msg, std::string type)
        : ValidationError(std::vector<FieldError>{FieldError{std::move(loc), std::move(msg), std::move(type), nullptr, false}}) {}
    const std::vector<FieldError>& errors() const { return errors_; }
    Json to_json() const;

private:
    std::vector<FieldError> errors_;
};

// Builders for the usual refusals, in the shape the validators use.
FieldError missing_field(Json loc);
FieldError int_parsing(Json loc, const Json& input);
FieldError float_parsing(Json loc, const Json& input);
FieldError bool_parsing(Json loc, const Json& input);
FieldError string_type(Json loc, const Json& input);
// One error per text (or key) of a received JSON value that holds a NUL character, which
// neither database stores as sent; `loc` is where the value sits.
std::vector<FieldError> nul_text_errors(const Json& value, const Json& loc);

}  // namespace zorv::http
