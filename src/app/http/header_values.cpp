/*
 * Turns a path, a query or a file name into text that fits on one header line, working byte by
 * byte. Each kind of value has its own set of characters that may stand as they are, and percent
 * writes the others as two hex digits.
 */
#include "app/http/header_values.hpp"

#include <cstring>

namespace zorv::http {

namespace {

constexpr const char* kHex = "0123456789ABCDEF";

// The high four bits give the first digit and the low four the second: 0xE9 becomes "%E9".
void percent(std::string& out, unsigned char c) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

bool alnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Characters a path segment carries as they are (RFC 3986 pchar without "%"), and "/".
bool path_char(unsigned char c) { return alnum(c) || std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr; }

// RFC 7230 token characters.
bool token_char(unsigned char c) { return alnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr; }

// RFC 5987 attr-char.
bool attr_char(unsigned char c) { return alnum(c) || std::strchr("!#$&+-.^_`|~", c) != nullptr; }

}  // namespace

std::string location_for(std::string_view path, std::string_view query_string) {
    std::string out;
    out.reserve(path.size() + query_string.size() + 1);
    for (unsigned char c : path) {
        // strchr also matches the terminator of its list, so a zero byte would pass as allowed
        // without the separate test. "?" and "%" are not in the list: they become "%3F" and "%25"
        // and cannot start a query or an escape.
        if (c != 0 && path_char(c)) out += static_cast<char>(c);
        else percent(out, c);
    }
    // A path that would read as a scheme-relative address ("//host") stays on this server.
    if (out.rfind("//", 0) == 0) out = "/%2F" + out.substr(2);
    if (!query_string.empty()) {
        out += '?';
        for (unsigned char c : query_string) {
            // "%" passes, since the raw query is already encoded. "#" is encoded because it would
            // start a fragment and cut the query short.
            if (c > 0x20 && c < 0x7f && c != '#') out += static_cast<char>(c);
            else percent(out, c);
        }
    }
    return out;
}

std::string content_disposition(std::string_view disposition, std::string_view filename, bool quoted) {
    std::string clean;  // without control characters
    for (unsigned char c : filename)
        if (c >= 0x20 && c != 0x7f) clean += static_cast<char>(c);

    std::string plain;
    bool ascii = true;
    for (size_t i = 0; i < clean.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(clean[i]);
        if (c >= 0x80) {
            ascii = false;
            // One "_" per character: skip the continuation bytes of a UTF-8 sequence.
            while (i + 1 < clean.size() && (static_cast<unsigned char>(clean[i + 1]) & 0xC0) == 0x80) ++i;
            plain += '_';
        } else if (c == '"' || c == '\\') {
            // Not an ASCII matter, but clearing the flag makes the filename* form carry the real
            // character that "_" replaces here.
            ascii = false;
            plain += '_';
        } else {
            plain += static_cast<char>(c);
        }
    }

    // An empty name is no token and is written as "". A name with a space, such as "a b.txt", is
    // quoted too; plain holds no quotes or backslashes by now, so nothing needs escaping.
    bool token = !plain.empty();
    for (unsigned char c : plain) token = token && token_char(c);
    std::string out(disposition);
    out += "; filename=";
    if (token && !quoted) out += plain;
    else out += "\"" + plain + "\"";
    if (!ascii) {
        out += "; filename*=UTF-8''";
        for (unsigned char c : clean) {
            if (attr_char(c)) out += static_cast<char>(c);
            else percent(out, c);
        }
    }
    return out;
}

}  // namespace zorv::http
