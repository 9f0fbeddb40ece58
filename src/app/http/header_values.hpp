#pragma once
// Header values built from received or stored input. Each comes out as one line of visible
// ASCII, whatever the input holds, so input can never end a header or start another.
#include <string>
#include <string_view>

namespace zorv::http {

// A Location for a redirect to `path` (decoded): the path percent-encoded again, byte for
// byte as it was meant, and the raw query kept with anything outside visible ASCII encoded.
std::string location_for(std::string_view path, std::string_view query_string);

// "inline" or "attachment" with a file name. Control characters are dropped; the plain
// `filename` is the name in ASCII (other characters, quotes and backslashes as "_"), written
// as a token when it is one and `quoted` is false, else between double quotes; a name that
// is not plain ASCII also travels whole as RFC 6266 `filename*` (UTF-8, percent-encoded).
std::string content_disposition(std::string_view disposition, std::string_view filename, bool quoted = false);

}  // namespace zorv::http
