// The SQLite connection's elapsed_ms must give the milliseconds julianday gives for every
// stored date-time, and step aside (NULL) for any text it does not read itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "app/database/connection.hpp"

using namespace zorv;

namespace {

struct Pair {
    std::string from, to;
};

// elapsed_ms and julianday's rounded difference of the same pair, side by side.
std::pair<db::Value, db::Value> both(db::Connection& c, const Pair& p) {
    auto r = c.execute("SELECT elapsed_ms(?, ?), ROUND((julianday(?) - julianday(?)) * 86400000.0)",
                       {db::Value(p.from), db::Value(p.to), db::Value(p.to), db::Value(p.from)});
    return {r.rows.at(0).at(0), r.rows.at(0).at(1)};
}

}  // namespace

TEST(SqliteElapsed, SameMillisecondsAsJulianday) {
    auto c = db::open_sqlite(":memory:");
    std::vector<Pair> cases{
        {"2025-03-01 08:00:00.000000", "2025-03-01 10:30:00.000000"},
        {"2025-03-01 10:30:00.000000", "2025-03-01 08:00:00.000000"},  // negative
        {"2024-02-28 23:59:59.999999", "2024-03-01 00:00:00.000000"},  // leap day between
        {"2023-02-28 12:00:00.000000", "2023-03-01 12:00:00.000000"},
        {"2025-12-31 23:00:00.000000", "2026-01-01 01:00:00.000000"},  // year boundary
        {"1999-12-31 00:00:00.000000", "2000-03-01 00:00:00.000000"},  // century leap year
        {"1900-02-28 00:00:00.000000", "1900-03-01 00:00:00.000000"},  // century, not leap
        {"2025-01-01 00:00:00.0004", "2025-01-01 00:00:00.0006"},      // the fraction rounds
        {"2025-01-01 00:00:00.0005", "2025-01-01 00:00:01.9995"},
        {"2025-01-01 00:00:00", "2025-01-01 00:00:00.5"},              // no fraction, short one
        {"2025-01-01T06:00:00", "2025-01-02 06:00:00.125"},           // a "T" between
        {"2025-02-31 00:00:00", "2025-03-03 00:00:00"},               // a day past the month's end
        {"0001-01-01 00:00:00", "9999-12-31 23:59:59.999"},
    };
    // Microseconds as local_now() writes them, on random days of the years the fleets use.
    std::mt19937 rnd(11);
    auto n = [&](unsigned below) { return unsigned(rnd() % below); };
    for (int i = 0; i < 400; ++i) {
        char a[32], b[32];
        std::snprintf(a, sizeof a, "20%02u-%02u-%02u %02u:%02u:%02u.%06u", 20 + n(10), 1 + n(12), 1 + n(28), n(24), n(60),
                      n(60), n(1000000));
        std::snprintf(b, sizeof b, "20%02u-%02u-%02u %02u:%02u:%02u.%06u", 20 + n(10), 1 + n(12), 1 + n(28), n(24), n(60),
                      n(60), n(1000000));
        cases.push_back({a, b});
    }
    for (const auto& p : cases) {
        auto [fast, julian] = both(*c, p);
        ASSERT_FALSE(fast.is_null()) << p.from << " → " << p.to;
        EXPECT_EQ(fast.as_double(), julian.as_double()) << p.from << " → " << p.to;
    }
}

TEST(SqliteElapsed, OtherTextsAreLeftToJulianday) {
    auto c = db::open_sqlite(":memory:");
    const std::vector<Pair> cases{
        {"2025-03-01", "2025-03-02 00:00:00"},                 // a date alone
        {"2025-03-01 08:00", "2025-03-01 09:00:00"},           // no seconds
        {"2025-03-01 08:00:00Z", "2025-03-01 09:00:00"},       // a zone
        {"2025-03-01 08:00:00.", "2025-03-01 09:00:00"},       // a point without digits
        {"2025-13-01 08:00:00", "2025-03-01 09:00:00"},        // no such month
        {"2025-03-01 24:00:00", "2025-03-01 09:00:00"},
        {"01/03/2025 08:00:00", "2025-03-01 09:00:00"},
        {"", "2025-03-01 09:00:00"},
    };
    for (const auto& p : cases) EXPECT_TRUE(both(*c, p).first.is_null()) << p.from;
    auto r = c->execute("SELECT elapsed_ms(NULL, '2025-03-01 09:00:00'), elapsed_ms(2460000.5, '2025-03-01 09:00:00')", {});
    EXPECT_TRUE(r.rows.at(0).at(0).is_null());
    EXPECT_TRUE(r.rows.at(0).at(1).is_null());
}
