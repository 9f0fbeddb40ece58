/*
 * Reads the clock and turns date-times into text and back, holding each one as a bare microsecond
 * count with no zone attached. local_now adds the zone offset to the count itself, so the same
 * calendar code prints local wall time. The ISO and database forms share split_to, which writes
 * digits straight into the caller's buffer, and parse_datetime reads both forms back.
 */
#include "app/utils/time.hpp"

#include <date/date.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace zorv {

using namespace std::chrono;

DateTime utc_now() { return time_point_cast<microseconds>(system_clock::now()); }

// tm_gmtoff is seconds east of UTC: at 17:00 UTC in a -03:00 zone, -10800 is added and the value
// reads 14:00. It is no longer a true instant, so subtracting it from utc_now() gives the offset.
DateTime local_now() {
    auto now = system_clock::now();
    std::time_t tt = system_clock::to_time_t(now);
    std::tm lt{};
    localtime_r(&tt, &lt);
    return time_point_cast<microseconds>(now) + seconds(lt.tm_gmtoff);
}

std::string local_zone_text() {
    std::time_t tt = std::time(nullptr);
    std::tm lt{};
    localtime_r(&tt, &lt);
    long off = lt.tm_gmtoff;
    char buf[16];
    // The sign is printed apart and the parts come from the absolute value: -12600 gives '-',
    // 12600 / 3600 = 3 and 1800 / 60 = 30, so "UTC-03:30".
    std::snprintf(buf, sizeof buf, "UTC%c%02ld:%02ld", off < 0 ? '-' : '+', std::labs(off) / 3600, (std::labs(off) % 3600) / 60);
    std::string out = buf;
    const char* tz = std::getenv("TZ");
    std::string name = tz && *tz ? std::string(tz[0] == ':' ? tz + 1 : tz) : (lt.tm_zone ? lt.tm_zone : "");
    if (!name.empty()) out += " (" + name + ")";
    return out;
}

namespace {
// Fills from the right, so short values get leading zeros: put(p, 7, 2) writes "07". v must not be
// negative, and digits beyond width are dropped.
void put(char*& p, long long v, int width) {
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    p += width;
}

// Formats without printf: this runs for every date-time of every listed row.
char* split_to(char* buf, DateTime t, char sep, bool always_frac) {
    // floor, not truncation: a time before 1970 belongs to the earlier day, and t - day stays
    // non-negative as put needs.
    auto day = date::floor<date::days>(t);
    date::year_month_day ymd{day};
    date::hh_mm_ss<microseconds> hms{t - day};
    long long us = hms.subseconds().count();
    char* p = buf;
    int year = int(ymd.year());
    if (year < 0 || year > 9999) {
        int n = std::snprintf(buf, 12, "%04d", year);
        p = buf + n;
    } else {
        put(p, year, 4);
    }
    *p++ = '-';
    put(p, unsigned(ymd.month()), 2);
    *p++ = '-';
    put(p, unsigned(ymd.day()), 2);
    *p++ = sep;
    put(p, hms.hours().count(), 2);
    *p++ = ':';
    put(p, hms.minutes().count(), 2);
    *p++ = ':';
    put(p, hms.seconds().count(), 2);
    // The fixed-width fraction makes database text sort in time order.
    if (always_frac || us != 0) {
        *p++ = '.';
        put(p, us, 6);
    }
    return p;
}
}  // namespace

char* iso_to(char* buf, DateTime t) { return split_to(buf, t, 'T', false); }

std::string to_iso(DateTime t) {
    char buf[kIsoChars];
    return std::string(buf, iso_to(buf, t));
}

std::string to_db_text(DateTime t) {
    char buf[kIsoChars];
    return std::string(buf, split_to(buf, t, ' ', true));
}

std::string to_date_text(DateTime t) {
    auto day = date::floor<date::days>(t);
    date::year_month_day ymd{day};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
    return buf;
}

std::string to_br_date(DateTime t) {
    std::string d = to_date_text(t);  // yyyy-mm-dd
    return d.substr(8, 2) + "/" + d.substr(5, 2) + "/" + d.substr(0, 4);
}

std::optional<DateTime> parse_datetime(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    // Writes out only on success, and fails when the field would run past the end.
    auto num = [&](size_t pos, size_t len, int& out) {
        if (pos + len > s.size()) return false;
        int v = 0;
        for (size_t i = pos; i < pos + len; ++i) {
            if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
            v = v * 10 + (s[i] - '0');
        }
        out = v;
        return true;
    };
    int y, mo, d, h = 0, mi = 0, sec = 0;
    long long us = 0;
    // The size test stands before s[4] and s[7] are read.
    if (!num(0, 4, y) || s.size() < 10 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d))
        return std::nullopt;
    date::year_month_day ymd{date::year{y}, date::month{unsigned(mo)}, date::day{unsigned(d)}};
    if (!ymd.ok()) return std::nullopt;
    size_t p = 10;
    if (p < s.size()) {
        if (s[p] != 'T' && s[p] != 't' && s[p] != ' ') return std::nullopt;
        ++p;
        if (!num(p, 2, h) || p + 2 >= s.size() || s[p + 2] != ':' || !num(p + 3, 2, mi)) return std::nullopt;
        p += 5;
        if (p < s.size() && s[p] == ':') {
            if (!num(p + 1, 2, sec)) return std::nullopt;
            p += 3;
            if (p < s.size() && (s[p] == '.' || s[p] == ',')) {
                ++p;
                int digits = 0;
                while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) {
                    // Digits after the sixth are skipped, not rounded.
                    if (digits < 6) { us = us * 10 + (s[p] - '0'); ++digits; }
                    ++p;
                }
                if (digits == 0) return std::nullopt;
                // Scales short fractions: ".5" gives us = 5, then five steps make 500000.
                for (int k = digits; k < 6; ++k) us *= 10;
            }
        }
        if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
        if (p < s.size()) {
            // Zone designators are accepted and ignored: times are naive.
            std::string_view rest = s.substr(p);
            // An offset is judged by sign and length: "+03:00", "+0300" or "+03".
            if (rest == "Z" || rest == "z") p = s.size();
            else if ((rest[0] == '+' || rest[0] == '-') && (rest.size() == 6 || rest.size() == 5 || rest.size() == 3)) p = s.size();
            else return std::nullopt;
        }
    }
    DateTime t = date::sys_days{ymd} + hours(h) + minutes(mi) + seconds(sec) + microseconds(us);
    return t;
}

// Floor makes one hour backwards count as -1, not 0.
long long days_between(DateTime a, DateTime b) {
    auto diff = b - a;
    return static_cast<long long>(std::chrono::floor<date::days>(diff).count());
}

}  // namespace zorv
