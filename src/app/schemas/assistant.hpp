#pragma once
// The body of a question to the maintenance assistant.
#include <string>
#include <vector>

#include "app/utils/json.hpp"

namespace zorv::schemas {

struct AIChatMessage {
    std::string role;
    std::string content;
};

struct AIChatRequest {
    std::vector<AIChatMessage> messages;  // required, oldest first
    Json filters = Json::object();        // optional; an object when sent

    // 422 for a body without `messages`, a message without a text role or content, or
    // filters that are not an object.
    static AIChatRequest read(const Json& body);
};

}  // namespace zorv::schemas
