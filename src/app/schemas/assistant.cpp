/*
 * Turns the JSON body of an assistant question into messages and filters, gathering refusals in a
 * BodyReader so that one response can report several faults. Messages are checked one by one, then
 * the filters, and finish() throws before a partly filled request can be returned. When the body
 * is only being described, at() yields null and the refusal that follows is dropped, so the same
 * path records both keys.
 */
#include "app/schemas/assistant.hpp"

#include "app/schemas/body_reader.hpp"

namespace zorv::schemas {

AIChatRequest AIChatRequest::read(const Json& body) {
    BodyReader r(body);
    AIChatRequest in;
    r.require("messages");
    // require() only records the refusal and does not stop the read, so without this guard at()
    // would be called on an absent key.
    if (r.sent("messages")) {
        const Json& list = r.at("messages");
        if (!list.is_array()) {
            r.refuse({BodyReader::loc("messages"), "Input should be a valid list", "list_type", list, true});
        } else {
            for (size_t i = 0; i < list.size(); ++i) {
                const Json& m = list[i];
                // The index is part of the location: a second message without content is reported
                // at ["body", "messages", 1, "content"].
                Json at = Json::array({"body", "messages", i});
                if (!m.is_object()) {
                    r.refuse({at, "Input should be a valid dictionary or instance of AIChatMessage", "model_type", m, true});
                    continue;
                }
                AIChatMessage msg;
                bool whole = true;
                for (auto [key, into] : {std::pair{"role", &msg.role}, std::pair{"content", &msg.content}}) {
                    Json loc = at;
                    loc.push_back(key);
                    auto it = m.find(key);
                    if (it == m.end()) {
                        r.refuse(http::missing_field(loc));
                        whole = false;
                    } else if (!it->is_string()) {
                        r.refuse(http::string_type(loc, *it));
                        whole = false;
                    } else {
                        *into = it->get<std::string>();
                    }
                }
                // A message with a refused field is left out, but the loop goes on so that later
                // messages are checked too.
                if (whole) in.messages.push_back(std::move(msg));
            }
        }
    }
    if (const Json* f = r.value("filters")) {
        if (f->is_object()) in.filters = *f;
        else r.refuse({BodyReader::loc("filters"), "Input should be a valid dictionary", "dict_type", *f, true});
    }
    r.finish();
    return in;
}

}  // namespace zorv::schemas
