#pragma once
// multipart/form-data bodies: text fields and uploaded files, in the order sent.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::http {

struct FormPart {
    std::string name;                     // the field name
    std::optional<std::string> filename;  // present for file fields (may be empty)
    std::string content_type;
    std::string data;
};

struct MultipartLimits {
    size_t max_parts = 1000;
    size_t max_header_bytes = 16 * 1024;  // per part
};

// The boundary of a "multipart/form-data; boundary=..." content type, or nothing.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// Parses a body; nothing when it is not a well-formed multipart body for that boundary
// or exceeds the limits.
std::optional<std::vector<FormPart>> parse_multipart(std::string_view body, std::string_view boundary,
                                                     const MultipartLimits& limits = {});

}  // namespace zorv::http
