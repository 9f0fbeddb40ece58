/*
 * Turns loosely typed JSON filters into a date range and a label. The filter_* readers share one
 * lookup that treats a missing key and a null alike, and they report unusable values as nothing
 * instead of throwing. resolve_period_from_filters builds on them, checking the year before the
 * month, and falls back to no bounds.
 */
#include "app/services/assistant/periods.hpp"

#include <date/date.h>

#include <cmath>
#include <cstdio>

#include "app/utils/text.hpp"

namespace zorv::assistant {

namespace {

const char* kDefaultLabel = "Últimos 30 dias";

// The pointer refers into `filters`, so it is valid only while that object lives unchanged.
const Json* filter(const Json& filters, const char* key) {
    if (!filters.is_object()) return nullptr;
    auto it = filters.find(key);
    if (it == filters.end() || it->is_null()) return nullptr;
    return &*it;
}


std::string two_digits(int64_t n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", int(n));
    return buf;
}

}  // namespace

bool filter_absent(const Json& filters, const char* key) {
    const Json* v = filter(filters, key);
    return !v || (v->is_string() && text::trim(v->get<std::string>()).empty());
}

std::optional<int64_t> filter_integer(const Json& filters, const char* key) {
    const Json* v = filter(filters, key);
    if (!v) return std::nullopt;
    if (v->is_number_integer()) return v->get<int64_t>();
    if (v->is_number_float()) {
        double d = v->get<double>();
        // NaN, infinities and huge values are refused before the cast, which is undefined for a
        // real outside the int64_t range.
        if (!std::isfinite(d) || std::fabs(d) > 9.0e15) return std::nullopt;
        return static_cast<int64_t>(std::trunc(d));
    }
    if (v->is_string()) {
        auto i = text::to_int(text::trim(v->get<std::string>()));
        if (i) return *i;
    }
    return std::nullopt;
}

std::optional<int64_t> filter_year(const Json& filters) {
    auto y = filter_integer(filters, "year");
    if (!y || *y < 1000 || *y > 9999) return std::nullopt;
    return y;
}

std::optional<int64_t> filter_month(const Json& filters) {
    auto m = filter_integer(filters, "month");
    if (!m || *m < 1 || *m > 12) return std::nullopt;
    return m;
}

// The text is returned untrimmed, so one of blanks only still counts as a value here, unlike in
// filter_absent.
std::optional<std::string> filter_text(const Json& filters, const char* key) {
    const Json* v = filter(filters, key);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

ResolvedPeriod resolve_period_from_filters(const Json& filters) {
    ResolvedPeriod none{std::nullopt, std::nullopt, kDefaultLabel};
    if (filter_absent(filters, "year")) return none;  // no filters, or a month without a year
    auto year = filter_year(filters);
    if (!year) return none;
    std::string y = std::to_string(*year);
    auto month_value = filter_integer(filters, "month");
    // A month cut to 0 also means the whole year: 0, "0" and 0.4 all do. A text such as "abc" is
    // neither absent nor 0, so it goes on to filter_month and ends with no bounds.
    bool month_absent = filter_absent(filters, "month") || (month_value && *month_value == 0);
    if (month_absent) return {y + "-01-01", y + "-12-31T23:59:59", y};
    auto month = filter_month(filters);
    if (!month) return none;
    // The calendar type finds the month's last day, leap years included: year 2024 and month 2
    // give "2024-02-01" to "2024-02-29T23:59:59", label "2024-02".
    auto last = date::year_month_day_last(date::year(int(*year)), date::month_day_last(date::month(unsigned(*month))));
    std::string mm = two_digits(*month);
    std::string dd = two_digits(int64_t(unsigned(last.day())));
    return {y + "-" + mm + "-01", y + "-" + mm + "-" + dd + "T23:59:59", y + "-" + mm};
}

}  // namespace zorv::assistant
