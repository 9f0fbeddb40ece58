/*
 * Splits a multipart/form-data body into its parts. The boundary comes from the Content-Type
 * header through multipart_boundary and is then passed to parse_multipart, which moves one
 * position forward from delimiter to delimiter. Both the Content-Type and each part's
 * Content-Disposition go through the same parameter splitter. Malformed input and exceeded limits
 * give nullopt for the whole body, never a partial list.
 */
#include "app/http/multipart.hpp"

#include "app/utils/text.hpp"

#include <algorithm>
#include <cctype>

namespace zorv::http {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Splits "a; b=c; d=\"e;f\"" into its parameters, honouring quoted values. The first
// element is the bare value.
std::vector<std::pair<std::string, std::string>> header_params(std::string_view value) {
    std::vector<std::pair<std::string, std::string>> out;
    size_t i = 0;
    auto skip_ws = [&] {
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    };
    // bare value
    size_t semi = value.find(';');
    // This element is added even for an empty value, so callers may read params[0] without a
    // check.
    out.emplace_back("", std::string(trim(value.substr(0, semi))));
    if (semi == std::string_view::npos) return out;
    i = semi + 1;
    while (i < value.size()) {
        skip_ws();
        size_t key_start = i;
        while (i < value.size() && value[i] != '=' && value[i] != ';') ++i;
        // Keys are lowercased for comparison while values keep their case. 'form-data; name="a;b";
        // x' gives ("", "form-data"), ("name", "a;b") and ("x", "").
        std::string key = text::ascii_lower(trim(value.substr(key_start, i - key_start)));
        std::string val;
        if (i < value.size() && value[i] == '=') {
            ++i;
            skip_ws();
            if (i < value.size() && value[i] == '"') {
                ++i;
                // Browsers percent-encode quotes inside the value and send backslashes
                // as they are (Windows paths), so there is no escape character.
                while (i < value.size() && value[i] != '"') val += value[i++];
                // An unclosed quote takes the rest of the header as its value. After a closed one,
                // anything up to the next ";" is dropped.
                if (i < value.size()) ++i;  // closing quote
                while (i < value.size() && value[i] != ';') ++i;
            } else {
                size_t vs = i;
                while (i < value.size() && value[i] != ';') ++i;
                val = std::string(trim(value.substr(vs, i - vs)));
            }
        }
        // Together with the scans above, this guarantees progress: a pass either consumes a ";" or
        // reaches the end.
        if (i < value.size() && value[i] == ';') ++i;
        if (!key.empty()) out.emplace_back(std::move(key), std::move(val));
    }
    return out;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
    auto params = header_params(content_type);
    if (text::ascii_lower(params[0].second) != "multipart/form-data") return std::nullopt;
    // Starts at 1 to skip the bare media type. An empty or overlong boundary is treated as absent.
    for (size_t i = 1; i < params.size(); ++i)
        if (params[i].first == "boundary" && !params[i].second.empty() && params[i].second.size() <= 200)
            return params[i].second;
    return std::nullopt;
}

std::optional<std::vector<FormPart>> parse_multipart(std::string_view body, std::string_view boundary,
                                                     const MultipartLimits& limits) {
    if (boundary.empty()) return std::nullopt;
    const std::string delimiter = "--" + std::string(boundary);
    // The line break before a delimiter belongs to the delimiter, so it is not counted as part
    // data.
    const std::string next_delimiter = "\r\n" + delimiter;

    // The first delimiter may be preceded by a preamble.
    size_t pos;
    // A delimiter at the very start has no line break before it, so the search for next_delimiter
    // would miss it.
    if (body.substr(0, delimiter.size()) == delimiter) {
        pos = delimiter.size();
    } else {
        size_t at = body.find(next_delimiter);
        if (at == std::string_view::npos) return std::nullopt;
        pos = at + next_delimiter.size();
    }
    std::vector<FormPart> parts;
    while (true) {
        // After a delimiter: "--" closes the body, otherwise a line break opens a part.
        if (body.substr(pos, 2) == "--") return parts;
        while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
        if (body.substr(pos, 2) != "\r\n") return std::nullopt;
        pos += 2;
        // Tested only when another part opens, so a body with exactly max_parts parts can still
        // close. Parts dropped for lack of a form-data disposition do not count.
        if (parts.size() >= limits.max_parts) return std::nullopt;

        size_t header_end = body.find("\r\n\r\n", pos);
        // A part without headers starts with the blank line itself. Searching for the double line
        // break would then run on into the data and take some of it for headers.
        size_t empty_headers = body.substr(pos, 2) == "\r\n" ? pos : std::string_view::npos;
        std::string_view headers;
        size_t data_start;
        if (empty_headers == pos) {
            headers = {};
            data_start = pos + 2;
        } else {
            if (header_end == std::string_view::npos || header_end - pos > limits.max_header_bytes) return std::nullopt;
            headers = body.substr(pos, header_end - pos);
            data_start = header_end + 4;
        }
        // A delimiter line is the boundary followed by "--", blanks or a line break.
        size_t data_end = data_start;
        // Data may contain the boundary as a prefix of something longer. With boundary "ab", a
        // data line "--abc" is followed by "c", so the search goes on behind it.
        while (true) {
            data_end = body.find(next_delimiter, data_end);
            if (data_end == std::string_view::npos) return std::nullopt;
            size_t after = data_end + next_delimiter.size();
            // A body that stops right after the boundary also leaves this loop; the checks at the
            // top of the outer loop then refuse it, since neither "--" nor a line break follows.
            if (after >= body.size() || body.substr(after, 2) == "--" || body[after] == '\r' || body[after] == ' ' ||
                body[after] == '\t')
                break;
            data_end = after;
        }

        FormPart part;
        bool has_disposition = false;
        size_t line_start = 0;
        // An empty header block still makes one pass, over an empty line without a colon, and
        // leaves at the break below.
        while (line_start <= headers.size()) {
            size_t line_end = headers.find("\r\n", line_start);
            if (line_end == std::string_view::npos) line_end = headers.size();
            std::string_view line = headers.substr(line_start, line_end - line_start);
            size_t colon = line.find(':');
            if (colon != std::string_view::npos) {
                std::string name = text::ascii_lower(trim(line.substr(0, colon)));
                std::string_view value = trim(line.substr(colon + 1));
                if (name == "content-disposition") {
                    auto params = header_params(value);
                    // Only a form-data disposition makes the part count. Name and filename are
                    // read in either case, and a repeated parameter overwrites the earlier one.
                    if (text::ascii_lower(params[0].second) == "form-data") has_disposition = true;
                    for (size_t i = 1; i < params.size(); ++i) {
                        if (params[i].first == "name") part.name = params[i].second;
                        else if (params[i].first == "filename") part.filename = params[i].second;
                    }
                } else if (name == "content-type") {
                    part.content_type = std::string(value);
                }
            }
            if (line_end == headers.size()) break;
            line_start = line_end + 2;
        }
        part.data = std::string(body.substr(data_start, data_end - data_start));
        // A part without that disposition is skipped silently and parsing goes on with the next
        // one.
        if (has_disposition) parts.push_back(std::move(part));
        // Stops just behind the delimiter, where the top of the loop expects to find "--" or a
        // line break.
        pos = data_end + next_delimiter.size();
    }
}

}  // namespace zorv::http
