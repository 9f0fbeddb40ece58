#pragma once
// The maintenance assistant: answers a question typed in Portuguese from the tenant's
// indicators, in fixed sentences, for the period picked in the report page's filters.
// Part numbers, oil grades and fault diagnosis go to a public web search (and, for faults,
// the pages it names and the causes recorded in the tenant's closed work orders). When a
// language-model service is configured, the data answer is handed to it as context and
// its reply replaces the fixed text.
//
// It never fails on what outside services do: a search, a page or the model that fails,
// is slow or answers too much leaves the answer to its data part. An indicator that fails
// fails the request. The question is data only: it reaches no SQL and no template.
#include <string>
#include <vector>

#include "app/database/session.hpp"
#include "app/schemas/assistant.hpp"
#include "app/services/assistant/sources.hpp"
#include "app/services/llm.hpp"
#include "app/tenant_id.hpp"
#include "app/utils/json.hpp"

namespace zorv::assistant {

struct ChatSettings {
    SourceSettings sources;
    llm::Options model;
};

// {"reply", "intent", "period": the period label, "sources": addresses consulted}.
Json maintenance_ai_chat(db::Session& db, TenantId tenant, const schemas::AIChatRequest& request,
                         const ChatSettings& settings);

// The content of the last message whose role is "user" (any letter case), else "".
std::string last_question(const std::vector<schemas::AIChatMessage>& messages);

// The first `n` rows sorted by `key` (a missing value counts 0; ties keep their order),
// highest or lowest first, as "{label} ({value:.2f}{suffix})" joined by ", "; "" when the
// rows cannot be read.
std::string format_top(const Json& rows, const std::string& key, size_t n, const std::string& suffix, bool highest);
// 1234.5 -> "1,234.50".
std::string thousands_2(double value);

// What the language model is told: the question, the period, the data lines and sources.
std::string context_text(const std::string& question, const std::string& period_text,
                         const std::vector<std::string>& lines, const std::vector<std::string>& sources);

extern const char* const kSystemPrompt;

}  // namespace zorv::assistant
