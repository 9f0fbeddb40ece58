/*
 * Sends one HTTP request with libcurl and returns the status and body, within limits on time and
 * size. Callbacks receive the body and, when only public destinations are allowed, open the
 * sockets; each leaves a flag that send reads after the transfer to choose the error. Failures of
 * the transfer are thrown as Unreachable, while an HTTP error status comes back as an ordinary
 * response.
 */
#include "app/services/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <cstring>
#include <memory>

namespace zorv::http_client {

namespace {

// `overflow` tells a body over the limit apart from other reasons for a failed transfer.
struct Sink {
    std::string body;
    size_t max_body;
    bool overflow = false;
};

// libcurl hands over the body in pieces and treats any return other than the piece's size as a
// write error. The check comes before the append: with a limit of 1000 and 900 bytes held, 100
// more are accepted and 101 are not.
size_t on_data(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    size_t n = size * count;
    if (sink->body.size() + n > sink->max_body) {
        sink->overflow = true;
        return 0;  // aborts the transfer
    }
    sink->body.append(data, n);
    return n;
}

struct Guard {
    bool refused = false;
};

// libcurl calls this with the resolved address it is about to connect to, so a public-looking name
// that leads to a private address is refused too. No second lookup happens between check and
// connection.
curl_socket_t open_public_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto* guard = static_cast<Guard*>(user);
    if (purpose != CURLSOCKTYPE_IPCXN || !is_public_address(&address->addr)) {
        guard->refused = true;
        return CURL_SOCKET_BAD;
    }
    return ::socket(address->family, address->socktype, address->protocol);
}

bool public_v4(uint32_t a) {
    auto in = [a](uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
    return !(in(0x00000000, 8)         // "this" network
             || in(0x0A000000, 8)      // 10/8
             || in(0x64400000, 10)     // 100.64/10, carrier-grade NAT
             || in(0x7F000000, 8)      // loopback
             || in(0xA9FE0000, 16)     // link-local (cloud metadata services live here)
             || in(0xAC100000, 12)     // 172.16/12
             || in(0xC0000000, 24)     // 192.0.0/24, protocol assignments
             || in(0xC0000200, 24)     // documentation
             || in(0xC0A80000, 16)     // 192.168/16
             || in(0xC6120000, 15)     // benchmarking
             || in(0xC6336400, 24)     // documentation
             || in(0xCB007100, 24)     // documentation
             || in(0xE0000000, 4)      // multicast
             || in(0xF0000000, 4));    // reserved and broadcast
}

}  // namespace

// A null address or a family other than IPv4 and IPv6 counts as not public.
bool is_public_address(const sockaddr* address) {
    if (!address) return false;
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        return public_v4(ntohl(v4->sin_addr.s_addr));
    }
    if (address->sa_family != AF_INET6) return false;
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    const uint8_t* b = v6->sin6_addr.s6_addr;
    static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    static const uint8_t zeros[12] = {0};
    static const uint8_t nat64[12] = {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
    if (std::memcmp(b, mapped, 12) == 0 || std::memcmp(b, zeros, 12) == 0 || std::memcmp(b, nat64, 12) == 0) {
        // IPv4-mapped, IPv4-compatible (and :: and ::1) and NAT64 addresses carry an IPv4 one.
        uint32_t a = (uint32_t(b[12]) << 24) | (uint32_t(b[13]) << 16) | (uint32_t(b[14]) << 8) | b[15];
        return public_v4(a);
    }
    if ((b[0] & 0xfe) == 0xfc) return false;                  // unique local fc00::/7
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;  // link-local fe80::/10
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return false;  // site-local fec0::/10
    if (b[0] == 0xff) return false;                           // multicast
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;  // documentation
    return true;
}

Response send(const Request& request) {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw Unreachable("falha ao iniciar o cliente HTTP");
    CURL* h = curl.get();
    Sink sink{{}, request.limits.max_body};
    Guard guard;
    char error[CURL_ERROR_SIZE] = {0};
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
    for (const auto& line : request.headers) {
        curl_slist* next = curl_slist_append(headers.get(), line.c_str());
        if (!next) throw Unreachable("falha ao montar o pedido");
        // Appending to a list returns the same head, so reset without release would free the list
        // just extended. On failure the old list is still owned and gets freed.
        headers.release();
        headers.reset(next);
    }
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    if (request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // libcurl does not copy the body, so `request` must outlive the transfer. The explicit
        // size lets the body contain zero bytes.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    // Keeps libcurl from using signals for timeouts, which is unsuitable with several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, request.limits.connect_seconds);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, request.limits.total_seconds);
    // Fewer than one byte a second for wait_seconds: the peer has gone quiet.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, request.limits.wait_seconds);
    // Redirects are not followed; a 3xx answer is returned to the caller.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_USERAGENT, "ZORV-PCM/1.0");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    if (request.public_only) {
        curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_public_socket);
        curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &guard);
        // Turns off any proxy, including one from the environment; otherwise the socket callback
        // would see the proxy's address instead of the destination's.
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
    }
    CURLcode rc = curl_easy_perform(h);
    // A refusal counts only if the transfer failed, since another address of the host may have
    // worked. Both flags are tested before the general error, whose text would hide the cause.
    if (rc != CURLE_OK && guard.refused) throw Unreachable("endereço de destino não permitido");
    if (sink.overflow) throw Unreachable("resposta maior que o limite aceito");
    if (rc != CURLE_OK) throw Unreachable(error[0] ? std::string(error) : std::string(curl_easy_strerror(rc)));
    Response out;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
    out.body = std::move(sink.body);
    return out;
}

// One timeout serves as all three time limits; everything else keeps the defaults of Request.
Response get(const std::string& url, long timeout_seconds, size_t max_body) {
    Request r;
    r.url = url;
    r.limits = Limits{timeout_seconds, timeout_seconds, timeout_seconds, max_body};
    return send(r);
}

}  // namespace zorv::http_client
