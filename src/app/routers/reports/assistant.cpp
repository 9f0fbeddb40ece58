// The maintenance assistant's route: a question and the page's filters in, the answer out.
// It waits on outside services, so it runs on the blocking pool.
#include "app/application.hpp"
#include "app/context.hpp"
#include "app/routers/reports/routes.hpp"
#include "app/schemas/assistant.hpp"
#include "app/schemas/body_reader.hpp"
#include "app/services/assistant/assistant.hpp"

namespace zorv::routers::reports_routes {

namespace {

assistant::ChatSettings chat_settings(const zorv::Settings& s) {
    assistant::ChatSettings out;
    out.sources.search_base_url = s.web_search_base_url;
    out.sources.search_limits = s.assistant.search;
    out.sources.page_limits = s.assistant.page;
    out.sources.allow_private_pages = s.assistant.allow_private_fetch;
    out.model.openai_base_url = s.openai_base_url;
    out.model.limits = s.assistant.model;
    return out;
}

http::Response maintenance_ai_chat(Context& c) {
    auto request = schemas::AIChatRequest::read(c.json_body());
    return c.json(assistant::maintenance_ai_chat(c.db(), c.tenant(), request, chat_settings(c.app.settings())));
}

}  // namespace

void add_assistant_routes(http::Router& r) {
    r.post("/maintenance/ai-chat", http::Access::Tenant, maintenance_ai_chat,
           {.summary = "Pergunta ao assistente de manutenção",
            .body = schemas::body_schema<schemas::AIChatRequest::read>,
            .blocking = true});
}

}  // namespace zorv::routers::reports_routes
