#pragma once
// Plain-text mail: bodies rendered from templates/emails, sent over SMTP with TLS
// (implicit on port 465, STARTTLS on any other port) and login. A mail that is not
// configured or cannot be sent is recorded instead of lost: an audit row always, and
// an error row when sending failed. Sending never throws to its caller.
//
// Settings, read at every sending: SMTP_SERVER, SMTP_PORT (587), SMTP_USERNAME,
// SMTP_PASSWORD, EMAIL_FROM (SMTP_USERNAME), and SMTP_CA_FILE, a PEM bundle trusted for
// the server's certificate instead of the system's (installations with a private CA).
// The SMTP password is never written anywhere.
#include <optional>
#include <string>

#include "app/database/session.hpp"
#include "app/templates_config.hpp"
#include "app/utils/json.hpp"

namespace zorv::email {

// Renders templates/{template_name} (e.g. "emails/trial_welcome.txt") with the page
// engine, values HTML-escaped as in pages. Throws when the template is missing.
std::string render_email(const Templates& templates, const std::string& template_name, const Json& context);

// Sends the mail; true when it went out by SMTP, false when it was only recorded.
// `hidden` is a secret the body carries (a temporary password): it never reaches the
// recorded excerpt.
bool send_email_smtp(db::Session& db, const std::string& to, const std::string& subject, const std::string& body,
                     std::optional<int64_t> user_id, const std::optional<std::string>& hidden = std::nullopt);

// Records an unsent mail as an "email_sent" audit row with the first 200 characters
// of the body, `hidden` replaced by asterisks.
void send_email_stub(db::Session& db, const std::string& to, const std::string& subject, const std::string& body,
                     std::optional<int64_t> user_id, const std::optional<std::string>& hidden = std::nullopt);

// The body excerpt kept in the audit row.
std::string body_excerpt(const std::string& body, const std::optional<std::string>& hidden);

}  // namespace zorv::email
