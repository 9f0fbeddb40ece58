#pragma once
// Content codings: which ones a client takes, and the gzip form of answers built per request.
// Static files come precompressed (scripts/compress-static.sh); JSON and HTML answers are
// compressed here, once, on their way out of the application.
#include <string>
#include <string_view>

#include "app/http/message.hpp"

namespace zorv::http {

// Whether an Accept-Encoding value takes `coding` ("gzip", "br"): named with q > 0, or covered
// by "*" with q > 0 and not named with q = 0. Letter case and spaces do not matter.
bool accepts_coding(std::string_view accept_encoding, std::string_view coding);

// The gzip stream (RFC 1952) of `data`.
std::string gzip(std::string_view data);

// Answers smaller than this go out as they are: the coding would cost more than it saves.
constexpr size_t kCompressFrom = 1024;

// JSON and HTML answers of kCompressFrom bytes or more: `Vary: Accept-Encoding` always, and the
// body in gzip when the request takes it and the result is smaller. A strong ETag gets a
// "-gzip" mark, so the two forms never share one.
void compress_answer(const Request& req, Response& res);

// Adds `field` to the answer's Vary list unless it is there already.
void add_vary(Response& res, std::string_view field);

}  // namespace zorv::http
