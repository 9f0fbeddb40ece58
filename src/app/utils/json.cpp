/*
 * Turns Json values and single values into compact JSON text, and reads received text back into a
 * Json. Two writers share the escaping and the number format: dump_json walks a built value and
 * appends to a string, while JsonWriter sends pieces through its own buffer and calls separate()
 * before a key or value to place the comma. Both end in the write_string template, which needs
 * only a put() for one char and one for a run. parse_json measures the nesting before it parses,
 * because write() recurses once per level of the value.
 */
#include "app/utils/json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zorv {

// Lets to_chars find the digits and the exponent, then places the point itself. The longest result
// (sign, 17 digits, point and an exponent such as e-308) takes 24 characters, so it fits
// kNumberChars. No terminating zero is written: callers must use the returned end.
char* format_number_to(char* out, double v) {
    auto copy = [](char* to, const char* from, size_t n) {
        for (size_t i = 0; i < n; ++i) to[i] = from[i];
        return to + n;
    };
    if (std::isnan(v) || std::isinf(v)) return copy(out, "null", 4);
    // -0.0 == 0 holds, so signbit is what keeps the sign in the text.
    if (v == 0) return std::signbit(v) ? copy(out, "-0.0", 4) : copy(out, "0.0", 3);
    // Shortest round-trip digits in the form "-d.ddde+XX" (or "de-XX"), then placed.
    char sci[kNumberChars];
    const char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    const char* p = sci;
    char* o = out;
    if (*p == '-') {
        *o++ = '-';
        ++p;
    }
    char digits[24];
    size_t count = 0;
    for (; p < end && *p != 'e'; ++p)
        if (*p != '.') digits[count++] = *p;
    ++p;  // 'e'
    const bool negative_exp = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    int exp = 0;
    for (; p < end; ++p) exp = exp * 10 + (*p - '0');
    if (negative_exp) exp = -exp;
    // exp is the power of ten of the first digit. 1500 arrives as "1.5e+03", so digits is "15" and
    // exp 3: four integer digits are needed, and two zeros and ".0" follow. 12.5 splits its digits
    // after intlen 2, and 0.00012 (exp -4) gets three zeros between the point and "12".
    if (exp >= -4 && exp < 16) {
        if (exp < 0) {
            *o++ = '0';
            *o++ = '.';
            for (int k = 0; k < -exp - 1; ++k) *o++ = '0';
            o = copy(o, digits, count);
        } else {
            size_t intlen = static_cast<size_t>(exp) + 1;
            if (count <= intlen) {
                o = copy(o, digits, count);
                for (size_t k = count; k < intlen; ++k) *o++ = '0';
                o = copy(o, ".0", 2);
            } else {
                o = copy(o, digits, intlen);
                *o++ = '.';
                o = copy(o, digits + intlen, count - intlen);
            }
        }
    } else {
        *o++ = digits[0];
        if (count > 1) {
            *o++ = '.';
            o = copy(o, digits + 1, count - 1);
        }
        *o++ = 'e';
        *o++ = exp < 0 ? '-' : '+';
        int magnitude = exp < 0 ? -exp : exp;
        // The exponent has at least two digits, and to_chars does not pad: 1e16 becomes "1e+16"
        // and 1e-5 becomes "1e-05".
        if (magnitude < 10) *o++ = '0';
        o = std::to_chars(o, out + kNumberChars, magnitude).ptr;
    }
    return o;
}

std::string format_number(double v) {
    char buf[kNumberChars];
    return std::string(buf, format_number_to(buf, v));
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
        // One bit per byte, the lowest for the first byte: a quote at the fifth byte gives 0x10,
        // and ctz gives 4. The test for zero must come first, since ctz of zero is undefined.
        int mask = _mm_movemask_epi8(special);
        if (mask != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        i += 16;
    }
#endif
    // Fewer than 16 bytes are left, or there is no SSE2; the byte loop of write_string goes on
    // from here.
    return i;
}

// Length of the UTF-8 sequence a lead byte starts (0: not a lead byte).
size_t utf8_length(unsigned char c) {
    return (c >= 0xF0 && c <= 0xF4) ? 4 : (c >= 0xE0) ? 3 : (c >= 0xC2 && c <= 0xDF) ? 2 : 0;
}

// Bytes copied as they are: printable ASCII other than '"' and '\\'.
constexpr auto kPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; ++c) t[static_cast<size_t>(c)] = c != '"' && c != '\\';
    return t;
}();

// Appends to a string the way JsonWriter puts into its buffer.
struct StringSink {
    std::string& s;
    void put(char c) { s += c; }
    void put(const char* p, size_t n) { s.append(p, n); }
};

