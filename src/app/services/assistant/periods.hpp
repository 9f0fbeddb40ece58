#pragma once
// The period the maintenance assistant answers for, read from the report page's filters.
#include <cstdint>
#include <optional>
#include <string>

#include "app/utils/json.hpp"

namespace zorv::assistant {

struct ResolvedPeriod {
    std::optional<std::string> start, end;  // both absent: each indicator's own default
    std::string label;
};

// year and month: "{y}-{mm}-01" to the month's last day at 23:59:59, label "{y}-{mm}";
// year alone (month absent, empty or 0): the whole year, label "{y}"; anything else (no
// filters, a value that is not a number, a month outside 1-12, a month without a year, a
// year outside 1000-9999, which would not make a date) gives no bounds and the label
// "Últimos 30 dias".
ResolvedPeriod resolve_period_from_filters(const Json& filters);

// A filter value as an integer: a JSON integer, a real (cut toward zero) or a text of an
// integer (blanks around allowed). Nothing when absent, null or anything else.
std::optional<int64_t> filter_integer(const Json& filters, const char* key);
// A year that makes a date (1000-9999), else nothing.
std::optional<int64_t> filter_year(const Json& filters);
// A month 1-12, else nothing.
std::optional<int64_t> filter_month(const Json& filters);
// Not sent, null or a text of blanks only.
bool filter_absent(const Json& filters, const char* key);
// A filter value that is a text, else nothing.
std::optional<std::string> filter_text(const Json& filters, const char* key);

}  // namespace zorv::assistant
