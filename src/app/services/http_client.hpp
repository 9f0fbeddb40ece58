#pragma once
// Small outgoing HTTP requests (libcurl) for the outside services, each bounded in time
// and size.
#include <netinet/in.h>
#include <sys/socket.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace zorv::http_client {

struct Response {
    long status = 0;
    std::string body;
};

// No answer, a time-out, an answer over the size cap, a refused address or a transport
// failure. The message never holds a request header (keys travel there).
class Unreachable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Limits {
    long connect_seconds = 10;  // to open the connection
    long wait_seconds = 10;     // longest silence while sending or receiving
    long total_seconds = 20;    // the whole exchange, however slowly the bytes trickle
    size_t max_body = 4u * 1024 * 1024;
};

struct Request {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;                  // sent with POST
    Limits limits;
    // Connect only to public addresses: the check runs on the very address each connection
    // is opened to (after the one resolution curl makes), no proxy stands in between, and
    // redirects are never followed, so neither a second DNS answer nor a Location header
    // can lead the request to the machine itself or the local network.
    bool public_only = false;
};

// Sends the request; throws Unreachable when no full answer arrived within the limits.
// Only http and https are spoken; redirects are answered as they are, never followed.
Response send(const Request& request);

// GET `url` with one time-out for connecting and for the whole exchange.
Response get(const std::string& url, long timeout_seconds, size_t max_body = 4u * 1024 * 1024);

// False for loopback, private, link-local, shared, multicast, reserved and unspecified
// addresses (IPv4, IPv6 and IPv4 inside IPv6).
bool is_public_address(const sockaddr* address);

}  // namespace zorv::http_client
