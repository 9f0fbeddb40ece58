#pragma once
// Our own request and answer types: the server parses into them, in-process callers and
// tests build them directly. No Beast types leak past the server.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::db {
class Row;
}
namespace zorv::idempotency {
struct Claim;
}

namespace zorv::http {

struct Header {
    std::string name;
    std::string value;
};

// Headers keep their order; lookups ignore letter case.
class Headers {
public:
    const std::string* find(std::string_view name) const;
    std::string get(std::string_view name, std::string_view fallback = "") const;
    bool has(std::string_view name) const { return find(name) != nullptr; }
    void set(std::string name, std::string value);  // replaces every header of that name
    void add(std::string name, std::string value);
    void remove(std::string_view name);
    const std::vector<Header>& all() const { return items_; }
    bool empty() const { return items_.empty(); }

private:
    std::vector<Header> items_;
};

struct Request {
    std::string method = "GET";  // upper case
    std::string target = "/";    // path plus query as received
    std::string path = "/";      // decoded path, no query
    std::string query_string;    // raw, without "?"
    std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
    Headers headers;
    std::string body;
    std::string client;  // peer address, empty when unknown

    // Filled by the pipeline for the layers and routes below it.
    std::optional<int64_t> tenant_id;
    // The logged-in user tenant resolution found (valid session, active account), so the
    // route does not look the session up a second time; null without one.
    std::shared_ptr<const db::Row> login_user;
    // The user behind the request's token (any state) as the idempotency layer found it just
    // before, for a keyed write, so tenant resolution does not look the session up again.
    std::shared_ptr<const db::Row> token_user;
    // This request's hold on its idempotency key: its record is marked (or written) in the
    // request's first data commit.
    std::shared_ptr<idempotency::Claim> idempotency_claim;

    // Builds a request from a method and a target ("/path?a=1"); parses the query.
    static Request make(std::string method, std::string_view target, std::string body = "");
    void set_target(std::string_view target);

    std::optional<std::string> query_value(std::string_view name) const;  // first occurrence
    std::optional<std::string> cookie(std::string_view name) const;
    bool accepts_html() const;
};

struct Response {
    int status = 200;
    Headers headers;
    std::string body;
    // Pages that read barcodes through the device camera let their own origin use it;
    // every other answer keeps the camera off.
    bool allow_camera = false;

    static Response json(int status, std::string body);
    static Response text(int status, std::string body, std::string content_type);
    static Response html(int status, std::string body);
    static Response redirect(int status, std::string location);
    std::string content_type() const { return headers.get("Content-Type"); }
};

// What the server writes as a header: a name made of token characters, a value without
// CR, LF or NUL (either would let a value built from input end the header and start others).
bool is_header_name(std::string_view name);
bool is_header_value(std::string_view value);

// The last check before an answer is written: an answer with a header that cannot be
// written becomes a 500 (the same answer without that header, a Location or a
// Content-Disposition say, would pass for a success). Answers the offending header's name
// ("?" when the name itself is the fault) when it replaced the answer.
std::optional<std::string> refuse_unwritable_headers(Response& res);

std::string url_decode(std::string_view s, bool plus_as_space);
std::string url_encode(std::string_view s);
std::vector<std::pair<std::string, std::string>> parse_query(std::string_view qs);

}  // namespace zorv::http
