// Bytes as they arrive on a connection: Beast's request parser with the server's limits, then
// what the application does with a parsed head (path and query decoding, cookies, multipart).
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "app/http/message.hpp"
#include "app/http/multipart.hpp"

namespace bhttp = boost::beast::http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(64 * 1024);
    parser.body_limit(1024 * 1024);
    parser.eager(true);
    boost::beast::error_code ec;
    boost::asio::const_buffer buf(data, size);
    while (buf.size() > 0 && !parser.is_done()) {
        size_t used = parser.put(buf, ec);
        if (ec == bhttp::error::need_more) break;
        if (ec) return 0;
        if (used == 0) break;
        buf += used;
    }
    if (!parser.is_header_done()) return 0;
    const auto& msg = parser.get();
    zorv::http::Request req = zorv::http::Request::make(std::string(msg.method_string()), std::string_view(msg.target().data(), msg.target().size()), msg.body());
    for (const auto& f : msg) req.headers.add(std::string(f.name_string()), std::string(f.value()));
    (void)req.cookie("auth_token");
    (void)req.query_value("token");
    (void)zorv::http::url_encode(req.path);
    if (auto boundary = zorv::http::multipart_boundary(req.headers.get("Content-Type")))
        (void)zorv::http::parse_multipart(req.body, *boundary);
    return 0;
}
