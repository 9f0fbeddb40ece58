#pragma once
// The language-model provider: one short conversation sent to the configured service
// (OpenAI chat completions or an Azure OpenAI deployment), the reply's text back.
//
// Settings are read from the environment at every call, so a changed value counts at the
// next one: AI_PROVIDER ("openai"; "azure" or "azure_openai"; anything else: no service),
// AI_TEMPERATURE (0.2), AI_MAX_TOKENS (500), OPENAI_API_KEY, OPENAI_MODEL (gpt-4o-mini),
// OPENAI_BASE_URL, AZURE_OPENAI_KEY, AZURE_OPENAI_ENDPOINT, AZURE_OPENAI_DEPLOYMENT,
// AZURE_OPENAI_API_VERSION (2024-08-01-preview).
//
// Every failure (no service, a missing setting, a status other than 200, a time-out, an
// answer over the size cap, a body that cannot be read) gives nothing: callers always
// have a text of their own. Nothing is logged, and the keys travel only in the request's
// headers, never in an error text.
#include <optional>
#include <string>
#include <vector>

#include "app/services/http_client.hpp"

namespace zorv::llm {

struct Message {
    std::string role;  // "user", "assistant" or "system"
    std::string content;
};

struct Options {
    // OpenAI's address when OPENAI_BASE_URL is not set (scheme and host).
    std::string openai_base_url = "https://api.openai.com";
    // 30 s to connect and for each wait on the network; the whole call ends after 60 s
    // even when the service keeps sending a byte now and then.
    http_client::Limits limits{30, 30, 60, 2u * 1024 * 1024};
};

// The service chosen by AI_PROVIDER, trimmed and lower-cased: "openai", "azure" or "".
std::string provider();

// The reply's text exactly as received, or nothing. `system_prompt`, when not empty, goes
// first as a "system" message; `messages` follow unchanged.
std::optional<std::string> llm_generate(const std::vector<Message>& messages, const std::string& system_prompt,
                                        const Options& options = {});

}  // namespace zorv::llm
