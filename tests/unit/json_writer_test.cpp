// The streaming JSON writer prints exactly what dump_json prints for the same value, strings
// included (escapes and invalid UTF-8 at every position of the 16-byte scan).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "app/database/table.hpp"
#include "app/utils/json.hpp"
#include "app/utils/time.hpp"

namespace zorv {
namespace {

// Walks the value recursively and picks the typed call for each kind, so the writer's own number
// and string code is tested. Only booleans and null reach value().
void write_value(JsonWriter& w, const Json& v) {
    if (v.is_array()) {
        w.begin_array();
        for (const auto& e : v) write_value(w, e);
        w.end_array();
    } else if (v.is_object()) {
        w.begin_object();
        // The iterator form is needed because a range-for over a Json object yields the values
        // without their keys.
        for (auto it = v.begin(); it != v.end(); ++it) {
            w.key(it.key());
            write_value(w, it.value());
        }
        w.end_object();
    } else if (v.is_number_integer()) {
        // is_number_integer also holds for unsigned numbers, so those come through here too and
        // must fit in int64_t.
        w.integer(v.get<int64_t>());
    } else if (v.is_number_float()) {
        w.number(v.get<double>());
    } else if (v.is_string()) {
        w.string(v.get<std::string>());
    } else {
        w.value(v);
    }
}

// The writer prints into the string it was given, so out must be declared before w and be read
// only after the value is complete.
std::string written(const Json& v) {
    std::string out;
    JsonWriter w(out);
    write_value(w, v);
    return out;
}

TEST(JsonWriter, PrintsWhatDumpPrints) {
    Json cases = Json::array();
    cases.push_back(Json::array());
    cases.push_back(Json::object());
    // Pairs that start with a string become an object. The numbers are picked for their form: 2.0
    // must keep its decimal, -0.0 its sign, and 1e20 needs an exponent.
    cases.push_back({{"a", 1}, {"b", Json::array({1.5, 2.0, -0.0, 1e20, nullptr, true})}, {"c", Json::object()}});
    cases.push_back(Json::array({Json::array(), Json::array({Json::object()}), "x"}));
    Json row = Json::object();
    row["preço"] = "Escavadeira Hidráulica 320D \"nova\" \\ linha\nseguinte\ttab";
    row["vazio"] = "";
    // The same row twice, so that the separators between objects and the state after a closed
    // object are covered too.
    cases.push_back(Json::array({row, row}));
    for (const auto& c : cases) EXPECT_EQ(written(c), dump_json(c)) << dump_json(c);
}

TEST(JsonWriter, StringsAtEveryOffset) {
    // Two of these are not valid UTF-8: 0xff starts no character, and e2 82 is the euro sign
    // without its last byte.
    const std::string specials[] = {"\"", "\\", "\n", std::string(1, '\x01'), "ç", "\xff", "\xe2\x82", "€"};
    for (const auto& special : specials)
        for (size_t at = 0; at < 40; ++at) {
            // With the special the text has 41 to 43 bytes: two full 16-byte blocks and a tail.
            // Inserted at 15, the two bytes of "ç" fall on both sides of a block border.
            std::string s(40, 'a');
            s.insert(at, special);
            EXPECT_EQ(written(Json(s)), dump_json(Json(s))) << "offset " << at;
        }
}

TEST(JsonWriter, RowColumnsMatchRowJson) {
    db::Table t("probe", {db::id(), db::text("name", 20), db::real("reading"), db::boolean("active"),
                          db::datetime("created_at"), db::date("due"), db::json("extra")});
    auto cols = std::make_shared<std::vector<std::string>>(
        std::vector<std::string>{"id", "name", "reading", "active", "created_at", "due", "extra"});
    // The second row holds the awkward values: nulls, a date text that is no date and a JSON text
    // that does not parse. The first has an integer in a real column. The test asks only that both
    // printers treat them alike.
    std::vector<db::Row> rows{
        db::Row(cols, {db::Value(int64_t{7}), db::Value("Pá carregadeira"), db::Value(int64_t{1000}), db::Value(int64_t{1}),
                       db::Value("2026-12-20 10:11:12.123456"), db::Value("2026-12-31 00:00:00"), db::Value("{\"k\":[1,2]}")}),
        db::Row(cols, {db::Value(int64_t{8}), db::Value(), db::Value(2.5), db::Value(int64_t{0}), db::Value("não é data"),
                       db::Value(), db::Value("não é json")})};
    for (const auto& row : rows) {
        std::string out;
        JsonWriter w(out);
        // write_columns prints just the members, so the caller opens and closes the object.
        w.begin_object();
        // "missing" is neither in the table nor in the result, and both paths must handle it in
        // the same way.
        t.write_columns(w, row, {"id", "name", "reading", "active", "created_at", "due", "extra", "missing"});
        w.end_object();
        EXPECT_EQ(out, dump_json(t.row_json(row, {"id", "name", "reading", "active", "created_at", "due", "extra", "missing"})));
    }
}


// Escaping byte by byte, as JSON text is read: the oracle of the run-copying writer.
std::string reference_string(std::string_view s) {
    std::string out = "\"";
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Only these seven characters have a short escape here; a slash and 0x7f are copied as
        // they are.
        const char* esc = c == '"' ? "\\\"" : c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\r' ? "\\r"
                        : c == '\t' ? "\\t" : c == '\b' ? "\\b" : c == '\f' ? "\\f" : nullptr;
        if (esc) {
            out += esc;
            ++i;
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            out += b;
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            size_t len = (c >= 0xF0 && c <= 0xF4) ? 4 : (c >= 0xE0) ? 3 : (c >= 0xC2 && c <= 0xDF) ? 2 : 0;
            // A sequence that would run past the end of the text is invalid. This is settled
            // first, so the loop below cannot read beyond s.
            bool ok = len > 0 && i + len <= s.size();
            // A continuation byte has 10 as its top bits: 0xa7 & 0xC0 is 0x80 and passes, while
            // 'a' (0x61) gives 0x40 and ends the loop.
            for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
            if (ok) out.append(s.substr(i, len));
            else out += "\xEF\xBF\xBD";
            // An invalid lead byte costs one replacement character and one step, and the bytes
            // after it are read afresh. So e2 82 followed by 'a' prints two replacement characters
            // and then the 'a'.
            i += ok ? len : 1;
        }
    }
    return out + "\"";
}

TEST(JsonWriter, StringsMatchByteByByteEscaping) {
    // Bytes that each take another branch: plain, escaped, control, lead bytes of every
    // length (and the ones that lead nothing), continuation bytes.
    const unsigned char alphabet[] = {'a', 'Z', ' ', '~', 0x7f, '"', '\\', '\n', '\r', '\t', '\b', '\f', 0x00, 0x01, 0x1f,
                                      0x80, 0xbf, 0xc0, 0xc2, 0xc3, 0xa7, 0xdf, 0xe0, 0xe2, 0x82, 0xac, 0xef, 0xf0, 0xf4,
                                      0xf5, 0xff};
    // A fixed seed, so a failing string comes back on the next run with the same standard library.
    std::mt19937 gen(42);
    // The length counts picks from the alphabet; the runs of 'x' come on top, so a string can be
    // longer than 70 bytes.
    std::uniform_int_distribution<size_t> pick(0, sizeof alphabet - 1), length(0, 70);
    for (int i = 0; i < 20000; ++i) {
        std::string s;
        for (size_t n = length(gen); n > 0; --n) {
            // Long plain stretches too, so the 16-byte scan meets every kind of byte at every offset.
            if (gen() % 4 == 0) s.append(gen() % 20, 'x');
            s += static_cast<char>(alphabet[pick(gen)]);
        }
        // ASSERT stops at the first mismatch instead of reporting up to 20000 of them.
        ASSERT_EQ(written(Json(s)), reference_string(s));
    }
}

// The number text as first written, from printf's shortest round-trip digits: the oracle
// of the formatter that writes into a buffer.
std::string reference_number(double v) {
    // JSON has no notation for NaN or infinity.
    if (std::isnan(v) || std::isinf(v)) return "null";
    // -0.0 == 0 is true, so the sign has to be asked for separately.
    if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
    char buf[64];
    int precision = 1;
    // Finds the fewest significant digits that read back as the same double. 0.1 stops at one
    // digit, 0.30000000000000004 needs all 17, and 17 are enough for every finite double.
    for (; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*e", precision - 1, v);
        if (std::strtod(buf, nullptr) == v) break;
    }
    std::string sci = buf;
    bool neg = sci[0] == '-';
    size_t e = sci.find('e');
    std::string digits;
    // Keeps the digits alone: -1.2345e+03 leaves "12345", with the sign in neg and the power in
    // exp. The point is then placed anew below.
    for (size_t i = neg ? 1 : 0; i < e; ++i)
        if (sci[i] != '.') digits += sci[i];
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    int exp = std::stoi(sci.substr(e + 1));
    std::string out = neg ? "-" : "";
    // Plain notation covers 1e-4 up to just below 1e16. 9.999e-5 and 1e16 already take the
    // exponent form.
    if (exp >= -4 && exp < 16) {
        // For 1e-4, exp is -4 and digits is "1": three zeros follow "0." and the result is 0.0001.
        if (exp < 0) return out + "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
        size_t intlen = static_cast<size_t>(exp) + 1;
        // The digits end before the integer part does: 1500 has digits "15" and intlen 4, so two
        // zeros are added. The ".0" keeps it recognisable as a float.
        if (digits.size() <= intlen) return out + digits + std::string(intlen - digits.size(), '0') + ".0";
        // 1234.5 has digits "12345" and intlen 4, so the point goes after the fourth digit.
        return out + digits.substr(0, intlen) + "." + digits.substr(intlen);
    }
    out += digits.substr(0, 1);
    // A lone digit gets no point here: 1e16 prints as 1e+16, and 1.5e16 as 1.5e+16.
    if (digits.size() > 1) out += "." + digits.substr(1);
    char eb[16];
    // The exponent has a sign and at least two digits: 1e-5 gives 1e-05, 5e-324 gives 5e-324.
    std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    return out + eb;
}

TEST(NumberText, MatchesReference) {
    // Besides everyday values, the list holds both sides of each switch between plain and exponent
    // form, the smallest subnormal, the largest double and the values that print as null.
    std::vector<double> values{0.0, -0.0, 1.0, -1.0, 0.1, 1500.0, 1234.5, 1e-4, 9.999e-5, 1e-5, 1e15, 9.999999999999998e15,
                               1e16, 1.5e16, 123456789012345678.0, 5e-324, -2.2250738585072014e-308, 1.7976931348623157e308,
                               0.30000000000000004, 100.0, 0.001, 12.75, std::nan(""), INFINITY, -INFINITY};
    std::mt19937_64 gen(20261221);
    for (int i = 0; i < 20000; ++i) {
        // Random bits rather than random numbers: they spread over the whole exponent range and
        // can also give subnormals, infinities and NaN. memcpy is the defined way to read the bits
        // as a double.
        uint64_t bits = gen();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        values.push_back(d);
    }
    // Readings and costs: values with a few decimals around the fixed/exponent borders.
    std::uniform_real_distribution<double> spread(-18, 18);
    // Rounding to two decimals turns the smallest powers into 0.0, while the largest come close to
    // 1e18, past the border at 1e16.
    for (int i = 0; i < 20000; ++i) values.push_back(std::round(std::pow(10.0, spread(gen)) * 100) / 100);
    for (double v : values) {
        std::string expected = reference_number(v);
        ASSERT_EQ(format_number(v), expected) << expected;
        char buf[kNumberChars];
        // The result of format_number_to marks where the text ends in buf; the test does not count
        // on a terminator.
        ASSERT_EQ(std::string(buf, format_number_to(buf, v)), expected);
    }
}

TEST(IsoText, MatchesPrintf) {
    using namespace std::chrono;
    std::mt19937_64 gen(7);
    std::uniform_int_distribution<int64_t> micros(0, 253402300799999999LL);  // 1970 .. 9999-12-31
    // The epoch, one microsecond on either side of it and the first day of year 1. Times before
    // 1970 are negative counts, where rounding toward zero would give the wrong day.
    std::vector<DateTime> times{DateTime{}, DateTime{microseconds(1)}, DateTime{microseconds(-1)},
                                DateTime{microseconds(-62135596800000000LL)}};  // 0001-01-01
    for (int i = 0; i < 5000; ++i) {
        int64_t us = micros(gen);
        if (i % 3 == 0) us -= us % 1000000;  // whole seconds: no fraction
        times.push_back(DateTime{microseconds(us)});
    }
    for (DateTime t : times) {
        // floor keeps the time of day non-negative: for -1 microsecond the day is 1969-12-31 and
        // the rest is 23:59:59.999999.
        auto day = floor<days>(t);
        year_month_day ymd{day};
        hh_mm_ss<microseconds> hms{t - day};
        char expected[64];
        // n is the length printed so far, which is where the fraction is added.
        int n = std::snprintf(expected, sizeof expected, "%04d-%02u-%02uT%02lld:%02lld:%02lld", int(ymd.year()),
                              unsigned(ymd.month()), unsigned(ymd.day()), static_cast<long long>(hms.hours().count()),
                              static_cast<long long>(hms.minutes().count()), static_cast<long long>(hms.seconds().count()));
        // Whole seconds print no fraction; otherwise it has six digits, so half a second is
        // .500000.
        if (hms.subseconds().count() != 0)
            std::snprintf(expected + n, sizeof expected - n, ".%06lld", static_cast<long long>(hms.subseconds().count()));
        ASSERT_EQ(to_iso(t), expected);
        char buf[kIsoChars];
        ASSERT_EQ(std::string(buf, iso_to(buf, t)), expected);
    }
}

// The list writer finds columns by place once per result: rows of a second result with
// the columns in another order, fewer of them, or none of the keys, must still come out as
// row_json writes them.
TEST(JsonWriter, ColumnWriterFollowsEachResult) {
    db::Table t("probe", {db::id(), db::text("name", 20), db::real("reading"), db::boolean("active"),
                          db::datetime("created_at"), db::date("due"), db::json("extra"), db::integer("count")});
    auto in_order = std::make_shared<std::vector<std::string>>(
        std::vector<std::string>{"id", "name", "reading", "active", "created_at", "due", "extra", "count"});
    // Lacks "reading" and "due" and moves the rest, so a place remembered from in_order would
    // point at the wrong value or past the end.
    auto reordered = std::make_shared<std::vector<std::string>>(
        std::vector<std::string>{"extra", "count", "created_at", "id", "active", "name"});
    auto other = std::make_shared<std::vector<std::string>>(std::vector<std::string>{"x", "y"});
    // The rows go back to in_order after the two other results, so the writer must also recover
    // its first layout. The values include texts and numbers in columns of another type.
    // local_now() does no harm, as both sides print the same stored value.
    std::vector<db::Row> rows{
        db::Row(in_order, {db::Value(int64_t{7}), db::Value("Pá \"carregadeira\""), db::Value(int64_t{1000}),
                           db::Value(int64_t{1}), db::Value("2026-12-20 10:11:12.123456"), db::Value("2026-12-31 00:00:00"),
                           db::Value("{\"k\":[1,2]}"), db::Value("12")}),
        db::Row(in_order, {db::Value(int64_t{8}), db::Value(), db::Value(2.5), db::Value("false"), db::Value("não é data"),
                           db::Value(), db::Value("não é json"), db::Value(3.9)}),
        db::Row(reordered, {db::Value("[true]"), db::Value(), db::Value("2026-01-02T03:04:05"), db::Value(int64_t{9}),
                            db::Value(int64_t{0}), db::Value("Trator")}),
        db::Row(other, {db::Value(int64_t{1}), db::Value(int64_t{2})}),
        db::Row(in_order, {db::Value(int64_t{10}), db::Value("Rolo"), db::Value(0.1), db::Value("talvez"),
                           db::Value(local_now()), db::Value("2026-02-03"), db::Value(), db::Value(true)}),
    };
    // One writer serves all the rows. The order asked for differs from both the table and the
    // results, and "missing" has no column in either.
    db::ColumnWriter writer(t, {"name", "id", "reading", "active", "created_at", "due", "extra", "count", "missing"});
    for (const auto& row : rows) {
        std::string out;
        JsonWriter w(out);
        w.begin_object();
        writer.write(w, row);
        w.end_object();
        EXPECT_EQ(out, dump_json(t.row_json(row, {"name", "id", "reading", "active", "created_at", "due", "extra", "count",
                                                  "missing"})));
    }
}

}  // namespace
}  // namespace zorv
