// The administrators' test mail.
#include "app/context.hpp"
#include "app/routers/admin/routes.hpp"
#include "app/services/email.hpp"
#include "app/utils/text.hpp"

namespace zorv::routers::admin_routes {

namespace {

// A missing key and a value of another type, such as a number or null, both give the fallback. An
// empty string is text and is returned as it is.
std::string text_or(const Json& body, const char* key, const std::string& fallback) {
    if (body.contains(key) && body[key].is_string()) return body[key].get<std::string>();
    return fallback;
}

http::Response test_mail(Context& c) {
    const Json& body = c.body_object();
    // Trimmed before the test, so an address made only of spaces is refused with 400 like a
    // missing one.
    std::string to = text::trim(text_or(body, "to", ""));
    if (to.empty()) throw http::HttpError(400, "Campo 'to' é obrigatório");
    std::string subject = text_or(body, "subject", "Teste de envio");
    std::string text = text_or(body, "body", "Este é um teste de envio de e-mail do ZORV-PCM.");
    // A false result does not become an HTTP error: status stays "ok", and the caller learns the
    // outcome from sent and sent_via.
    bool sent = email::send_email_smtp(c.db(), to, subject, text, std::nullopt);
    return c.json({{"status", "ok"}, {"sent", sent}, {"sent_via", sent ? "smtp" : "stub"}});
}

// Only `to` is required, in step with test_mail, which fills in the subject and the body when they
// are left out.
Json test_mail_body() {
    return {{"type", "object"},
            {"properties",
             {{"to", {{"type", "string"}}},
              {"subject", {{"type", "string"}, {"default", "Teste de envio"}}},
              {"body", {{"type", "string"}}}}},
            {"required", {"to"}}};
}

Json test_mail_answer() {
    return {{"type", "object"},
            {"properties",
             {{"status", {{"type", "string"}}},
              {"sent", {{"type", "boolean"}}},
              {"sent_via", {{"type", "string"}, {"enum", {"smtp", "stub"}}}}}},
            {"required", {"status", "sent", "sent_via"}}};
}

}  // namespace

void add_email_routes(http::Router& r) { r.post("/email/test", http::Access::Admin, test_mail, {.summary = "Envia um e-mail de teste", .body = test_mail_body, .answer = test_mail_answer, .blocking = true});
}

}  // namespace zorv::routers::admin_routes
