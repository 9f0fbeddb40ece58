/*
 * Text helpers for case, trimming, splitting, number parsing and Brazilian money. upper and lower
 * go through ICU and know Unicode, the other case functions work byte by byte with tolower, and
 * length and prefix count UTF-8 code points. The number parsers trim first and give nothing unless
 * the whole remainder is a number.
 */
#include "app/utils/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <charconv>

namespace zorv::text {

// The root locale keeps the result independent of the machine's language. The length can change:
// "ß" becomes "SS".
std::string upper(std::string_view s) {
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toUpper(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string lower(std::string_view s) {
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// The casts matter here, as isspace is undefined for negative char values, which UTF-8 bytes can
// be.
std::string trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return std::string(s.substr(b, e - b));
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool starts_with_icase(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && iequals(s.substr(0, p.size()), p);
}

// Counts the bytes that are not continuation bytes (10xxxxxx), so "São" gives 3 although it has 4
// bytes.
size_t length(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string prefix(std::string_view s, size_t n) {
    size_t count = 0, i = 0;
    for (; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            // Stops at the start of character n + 1, never inside one: prefix("São", 2) keeps
            // three bytes, "Sã".
            if (count == n) break;
            ++count;
        }
    }
    return std::string(s.substr(0, i));
}

std::string digits_only(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

bool all_digits(std::string_view s) {
    // Empty text is refused, so a caller may convert an accepted text without checking for that.
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Empty pieces are kept: "a,,b" gives three parts, and empty text gives one empty part.
std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t p = s.find(sep, start);
        if (p == std::string_view::npos) { out.emplace_back(s.substr(start)); break; }
        out.emplace_back(s.substr(start, p - start));
        start = p + 1;
    }
    return out;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    // An empty `from` is found at every position, so the loop would not end.
    if (from.empty()) return s;
    size_t pos = 0;
    while ((pos = s.find(from, pos)) != std::string::npos) {
        s.replace(pos, from.size(), to);
        // Steps over the inserted text, so replacing "a" with "aa" ends and is not applied to its
        // own output.
        pos += to.size();
    }
    return s;
}

std::optional<long long> to_int(std::string_view s) {
    std::string t = trim(s);
    if (t.empty()) return std::nullopt;
    const char* b = t.data();
    // from_chars does not accept a leading plus.
    if (*b == '+') ++b;
    long long v = 0;
    auto r = std::from_chars(b, t.data() + t.size(), v);
    // The end pointer refuses trailing text such as "12x"; the error code refuses values out of
    // range.
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return v;
}

std::optional<double> to_double(std::string_view s) {
    std::string t = trim(s);
    if (t.empty()) return std::nullopt;
    const char* b = t.data();
    if (*b == '+') ++b;
    double v = 0;
    // from_chars ignores the locale, so the decimal mark is a point: "1,5" stops at the comma and
    // is refused.
    auto r = std::from_chars(b, t.data() + t.size(), v);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return v;
}

std::string money_brl(double value) {
    char buf[64];
    // NaN and infinities are shown as zero.
    std::snprintf(buf, sizeof buf, "%.2f", std::isfinite(value) ? value : 0.0);
    std::string fixed = buf;
    bool negative = !fixed.empty() && fixed[0] == '-';
    if (negative) fixed.erase(0, 1);
    size_t dot = fixed.find('.');
    std::string whole = fixed.substr(0, dot), cents = fixed.substr(dot + 1);
    // -0.004 prints as "-0.00"; the sign is dropped once the rounded amount is zero.
    if (negative && whole == "0" && cents == "00") negative = false;
    std::string grouped;
    for (size_t i = 0; i < whole.size(); ++i) {
        // A point goes in wherever a multiple of three digits remains: "1234567" gets one before 2
        // and one before 5, so 1234567.5 gives "R$ 1.234.567,50".
        if (i && (whole.size() - i) % 3 == 0) grouped += '.';
        grouped += whole[i];
    }
    return std::string("R$ ") + (negative ? "-" : "") + grouped + "," + cents;
}

}  // namespace zorv::text
