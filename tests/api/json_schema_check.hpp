#pragma once
// A JSON Schema check over the subset the API document uses (type, properties, required,
// items, enum, const, $ref into the document, anyOf, additionalProperties, bounds). A
// keyword outside the subset is reported, so the check never passes a schema it skipped.
#include <string>
#include <vector>

#include "app/utils/json.hpp"

namespace zorv::testing {

// Every mismatch of `value` against `schema`, as "$.path: what"; `document` resolves $ref.
std::vector<std::string> schema_errors(const Json& value, const Json& schema, const Json& document,
                                       const std::string& at = "$");

}  // namespace zorv::testing