// Copies runs that need nothing (printable ASCII and valid UTF-8 sequences) in one piece
// each; only escapes and invalid bytes break a run.
template <class Out>
void write_string(Out& out, std::string_view s) {
    out.put('"');
    const char* p = s.data();
    size_t i = 0, start = 0, n = s.size();
    // `start` is the first byte not yet written and `i` the byte being examined. For a, newline, b
    // the run "a" is written when the newline is met, then its escape, and start moves to 2, so
    // the final put writes "b".
    while (i < n) {
        i = plain_ascii_end(s, i);
        while (i < n && kPlain[static_cast<unsigned char>(p[i])]) ++i;
        if (i >= n) break;
        unsigned char c = static_cast<unsigned char>(p[i]);
        size_t len = c >= 0x80 ? utf8_length(c) : 0;
        // A sequence cut off by the end of the text fails this test, so no byte past the end is
        // read.
        if (len > 0 && i + len <= n) {
            bool ok = true;
            for (size_t k = 1; ok && k < len; ++k)
                if ((static_cast<unsigned char>(p[i + k]) & 0xC0) != 0x80) ok = false;
            if (ok) {
                i += len;
                continue;
            }
        }
        out.put(p + start, i - start);
        switch (c) {
            case '"': out.put("\\\"", 2); break;
            case '\\': out.put("\\\\", 2); break;
            case '\n': out.put("\\n", 2); break;
            case '\r': out.put("\\r", 2); break;
            case '\t': out.put("\\t", 2); break;
            case '\b': out.put("\\b", 2); break;
            case '\f': out.put("\\f", 2); break;
            default:
                if (c < 0x20) {
                    static const char hex[] = "0123456789abcdef";
                    const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                    out.put(esc, 6);
                } else {
                    out.put("\xEF\xBF\xBD", 3);  // invalid UTF-8: one replacement per byte
                }
        }
        // Only one byte is consumed, so the bytes after it are judged afresh: E2 82 at the end of
        // the text gives two replacement characters.
        start = ++i;
    }
    out.put(p + start, n - start);
    out.put('"');
}

// For a std::string argument this overload wins over the template, which could not call put() on
// it. The sink has another type, so the call inside reaches the template and does not recurse.
void write_string(std::string& out, std::string_view s) {
    StringSink sink{out};
    write_string(sink, s);
}

void write(std::string& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: out += "null"; break;
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        case Json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); break;
        // Kept apart from the signed case so that values above the int64_t maximum are not turned
        // negative.
        case Json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); break;
        case Json::value_t::number_float: {
            char buf[kNumberChars];
            out.append(buf, format_number_to(buf, v.get<double>()));
            break;
        }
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
        // Binary and discarded values have no JSON form.
        default: out += "null"; break;
    }
}

}  // namespace

// The comma belongs before the key, so separate() runs here; after_key_ then makes the separate()
// of the following value write none.
void JsonWriter::key(std::string_view k) {
    separate();
    write_string(*this, k);
    put(':');
    after_key_ = true;
}

// The result is meant for prepared_key(), which adds the comma itself, so none is included here.
std::string JsonWriter::key_text(std::string_view k) {
    std::string out;
    write_string(out, k);
    out += ':';
    return out;
}

void JsonWriter::integer(int64_t i) {
    separate();
    // The longest int64_t, the minimum, takes 20 characters.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, i);
    put(buf, static_cast<size_t>(res.ptr - buf));
    top_done();
}

void JsonWriter::number(double d) {
    separate();
    char buf[kNumberChars];
    put(buf, static_cast<size_t>(format_number_to(buf, d) - buf));
    top_done();
}

void JsonWriter::string(std::string_view s) {
    separate();
    write_string(*this, s);
    top_done();
}

void JsonWriter::value(const Json& v) {
    separate();
    // write() appends straight to out_, so the buffered text, including the comma just placed,
    // must get there first or the order would break. The buffer is empty afterwards, which is why
    // no top_done() follows.
    flush();
    write(out_, v);
}

std::string dump_json(const Json& value) {
    std::string out;
    // Only a guess at the final size to save reallocations; longer text still grows the string.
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
            // Skips the escaped character, so that \" does not end the string and brackets after
            // it are still taken as text.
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
    // The last argument turns exceptions off: a syntax error comes back as a discarded value.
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
        // Only the length counts, so the strings "0" and "false" are true.
        case Json::value_t::string: return !v.get_ref<const std::string&>().empty();
        case Json::value_t::array:
        case Json::value_t::object: return !v.empty();
        default: return true;
    }
}

}  // namespace zorv
