#pragma once
// Naive date-times (no zone) with microsecond precision. Account, session and log
// rows use utc_now(); business rows use local_now().
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zorv {

using DateTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

DateTime utc_now();
DateTime local_now();
// The zone business rows are written in, for people to read: "UTC-03:00 (America/Sao_Paulo)",
// from the process's TZ setting (or the system zone when it is unset).
std::string local_zone_text();

// "2024-03-05T14:07:09.123456"; the fraction only when non-zero.
std::string to_iso(DateTime t);
// The same written into `buf` (at least kIsoChars long); returns its end.
constexpr size_t kIsoChars = 40;
char* iso_to(char* buf, DateTime t);
// "2024-03-05 14:07:09.123456" (always six digits): the sortable form stored in SQLite.
std::string to_db_text(DateTime t);
// "2024-03-05"
std::string to_date_text(DateTime t);
// "05/03/2024", the way dates are printed for users.
std::string to_br_date(DateTime t);

// Lenient reading: "YYYY-MM-DD", "YYYY-MM-DDTHH:MM[:SS[.ffffff]]" with "T" or space,
// an optional trailing "Z" or "+hh:mm" offset (converted to the naive time as written).
std::optional<DateTime> parse_datetime(std::string_view text);

// Whole days between two times (floor of (b - a) in days).
long long days_between(DateTime a, DateTime b);

}  // namespace zorv
