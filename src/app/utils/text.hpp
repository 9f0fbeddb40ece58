#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::text {

// Full Unicode case mapping (ICU).
std::string upper(std::string_view s);
std::string lower(std::string_view s);
std::string trim(std::string_view s);
// ASCII-only lower case, for header names and keywords.
std::string ascii_lower(std::string_view s);
bool iequals(std::string_view a, std::string_view b);
bool starts_with_icase(std::string_view s, std::string_view prefix);
// Number of Unicode code points.
size_t length(std::string_view s);
// The first n code points.
std::string prefix(std::string_view s, size_t n);
// Keeps only the ASCII digits.
std::string digits_only(std::string_view s);
bool all_digits(std::string_view s);
std::vector<std::string> split(std::string_view s, char sep);
std::string replace_all(std::string s, std::string_view from, std::string_view to);
std::optional<long long> to_int(std::string_view s);
std::optional<double> to_double(std::string_view s);
// Money as printed for users: "R$ 1.234,50" (two decimals, "." between thousands).
std::string money_brl(double value);

}  // namespace zorv::text
