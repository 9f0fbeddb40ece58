/*
 * Sends one conversation to the configured chat service and returns the text of the first choice,
 * or nothing. llm_generate asks provider for the service, builds the address and headers that
 * service needs, adds the body common to both, and hands the answer to reply_text. Failures share
 * one exit: an empty optional, whether a setting is missing, the call throws or the answer has
 * another shape.
 */
#include "app/services/llm.hpp"

#include <cmath>

#include "app/settings.hpp"
#include "app/utils/json.hpp"
#include "app/utils/text.hpp"

namespace zorv::llm {

namespace {

// A setting that is unset or empty counts as absent.
std::optional<std::string> setting(const char* name) {
    auto v = env_opt(name);
    if (!v || v->empty()) return std::nullopt;
    return v;
}

double temperature() {
    auto v = text::to_double(text::trim(env("AI_TEMPERATURE", "0.2")));
    // Text such as "inf" or "nan" may parse as a number but has no JSON form, hence the finite
    // check.
    return v && std::isfinite(*v) ? *v : 0.2;
}

long long max_tokens() {
    auto v = text::to_int(text::trim(env("AI_MAX_TOKENS", "500")));
    return v ? *v : 500;
}

// The path is appended with its own leading slash, so "host//" must first become "host".
std::string without_trailing_slashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Checks the type at each level before going deeper, so an unexpected body gives nothing instead
// of throwing. An empty text still counts as a reply; a null content does not.
std::optional<std::string> reply_text(const http_client::Response& r) {
    if (r.status != 200) return std::nullopt;
    auto body = parse_json(r.body);
    if (!body || !body->is_object()) return std::nullopt;
    auto choices = body->find("choices");
    if (choices == body->end() || !choices->is_array() || choices->empty()) return std::nullopt;
    const Json& first = choices->front();
    if (!first.is_object()) return std::nullopt;
    auto message = first.find("message");
    if (message == first.end() || !message->is_object()) return std::nullopt;
    auto content = message->find("content");
    if (content == message->end() || !content->is_string()) return std::nullopt;
    return content->get<std::string>();
}

}  // namespace

std::string provider() {
    std::string p = text::lower(text::trim(env("AI_PROVIDER")));
    if (p == "openai") return "openai";
    if (p == "azure" || p == "azure_openai") return "azure";
    return "";
}

std::optional<std::string> llm_generate(const std::vector<Message>& messages, const std::string& system_prompt,
                                        const Options& options) {
    try {
        std::string service = provider();
        if (service.empty()) return std::nullopt;

        Json list = Json::array();
        if (!system_prompt.empty()) list.push_back({{"role", "system"}, {"content", system_prompt}});
        for (const auto& m : messages) list.push_back({{"role", m.role}, {"content", m.content}});

        http_client::Request req;
        req.method = "POST";
        req.limits = options.limits;
        Json body = Json::object();
        if (service == "openai") {
            auto key = setting("OPENAI_API_KEY");
            if (!key) return std::nullopt;
            std::string base = without_trailing_slashes(env("OPENAI_BASE_URL"));
            // Also reached when the variable holds nothing but slashes.
            if (base.empty()) base = without_trailing_slashes(options.openai_base_url);
            req.url = base + "/v1/chat/completions";
            req.headers = {"Authorization: Bearer " + *key, "Content-Type: application/json"};
            body["model"] = env("OPENAI_MODEL", "gpt-4o-mini");
        } else {
            auto key = setting("AZURE_OPENAI_KEY");
            auto endpoint = setting("AZURE_OPENAI_ENDPOINT");
            auto deployment = setting("AZURE_OPENAI_DEPLOYMENT");
            // The API version is not tested, since it has a default.
            if (!key || !endpoint || !deployment) return std::nullopt;
            std::string version = env("AZURE_OPENAI_API_VERSION", "2024-08-01-preview");
            // The deployment in the address selects the model, so this body carries no "model"
            // key.
            req.url = *endpoint + "/openai/deployments/" + *deployment + "/chat/completions?api-version=" + version;
            req.headers = {"api-key: " + *key, "Content-Type: application/json"};
        }
        // From here on the body is the same for both services.
        body["messages"] = std::move(list);
        body["temperature"] = temperature();
        body["max_tokens"] = max_tokens();
        req.body = dump_json(body);
        return reply_text(http_client::send(req));
    } catch (...) {
        // Transport failures, time-outs and anything unexpected: no reply. The error text
        // is dropped on purpose (it is neither logged nor shown).
        return std::nullopt;
    }
}

}  // namespace zorv::llm
