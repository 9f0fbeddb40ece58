#pragma once
// What every indicator shares: the period read from the query, its label, the labels of
// the groups an equipment falls in, the short axis label of a category and the week keys
// of weekly hours. Every computation takes the tenant explicitly and reads only its rows.
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/database/session.hpp"
#include "app/http/errors.hpp"
#include "app/tenant_id.hpp"
#include "app/utils/json.hpp"
#include "app/utils/time.hpp"

namespace zorv::indicators {

// A period bound as the caller sent it and as a local date-time. A date alone is midnight
// at the start of that day; a time with a zone ("Z", "-03:00") is converted to the
// server's local time, the zone the stored business times are written in.
struct Bound {
    std::string text;
    DateTime at{};
};

struct Period {
    std::optional<Bound> start, end;
    // The end is the first instant after the period (a calendar month's next first day).
    bool end_exclusive = false;
    // "{start} até {end}", "início" and "hoje" for the absent ones.
    std::string label() const;
};

// Reads one bound: nothing for an absent or empty value, nothing either for a text that is
// not an ISO 8601 date or date-time (`valid` tells which).
std::optional<DateTime> parse_bound(const std::string& text, bool* valid = nullptr);

// The period of the query values `start_date` and `end_date`; a value that cannot be read
// is refused with 422 naming the parameter.
Period read_period(const std::optional<std::string>& start_date, const std::optional<std::string>& end_date);
// The same, with a bound that cannot be read left open instead.
Period read_period_lenient(const std::optional<std::string>& start_date, const std::optional<std::string>& end_date);

// SQL conditions "<column> >= ?" / "<column> <= ?" for the period's bounds, appended with
// their values.
void where_in_period(std::string& sql, db::Params& params, const std::string& column, const Period& p);

// PostgreSQL: for the rest of the request's transaction a random page costs as on the SSD or
// cache the pages are on (1.1, where the default 4 is meant for spinning disks), so that the
// planner reads a tenant's closed orders from their covering index in equipment order and
// groups them as they come instead of scanning every order and hashing the groups (a third
// to a half less time at 100 000 orders). Nothing on SQLite.
void prefer_index_reads(db::Session& db);

// The short axis label of an equipment category ("Escavadeira Hidráulica" -> "Esc. Hid.").
std::string abbreviate_category(const std::optional<std::string>& name);

struct Equipment {
    int64_t id = 0;
    std::string prefix, name, category, equipment_class, model;
    std::optional<double> monthly_quota;
};

// The tenant's equipment in storage order, read once, with look-up by id.
class Fleet {
public:
    Fleet(db::Session& db, TenantId tenant);
    const std::vector<Equipment>& all() const { return list_; }
    const Equipment* find(int64_t id) const;

    // Group label rules: the prefix or "Eq {id}"; the abbreviated category or "Sem
    // categoria"; the class or "Sem classe"; the model or "Sem modelo".
    std::string equipment_label(int64_t id) const;
    std::string category_label(int64_t id) const;
    static std::string class_label(const Equipment& e);
    std::string model_label(int64_t id) const;

private:
    std::vector<Equipment> list_;
    std::unordered_map<int64_t, size_t> index_;
};

// Groups in the order their label first occurs, each a running sum and count.
class Groups {
public:
    struct Group {
        std::string label;
        double sum = 0;
        long long count = 0;
    };
    Group& at(const std::string& label);
    const std::vector<Group>& all() const { return groups_; }
    bool empty() const { return groups_.empty(); }

private:
    std::vector<Group> groups_;
    std::unordered_map<std::string, size_t> index_;
};

// Month (1-12) of the Monday of a week key "YYYY-Www"; nothing when the key cannot be read
// or names no ISO week.
std::optional<int> week_month(const std::string& week_key);

// Hours between two date-times.
double hours_between(DateTime from, DateTime to);

// SQL for the microseconds from the date-time column `from` to `to` of a row (at least 0
// when asked), so sums of durations are taken in the database without reading every row.
// To the microsecond on PostgreSQL; to the millisecond on SQLite, whose date functions count
// in them.
std::string elapsed_us_sql(db::Dialect dialect, const std::string& from, const std::string& to,
                           bool at_least_zero = false);
// Hours in a number of microseconds.
inline double us_to_hours(double us) { return us / 3.6e9; }

// Every week key "YYYY-Www" (and "YYYY-Ww" below week 10) of `year` that names an ISO week,
// only those whose Monday falls in `month` when given: the keys a year's (and month's)
// weekly hours can be stored under, so they are found through the week index.
std::vector<std::string> week_keys(int64_t year, std::optional<int64_t> month);

}  // namespace zorv::indicators
