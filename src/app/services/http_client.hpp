#pragma once
// A small outgoing HTTP GET (libcurl) with a time-out, for the outside services.
#include <stdexcept>
#include <string>

namespace zorv::http_client {

struct Response {
    long status = 0;
    std::string body;
};

// No answer, a time-out or a transport failure.
class Unreachable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// GET `url`; throws Unreachable when no HTTP answer arrived within `timeout_seconds`.
// Redirects are not followed; the answer body is capped at `max_body` bytes.
Response get(const std::string& url, long timeout_seconds, size_t max_body = 4u * 1024 * 1024);

}  // namespace zorv::http_client
