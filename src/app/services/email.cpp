/*
 * Mail goes out through send_email_smtp, which reads the settings and then either records the mail
 * as unsent or passes it to deliver. There the port and both addresses are checked, build_message
 * composes the whole text in memory, and libcurl pulls it through read_upload during the SMTP
 * session. Failures in deliver travel as exceptions to send_email_smtp, which turns them into a
 * console line, an error row and an audit entry.
 */
#include "app/services/email.hpp"

#include <curl/curl.h>
#include <kainjow/mustache.hpp>

#include <cstring>
#include <ctime>
#include <mutex>
#include <stdexcept>

#include "app/models/admin.hpp"
#include "app/services/audit.hpp"
#include "app/settings.hpp"
#include "app/utils/crypto.hpp"
#include "app/utils/text.hpp"

namespace zorv::email {

namespace {

constexpr long kTimeoutSeconds = 10;
constexpr size_t kExcerptLength = 200;
// The mask has a fixed length, so the recorded text does not show how long the secret was.
const char* const kMask = "********";

struct SmtpSettings {
    std::string server;
    std::string port;
    std::string username;
    std::string password;
    std::string sender;
    std::string ca_file;
};

// Values are trimmed except the password, where a space at either end may belong to it. A blank
// EMAIL_FROM falls back to the login name, so the sender is empty only when both are.
SmtpSettings read_settings() {
    SmtpSettings s;
    s.server = text::trim(env("SMTP_SERVER"));
    s.port = text::trim(env("SMTP_PORT", "587"));
    s.username = text::trim(env("SMTP_USERNAME"));
    s.password = env("SMTP_PASSWORD");
    s.sender = text::trim(env("EMAIL_FROM"));
    if (s.sender.empty()) s.sender = s.username;
    s.ca_file = text::trim(env("SMTP_CA_FILE"));
    return s;
}

// A header value on one line: a line break in it would start a header of its own.
std::string one_line(std::string_view v) {
    std::string out(v);
    for (char& ch : out)
        if (ch == '\r' || ch == '\n') ch = ' ';
    return out;
}

// Joins three bytes into a 24-bit number and writes it as four 6-bit digits: "Man" gives "TWFu".
// The uint8_t casts keep a signed char of 0x80 or more from setting bits in its neighbours.
std::string base64(std::string_view in) {
    static const char* tbl = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
        out += tbl[(n >> 18) & 63];
        out += tbl[(n >> 12) & 63];
        out += tbl[(n >> 6) & 63];
        out += tbl[n & 63];
    }
    // One byte left over gives two digits and "==", two give three digits and "=": "M" becomes
    // "TQ==", "Ma" becomes "TWE=".
    if (i + 1 == in.size()) {
        uint32_t n = uint8_t(in[i]) << 16;
        out += tbl[(n >> 18) & 63];
        out += tbl[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
        out += tbl[(n >> 18) & 63];
        out += tbl[(n >> 12) & 63];
        out += tbl[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

bool is_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// RFC 2047 encoded words for a non-ASCII subject, split between characters and folded.
std::string encode_subject(const std::string& subject) {
    if (is_ascii(subject)) return subject;
    std::string out;
    size_t i = 0;
    while (i < subject.size()) {
        // 45 bytes become 60 base64 characters, and 12 more of wrapping make 72, within the 75
        // that RFC 2047 allows. The step back below keeps a UTF-8 character whole, since each
        // encoded word has to decode by itself.
        size_t end = std::min(subject.size(), i + 45);
        while (end < subject.size() && (static_cast<unsigned char>(subject[end]) & 0xC0) == 0x80) --end;
        if (!out.empty()) out += "\r\n ";
        out += "=?utf-8?b?" + base64(std::string_view(subject).substr(i, end - i)) + "?=";
        i = end;
    }
    return out;
}

// Names come from fixed tables because strftime would follow the process locale, while mail dates
// need English ones. The epoch itself reads "Thu, 01 Jan 1970 00:00:00 +0000".
std::string rfc5322_date() {
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// The subject passes one_line before encode_subject, not after, because the folding adds line
// breaks that one_line would flatten.
std::string build_message(const std::string& from, const std::string& to, const std::string& subject,
                          const std::string& body) {
    std::string domain = "zorv-pcm.local";
    if (auto at = from.rfind('@'); at != std::string::npos && at + 1 < from.size()) domain = from.substr(at + 1);
    std::string msg;
    msg += "From: " + one_line(from) + "\r\n";
    msg += "To: " + one_line(to) + "\r\n";
    msg += "Subject: " + encode_subject(one_line(subject)) + "\r\n";
    msg += "Date: " + rfc5322_date() + "\r\n";
    msg += "Message-ID: <" + crypto::to_hex(crypto::random_bytes(16)) + "@" + one_line(domain) + ">\r\n";
    msg += "MIME-Version: 1.0\r\n";
    msg += "Content-Type: text/plain; charset=\"utf-8\"\r\n";
    msg += "Content-Transfer-Encoding: base64\r\n\r\n";
    // Text goes in its canonical form, lines ended by CR LF, before it is encoded.
    std::string canonical = text::replace_all(text::replace_all(body, "\r\n", "\n"), "\n", "\r\n");
    std::string encoded = base64(canonical);
    for (size_t i = 0; i < encoded.size(); i += 76) msg += encoded.substr(i, 76) + "\r\n";
    return msg;
}

// The bare address for the SMTP envelope ("Nome <a@b>" gives "a@b"); it goes there
// between angle brackets, so it may hold no brackets, spaces or control characters.
std::string envelope_address(const std::string& what, const std::string& text) {
    std::string address = text;
    // In "Nome <a@b>" the bracket stands at position 5 of 10 characters, so substr takes 3 from
    // position 6. Text that does not end in a bracket is kept whole and judged by the loop below.
    auto open = text.rfind('<');
    if (open != std::string::npos && !text.empty() && text.back() == '>')
        address = text.substr(open + 1, text.size() - open - 2);
    for (unsigned char c : address)
        if (c < 0x20 || c == 0x7f || c == '<' || c == '>' || c == ' ')
            throw std::runtime_error("Endereço de " + what + " inválido: " + one_line(text));
    if (address.empty()) throw std::runtime_error("Endereço de " + what + " vazio");
    return address;
}

// Read position for read_upload. It points at the message without owning it, so that string must
// outlive the transfer.
struct Upload {
    const std::string* data;
    size_t offset = 0;
};

// libcurl calls this repeatedly; each call copies what fits and moves the offset on. Once
// everything is sent n is 0, which libcurl takes as the end of the upload.
size_t read_upload(char* buffer, size_t size, size_t nitems, void* userp) {
    auto* up = static_cast<Upload*>(userp);
    size_t room = size * nitems;
    size_t left = up->data->size() - up->offset;
    size_t n = std::min(room, left);
    std::memcpy(buffer, up->data->data() + up->offset, n);
    up->offset += n;
    return n;
}

// Global set-up has to come before other libcurl use; call_once makes concurrent first senders
// wait for a single run.
void ensure_curl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Steps 2 to 4: message, connection (TLS from the start on 465, STARTTLS otherwise,
// plain text never), login, delivery. Throws with the failure text.
void deliver(const SmtpSettings& s, const std::string& to, const std::string& subject, const std::string& body) {
    auto port = text::to_int(s.port);
    if (!port || *port < 1 || *port > 65535) throw std::runtime_error("SMTP_PORT inválido: " + one_line(s.port));
    std::string mail_from = envelope_address("remetente", s.sender);
    std::string rcpt_to = envelope_address("destinatário", to);
    std::string message = build_message(s.sender, to, subject, body);

    std::string host = s.server;
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    bool implicit_tls = *port == 465;
    std::string url = std::string(implicit_tls ? "smtps://" : "smtp://") + host + ":" + std::to_string(*port);

    ensure_curl();
    CURL* curl = curl_easy_init();
    if (!curl) throw std::runtime_error("Falha ao iniciar o cliente SMTP");
    // libcurl keeps a pointer to this list rather than a copy, so it is freed only after
    // curl_easy_perform.
    struct curl_slist* rcpt = curl_slist_append(nullptr, ("<" + rcpt_to + ">").c_str());
    char errbuf[CURL_ERROR_SIZE] = {0};
    Upload upload{&message};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    // CURLUSESSL_ALL makes the transfer fail when the server offers no TLS, rather than go on and
    // send the login in the clear.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!s.ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, s.ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_USERNAME, s.username.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, s.password.c_str());
    std::string from_arg = "<" + mail_from + ">";
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from_arg.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_upload);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(message.size()));
    // Every network step waits at most the time-out: connecting, each server reply,
    // and any stretch without progress while the message goes out.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, kTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kTimeoutSeconds);
    CURLcode rc = curl_easy_perform(curl);
    long reply = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
    curl_slist_free_all(rcpt);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) {
        // The general text comes first, then libcurl's detail if it wrote one, then a server code
        // of 400 or above, SMTP's range for refusals: 535 adds " (SMTP 535)".
        std::string what = curl_easy_strerror(rc);
        if (errbuf[0]) what += std::string(": ") + errbuf;
        if (reply >= 400) what += " (SMTP " + std::to_string(reply) + ")";
        throw std::runtime_error(what);
    }
}

// Swallows every exception, even one from the rollback, so a database problem cannot replace the
// mail failure being reported. Commit and rollback act on the caller's session.
void write_failure_row(db::Session& db, const std::string& error, const std::string& to, const std::string& subject) {
    try {
        db.insert(models::error_logs, {{"module", "admin"},
                                       {"error_type", "email_send_failure"},
                                       {"message", error},
                                       {"stack", db::Value()},
                                       {"context", "to=" + to + "; subject=" + subject},
                                       {"status", "open"},
                                       {"created_at", utc_now()}});
        db.commit();
    } catch (...) {
        try {
            db.rollback();
        } catch (...) {
        }
    }
}

}  // namespace

std::string render_email(const Templates& templates, const std::string& template_name, const Json& context) {
    return templates.render(template_name, context);
}

// Masking comes before the cut: a secret running across the 200th character would otherwise be
// split, and its remaining half would no longer match. A secret a&b is searched both as written
// and as a&amp;b.
std::string body_excerpt(const std::string& body, const std::optional<std::string>& hidden) {
    std::string text = body;
    if (hidden && !hidden->empty()) {
        // The body is rendered with HTML escaping, so the secret may stand there escaped.
        std::string escaped = kainjow::mustache::html_escape<std::string>(*hidden);
        text = text::replace_all(text, *hidden, kMask);
        if (escaped != *hidden) text = text::replace_all(text, escaped, kMask);
    }
    return text::prefix(text, kExcerptLength);
}

void send_email_stub(db::Session& db, const std::string& to, const std::string& subject, const std::string& body,
                     std::optional<int64_t> user_id, const std::optional<std::string>& hidden) {
    audit::log_audit(db, user_id, "email_sent", std::string("email"), std::nullopt,
                     "to=" + to + "; subject=" + subject + "; body=" + body_excerpt(body, hidden));
}

bool send_email_smtp(db::Session& db, const std::string& to, const std::string& subject, const std::string& body,
                     std::optional<int64_t> user_id, const std::optional<std::string>& hidden) {
    auto record_unsent = [&] {
        try {
            send_email_stub(db, to, subject, body, user_id, hidden);
        } catch (const std::exception& e) {
            console(std::string("⚠️ Falha ao registrar e-mail não enviado: ") + e.what());
        }
    };
    SmtpSettings s = read_settings();
    // With any of these missing the mail is only recorded: no connection is tried and no error row
    // is written.
    if (s.server.empty() || s.username.empty() || s.password.empty() || s.sender.empty() || text::trim(to).empty()) {
        record_unsent();
        return false;
    }
    try {
        deliver(s, text::trim(to), subject, body);
        audit::log_audit(db, user_id, "email_sent", std::string("email"), std::nullopt,
                         "to=" + to + "; subject=" + subject + "; via=smtp");
        return true;
    } catch (const std::exception& e) {
        console(std::string("⚠️ Falha ao enviar e-mail para ") + one_line(to) + ": " + e.what());
        // The error row comes before the audit entry, so a rollback while writing it cannot take
        // that entry along.
        write_failure_row(db, e.what(), to, subject);
    }
    record_unsent();
    return false;
}

}  // namespace zorv::email
