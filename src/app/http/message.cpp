/*
 * Holds the working parts of requests and answers: header storage, the splitting and decoding of
 * targets, and ready-made answers. set_target feeds one raw target through url_decode and
 * parse_query, so path, query_string and query stay in step with target. Splitting comes before
 * decoding throughout, so an encoded separator remains data. refuse_unwritable_headers belongs
 * after the last header change, because set and add store what they are given unchecked.
 */
#include "app/http/message.hpp"

#include "app/utils/text.hpp"

#include <cctype>

namespace zorv::http {

// Returns the first match as a pointer into the list. A later set, add or remove can invalidate
// it, so copy the value if it must outlive such a call.
const std::string* Headers::find(std::string_view name) const {
    for (const auto& h : items_)
        if (text::iequals(h.name, name)) return &h.value;
    return nullptr;
}

std::string Headers::get(std::string_view name, std::string_view fallback) const {
    auto* v = find(name);
    return v ? *v : std::string(fallback);
}

// The replacement goes to the end of the list and does not take the old header's place. The name
// is used for the removal before it is moved from.
void Headers::set(std::string name, std::string value) {
    remove(name);
    items_.push_back({std::move(name), std::move(value)});
}

void Headers::add(std::string name, std::string value) { items_.push_back({std::move(name), std::move(value)}); }

void Headers::remove(std::string_view name) {
    std::erase_if(items_, [&](const Header& h) { return text::iequals(h.name, name); });
}

bool is_header_name(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        if (std::isalnum(c)) continue;
        if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) return false;
    }
    return true;
}

// The explicit length 3 keeps the NUL in the set; without it the literal would end there. An empty
// value passes.
bool is_header_value(std::string_view value) { return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

std::optional<std::string> refuse_unwritable_headers(Response& res) {
    for (const auto& h : res.headers.all()) {
        if (is_header_name(h.name) && is_header_value(h.value)) continue;
        // Copied before res is overwritten, because h lives inside it. The overwrite also ends the
        // loop's range, hence the return straight after. A bad name is not passed on, as it may
        // itself hold line breaks.
        std::string name = is_header_name(h.name) ? h.name : "?";
        res = Response::json(
            500, R"({"error_code":500,"error_message":"Erro interno do servidor","detail":"Cabeçalho de resposta inválido"})");
        res.headers.set("X-Content-Type-Options", "nosniff");
        return name;
    }
    return std::nullopt;
}

std::string url_decode(std::string_view s, bool plus_as_space) {
    std::string out;
    out.reserve(s.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // Both digits must be inside the text and valid, otherwise the "%" is kept literally, as
        // in "%4" or "%zz". "%41" gives 4 * 16 + 1 = 65, "A".
        if (c == '%' && i + 2 < s.size()) {
            int h = hex(s[i + 1]), l = hex(s[i + 2]);
            if (h >= 0 && l >= 0) {
                out += static_cast<char>(h * 16 + l);
                i += 2;
                // Skips the plus test, so "%2B" stays a "+" even when plus means space. Decoded
                // bytes are not read again: "%2541" gives "%41".
                continue;
            }
        }
        if (c == '+' && plus_as_space) out += ' ';
        else out += c;
    }
    return out;
}

// Encodes per byte, with a space as "%20" rather than "+", so the result decodes the same whether
// or not plus_as_space is set.
std::string url_encode(std::string_view s) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
        else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> parse_query(std::string_view qs) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t start = 0;
    // The last part sets amp to the size and start to one past it, which ends the loop. "a=1&&b"
    // gives ("a", "1") and ("b", ""): empty parts are dropped and a name without "=" gets an empty
    // value.
    while (start <= qs.size()) {
        size_t amp = qs.find('&', start);
        if (amp == std::string_view::npos) amp = qs.size();
        std::string_view part = qs.substr(start, amp - start);
        if (!part.empty()) {
            size_t eq = part.find('=');
            // The first "=" splits, so "a=b=c" has the value "b=c".
            if (eq == std::string_view::npos) out.emplace_back(url_decode(part, true), "");
            else out.emplace_back(url_decode(part.substr(0, eq), true), url_decode(part.substr(eq + 1), true));
        }
        start = amp + 1;
    }
    return out;
}

// t is still read after target and path are assigned, so it must not be a view into either of
// them.
void Request::set_target(std::string_view t) {
    target = std::string(t);
    size_t q = t.find('?');
    std::string_view raw_path = q == std::string_view::npos ? t : t.substr(0, q);
    // A "+" in a path is a plain character, unlike in the query.
    path = url_decode(raw_path, false);
    if (path.empty()) path = "/";
    query_string = q == std::string_view::npos ? "" : std::string(t.substr(q + 1));
    query = parse_query(query_string);
}

Request Request::make(std::string method, std::string_view target, std::string body) {
    Request r;
    r.method = std::move(method);
    r.set_target(target);
    r.body = std::move(body);
    return r;
}

std::optional<std::string> Request::query_value(std::string_view name) const {
    for (const auto& [k, v] : query)
        if (k == name) return v;
    return std::nullopt;
}

// Searches every Cookie header and returns the first match, without its surrounding double quotes
// and without percent-decoding. Pairs that have no "=" are passed over.
std::optional<std::string> Request::cookie(std::string_view name) const {
    for (const auto& h : headers.all()) {
        if (!text::iequals(h.name, "Cookie")) continue;
        std::string_view c = h.value;
        size_t start = 0;
        while (start < c.size()) {
            size_t semi = c.find(';', start);
            if (semi == std::string_view::npos) semi = c.size();
            std::string_view pair = c.substr(start, semi - start);
            while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
            size_t eq = pair.find('=');
            if (eq != std::string_view::npos && text::trim(pair.substr(0, eq)) == name) {
                std::string v = text::trim(pair.substr(eq + 1));
                if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
                return v;
            }
            start = semi + 1;
        }
    }
    return std::nullopt;
}

bool Request::accepts_html() const { return headers.get("Accept").find("text/html") != std::string::npos; }

Response Response::json(int status, std::string body) {
    Response r;
    r.status = status;
    r.headers.set("Content-Type", "application/json");
    r.body = std::move(body);
    return r;
}

Response Response::text(int status, std::string body, std::string content_type) {
    Response r;
    r.status = status;
    r.headers.set("Content-Type", std::move(content_type));
    r.body = std::move(body);
    return r;
}

Response Response::html(int status, std::string body) {
    return text(status, std::move(body), "text/html; charset=utf-8");
}

// The location is stored as given, so a caller with a decoded path must encode it first.
Response Response::redirect(int status, std::string location) {
    Response r;
    r.status = status;
    r.headers.set("Location", std::move(location));
    return r;
}

}  // namespace zorv::http
