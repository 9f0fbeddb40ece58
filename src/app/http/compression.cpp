/*
 * Decides whether an outgoing answer travels as gzip and rewrites its body and headers to match.
 * compress_answer tests status, size, existing coding and type first, then marks Vary, then reads
 * the client's Accept-Encoding, and only then compresses. The Accept-Encoding and Vary lists are
 * split on commas through views into the stored header, so that header must not change while its
 * list is being read.
 */
#include "app/http/compression.hpp"

#include <zlib.h>

#include <cstdlib>
#include <stdexcept>

#include "app/utils/text.hpp"

namespace zorv::http {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool same_token(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The q of one list item ("gzip;q=0.5" -> 0.5); 1 when absent, 0 when unreadable.
double quality(std::string_view params) {
    while (!params.empty()) {
        size_t semi = params.find(';');
        std::string_view p = trim(params.substr(0, semi));
        // Step past this parameter before testing it, so any other parameter is skipped and the
        // loop ends when none is left.
        params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
        if (p.size() >= 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
            std::string v(trim(p.substr(2)));
            char* end = nullptr;
            double q = std::strtod(v.c_str(), &end);
            // The whole text must be a number: "0.5x" stops at "x" and gives 0. Empty text needs
            // its own test, because there too the end pointer sits on the terminator.
            return (end && *end == '\0' && !v.empty()) ? q : 0.0;
        }
    }
    return 1.0;
}

bool compressible_type(const std::string& content_type) {
    std::string t = text::ascii_lower(content_type);
    return t.rfind("application/json", 0) == 0 || t.rfind("text/html", 0) == 0;
}

}  // namespace

bool accepts_coding(std::string_view header, std::string_view coding) {
    // -1 means not seen, which differs from refused with q=0. For gzip, "gzip;q=0, *" gives named
    // 0 and star 1 and is refused; "br, *;q=0.1" leaves named at -1, so star decides and accepts.
    double named = -1, star = -1;
    while (!header.empty()) {
        size_t comma = header.find(',');
        std::string_view item = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
        size_t semi = item.find(';');
        std::string_view name = trim(item.substr(0, semi));
        double q = semi == std::string_view::npos ? 1.0 : quality(item.substr(semi + 1));
        if (same_token(name, coding)) named = q;
        else if (name == "*") star = q;
    }
    return named >= 0 ? named > 0 : star > 0;
}

std::string gzip(std::string_view data) {
    z_stream z{};
    // 15 window bits + 16: a gzip header and trailer instead of zlib's.
    if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // deflateBound covers the worst case, so a single deflate call with Z_FINISH has room to end
    // the stream.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z, Z_FINISH);
    size_t written = z.total_out;
    // Release zlib's state before the check below, so the throw does not leak it.
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
    out.resize(written);
    return out;
}

void add_vary(Response& res, std::string_view field) {
    const std::string* vary = res.headers.find("Vary");
    if (!vary || vary->empty()) {
        res.headers.set("Vary", std::string(field));
        return;
    }
    std::string_view list = *vary;
    while (!list.empty()) {
        size_t comma = list.find(',');
        if (same_token(trim(list.substr(0, comma)), field) || trim(list.substr(0, comma)) == "*") return;
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    }
    // The new list is built before set removes the old header, which vary still points into.
    res.headers.set("Vary", *vary + ", " + std::string(field));
}

void compress_answer(const Request& req, Response& res) {
    if (res.status < 200 || res.status == 204 || res.status == 304) return;
    if (res.body.size() < kCompressFrom || res.headers.has("Content-Encoding")) return;
    if (!compressible_type(res.content_type())) return;
    // Set before the client's header is read: a cache must know the answer varies even when this
    // client gets the plain body.
    add_vary(res, "Accept-Encoding");
    const std::string* accept = req.headers.find("Accept-Encoding");
    if (!accept || !accepts_coding(*accept, "gzip")) return;
    std::string packed = gzip(res.body);
    if (packed.size() >= res.body.size()) return;
    res.body = std::move(packed);
    res.headers.set("Content-Encoding", "gzip");
    // Looked up after Content-Encoding is set, since adding a header can move the stored ones. The
    // tag "abc" becomes "abc-gzip"; a weak tag starts with W and stays as it is.
    if (const std::string* etag = res.headers.find("ETag");
        etag && etag->size() >= 2 && etag->front() == '"' && etag->back() == '"')
        res.headers.set("ETag", etag->substr(0, etag->size() - 1) + "-gzip\"");
}

}  // namespace zorv::http
