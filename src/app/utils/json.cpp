#include "app/utils/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zorv {

std::string format_number(double v) {
    if (std::isnan(v) || std::isinf(v)) return "null";
    if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    // sci looks like "-d.ddde+XX" or "de-XX"
    bool neg = false;
    size_t pos = 0;
    if (sci[0] == '-') { neg = true; pos = 1; }
    size_t e = sci.find('e');
    std::string mant = sci.substr(pos, e - pos);
    int exp = std::stoi(sci.substr(e + 1));
    std::string digits;
    for (char ch : mant) if (ch != '.') digits += ch;
    std::string out = neg ? "-" : "";
    if (exp >= -4 && exp < 16) {
        if (exp < 0) {
            out += "0.";
            out.append(static_cast<size_t>(-exp - 1), '0');
            out += digits;
        } else {
            size_t intlen = static_cast<size_t>(exp) + 1;
            if (digits.size() <= intlen) {
                out += digits;
                out.append(intlen - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, intlen);
                out += '.';
                out += digits.substr(intlen);
            }
        }
    } else {
        out += digits.substr(0, 1);
        if (digits.size() > 1) { out += '.'; out += digits.substr(1); }
        char eb[16];
        std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
        out += eb;
    }
    return out;
}

namespace {

// Index of the first byte from `i` on that needs more than a copy (a control character,
// '"', '\\' or a non-ASCII byte), 16 bytes at a time; may stop early, never late.
size_t plain_ascii_end(std::string_view s, size_t i) {
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20), quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    while (i + 16 <= s.size()) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        // Signed compare: bytes >= 0x80 are negative, so they count as "below space" too.
        __m128i special = _mm_or_si128(_mm_cmplt_epi8(chunk, space),
                                       _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)));
        int mask = _mm_movemask_epi8(special);
        if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        i += 16;
    }
#endif
    return i;
}

void write_string(std::string& out, std::string_view s) {
    out += '"';
    size_t i = 0, n = s.size();
    while (i < n) {
        // Plain ASCII runs are copied in one go.
        size_t run = plain_ascii_end(s, i);
        while (run < n) {
            unsigned char r = static_cast<unsigned char>(s[run]);
            if (r < 0x20 || r >= 0x80 || r == '"' || r == '\\') break;
            ++run;
        }
        if (run > i) {
            out.append(s.data() + i, run - i);
            i = run;
            if (i >= n) break;
        }
        unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '"': out += "\\\""; ++i; continue;
            case '\\': out += "\\\\"; ++i; continue;
            case '\n': out += "\\n"; ++i; continue;
            case '\r': out += "\\r"; ++i; continue;
            case '\t': out += "\\t"; ++i; continue;
            case '\b': out += "\\b"; ++i; continue;
            case '\f': out += "\\f"; ++i; continue;
            default: break;
        }
        if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
            ++i;
            continue;
        }
        if (c < 0x80) { out += static_cast<char>(c); ++i; continue; }
        // Validate one UTF-8 sequence; replace invalid bytes with U+FFFD.
        size_t len = (c >= 0xF0 && c <= 0xF4) ? 4 : (c >= 0xE0) ? 3 : (c >= 0xC2 && c <= 0xDF) ? 2 : 0;
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) ok = false;
        if (ok) { out.append(s.data() + i, len); i += len; }
        else { out += "\xEF\xBF\xBD"; ++i; }
    }
    out += '"';
}

void write(std::string& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: out += "null"; break;
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        case Json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); break;
        case Json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); break;
        case Json::value_t::number_float: out += format_number(v.get<double>()); break;
        case Json::value_t::string: write_string(out, v.get_ref<const std::string&>()); break;
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const auto& e : v) { if (!first) out += ','; first = false; write(out, e); }
            out += ']';
            break;
        }
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                if (!first) out += ',';
                first = false;
                write_string(out, it.key());
                out += ':';
                write(out, it.value());
            }
            out += '}';
            break;
        }
        default: out += "null"; break;
    }
}

}  // namespace

void JsonWriter::separate() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (first_.empty()) return;
    if (!first_.back()) out_ += ',';
    first_.back() = false;
}

void JsonWriter::open(char c) {
    separate();
    out_ += c;
    first_.push_back(true);
}

void JsonWriter::close(char c) {
    out_ += c;
    first_.pop_back();
}

void JsonWriter::key(std::string_view k) {
    separate();
    write_string(out_, k);
    out_ += ':';
    after_key_ = true;
}

void JsonWriter::integer(int64_t i) {
    separate();
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, i);
    out_.append(buf, res.ptr);
}

void JsonWriter::number(double d) {
    separate();
    out_ += format_number(d);
}

void JsonWriter::string(std::string_view s) {
    separate();
    write_string(out_, s);
}

void JsonWriter::value(const Json& v) {
    separate();
    write(out_, v);
}

std::string dump_json(const Json& value) {
    std::string out;
    out.reserve(value.is_array() ? 256 * value.size() + 16 : 256);
    write(out, value);
    return out;
}

namespace {

// Whether no array or object of the text opens more than `limit` levels deep. Strings are
// skipped; for valid JSON the count is exact, and text it miscounts does not parse anyway.
bool nesting_within(std::string_view text, size_t limit) {
    size_t depth = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

}  // namespace

std::optional<Json> parse_json(std::string_view text) {
    // Copying, comparing and writing values recurse, so a value deeper than the limit never
    // gets built.
    if (!nesting_within(text, kMaxJsonDepth)) return std::nullopt;
    auto j = Json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return std::nullopt;
    return j;
}

bool json_truthy(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return false;
        case Json::value_t::boolean: return v.get<bool>();
        case Json::value_t::number_integer: return v.get<int64_t>() != 0;
        case Json::value_t::number_unsigned: return v.get<uint64_t>() != 0;
        case Json::value_t::number_float: return v.get<double>() != 0.0;
        case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return !v.empty();
        default: return true;
    }
}

}  // namespace zorv
