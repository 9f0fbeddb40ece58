/*
 * Turns the raw query values of an indicator request into period bounds, and supplies the labels,
 * week keys and SQL fragments that the computations build on. A bound's text passes through
 * parse_bound, which resolves a trailing zone to local time, into a Period that where_in_period
 * later writes as conditions, with text and values growing together. Fleet loads a tenant's
 * equipment once and answers labels from memory, while Groups finds its accumulators through an
 * index of positions. week_keys filters its candidates through week_month, so both agree on which
 * weeks exist and which month a week belongs to.
 */
#include "app/services/indicators/common.hpp"

#include <date/date.h>
#include <date/iso_week.h>

#include <cctype>
#include <cstdio>
#include <ctime>

#include "app/http/errors.hpp"
#include "app/utils/text.hpp"

namespace zorv::indicators {

using namespace std::chrono;

namespace {

// Offset in seconds of a zone designator ("Z", "+hh:mm", "-hhmm", "+hh"), or nothing.
std::optional<long> zone_offset(std::string_view z) {
    if (z == "Z" || z == "z") return 0L;
    if (z.size() < 3 || (z[0] != '+' && z[0] != '-')) return std::nullopt;
    std::string digits;
    for (size_t i = 1; i < z.size(); ++i) {
        // The colon is accepted only right after two hour digits: "-03:00" yields the digits
        // "0300", while "-0:300" is refused.
        if (z[i] == ':' && i == 3) continue;
        if (!std::isdigit(static_cast<unsigned char>(z[i]))) return std::nullopt;
        digits += z[i];
    }
    if (digits.size() != 2 && digits.size() != 4) return std::nullopt;
    long h = std::stol(digits.substr(0, 2)), m = digits.size() == 4 ? std::stol(digits.substr(2)) : 0;
    if (h > 23 || m > 59) return std::nullopt;
    // "-03:30" gives 3 * 3600 + 30 * 60 = 12600, returned as -12600.
    long off = h * 3600 + m * 60;
    return z[0] == '-' ? -off : off;
}

// The server's local time at a UTC instant.
DateTime utc_to_local(DateTime utc) {
    // Rounds down rather than towards zero, so an instant half a second before 1970 belongs to
    // second -1 and not to 0.
    std::time_t tt = static_cast<std::time_t>(floor<seconds>(utc).time_since_epoch().count());
    std::tm lt{};
    localtime_r(&tt, &lt);
    // tm_gmtoff is the offset in force at this very instant, daylight saving included. It is added
    // to the original value, so a fraction of a second survives. At UTC-3 it is -10800 and 15:00
    // becomes 12:00.
    return utc + seconds(lt.tm_gmtoff);
}

std::string trimmed_or_empty(const std::optional<std::string>& v) { return v ? text::trim(*v) : std::string(); }

Period read(const std::optional<std::string>& start_date, const std::optional<std::string>& end_date, bool strict) {
    Period p;
    // Both bounds are read before anything is thrown, so a request with two unreadable dates gets
    // both errors in one answer.
    std::vector<http::FieldError> errors;
    auto one = [&](const std::optional<std::string>& value, const char* name, std::optional<Bound>& out) {
        // A value of blanks alone counts as absent, so it leaves the bound open even in strict
        // mode.
        if (!value || trimmed_or_empty(value).empty()) return;
        bool valid = false;
        auto at = parse_bound(*value, &valid);
        if (at) out = Bound{*value, *at};
        else if (strict)
            errors.push_back({Json::array({"query", name}), "Input should be a valid datetime", "datetime_parsing", *value, true});
    };
    one(start_date, "start_date", p.start);
    one(end_date, "end_date", p.end);
    if (!errors.empty()) throw http::ValidationError(std::move(errors));
    return p;
}

}  // namespace

std::optional<DateTime> parse_bound(const std::string& raw, bool* valid) {
    // Stays false for an empty text as well as for an unreadable one, which is why read tests for
    // blank values before it calls this.
    if (valid) *valid = false;
    std::string s = text::trim(raw);
    if (s.empty()) return std::nullopt;
    std::optional<long> offset;
    if (s.size() > 16) {  // a zone can only follow a time: "YYYY-MM-DDTHH:MM" is 16 long
        size_t at = s.find_last_of("Zz+-");
        // Position 16 keeps the hyphens of the date from being taken for a sign: in
        // "2024-05-01T10:00:00.5" the last hyphen is at 7, so there is no zone, while in
        // "2024-05-01T10:00-03:00" the sign is at 16.
        if (at != std::string::npos && at >= 16) {
            offset = zone_offset(std::string_view(s).substr(at));
            if (!offset) return std::nullopt;
            s.resize(at);
        }
    }
    auto naive = parse_datetime(s);
    if (!naive) return std::nullopt;
    if (valid) *valid = true;
    // Without a zone the value is taken as local time already and returned unchanged.
    if (!offset) return naive;
    // Subtracting the offset leads to UTC first: 10:00 at -03:00 is 13:00 UTC, which is then moved
    // to local time.
    return utc_to_local(*naive - seconds(*offset));
}

std::string Period::label() const {
    return (start ? start->text : std::string("início")) + " até " + (end ? end->text : std::string("hoje"));
}

Period read_period(const std::optional<std::string>& start_date, const std::optional<std::string>& end_date) {
    return read(start_date, end_date, true);
}

Period read_period_lenient(const std::optional<std::string>& start_date, const std::optional<std::string>& end_date) {
    return read(start_date, end_date, false);
}

void prefer_index_reads(db::Session& db) {
    // SET LOCAL lasts until the current transaction ends, so this has to run before the query it
    // should influence and in the same transaction.
    if (db.is_postgres()) db.exec("SET LOCAL random_page_cost = 1.1");
}

// The text must already hold a WHERE condition, since each part begins with AND, and the values
// must be bound in the order of their placeholders.
void where_in_period(std::string& sql, db::Params& params, const std::string& column, const Period& p) {
    if (p.start) {
        sql += " AND " + column + " >= ?";
        params.emplace_back(p.start->at);
    }
    if (p.end) {
        // An exclusive end of 1 June 00:00 keeps a row stamped at exactly that instant out of May;
        // an inclusive end would count it.
        sql += " AND " + column + (p.end_exclusive ? " < ?" : " <= ?");
        params.emplace_back(p.end->at);
    }
}

std::string abbreviate_category(const std::optional<std::string>& name) {
    if (!name) return "Sem categoria";
    std::string stripped = text::trim(*name);
    if (stripped.empty()) return "Sem categoria";
    static const std::unordered_map<std::string, std::string> known{
        {"escavadeira hidráulica", "Esc. Hid."}, {"escavadeira hidraulica", "Esc. Hid."},
        {"retroescavadeira", "Retro"},           {"pá carregadeira", "Pá carr."},
        {"pa carregadeira", "Pá carr."},         {"rolo compactador", "Rolo comp."},
        {"motoniveladora", "Motoniv."},          {"perfuratriz", "Perfur."},
        {"betoneira", "Beton."},                 {"usina de asfalto", "Usina asf."},
        {"caminhões", "Cam."},                   {"caminhoes", "Cam."},
        {"tratores", "Trat."},                   {"outros", "Outros"},
    };
    // The table's keys are in lower case because the name is lowered before the look-up.
    if (auto hit = known.find(text::lower(stripped)); hit != known.end()) return hit->second;

    static const std::vector<std::string> small{"e", "da", "de", "do", "das", "dos"};
    std::vector<std::string> words;
    std::string word;
    // Ends the current word and drops it if it is a connective. The last word has no blank after
    // it, so one more call is needed after the loop.
    auto flush = [&] {
        if (word.empty()) return;
        std::string low = text::lower(word);
        if (std::find(small.begin(), small.end(), low) == small.end()) words.push_back(word);
        word.clear();
    };
    for (char ch : stripped) {
        if (std::isspace(static_cast<unsigned char>(ch))) flush();
        else word += ch;
    }
    flush();
    // A name made of connectives alone, such as "de da", leaves no word to shorten and is returned
    // whole.
    if (words.empty()) return stripped;
    // "Compressor" becomes "Compr.", while "Trator", with 6 letters, stays as it is.
    if (words.size() == 1) return text::length(words[0]) > 6 ? text::prefix(words[0], 5) + "." : words[0];
    std::string out;
    for (const auto& w : words) {
        std::string low = text::lower(w);
        // rfind with position 0 tests how the word starts. "Mini carregadeira" becomes "Min.
        // carr." and "Placa compactadora" becomes "Pla. compa.".
        size_t cut = low.rfind("carreg", 0) == 0 ? 4 : low.rfind("compact", 0) == 0 ? 5 : 3;
        if (!out.empty()) out += ' ';
        out += text::prefix(w, cut) + ".";
    }
    return out;
}

Fleet::Fleet(db::Session& db, TenantId tenant) {
    auto rows = db.query(
        "SELECT id, prefix, name, category, equipment_class, model, monthly_quota FROM equipments"
        " WHERE tenant_id = ? ORDER BY id",
        {tenant});
    list_.reserve(rows.size());
    for (const auto& r : rows) {
        Equipment e;
        e.id = r.at(0).int_or(0);
        e.prefix = r.at(1).text_or();
        e.name = r.at(2).text_or();
        e.category = r.at(3).text_or();
        e.equipment_class = r.at(4).text_or();
        e.model = r.at(5).text_or();
        e.monthly_quota = r.at(6).as_double();
        // The size before the push is the position the element is about to take. Positions, unlike
        // pointers, would survive a reallocation of the list.
        index_.emplace(e.id, list_.size());
        list_.push_back(std::move(e));
    }
}

// The pointer stays good as long as the Fleet does, because the list is not changed after
// construction.
const Equipment* Fleet::find(int64_t id) const {
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : &list_[it->second];
}

std::string Fleet::equipment_label(int64_t id) const {
    const Equipment* e = find(id);
    return e ? e->prefix : "Eq " + std::to_string(id);
}

std::string Fleet::category_label(int64_t id) const {
    const Equipment* e = find(id);
    return e ? abbreviate_category(e->category) : "Sem categoria";
}

std::string Fleet::class_label(const Equipment& e) { return e.equipment_class.empty() ? "Sem classe" : e.equipment_class; }

std::string Fleet::model_label(int64_t id) const {
    const Equipment* e = find(id);
    return e && !e->model.empty() ? e->model : "Sem modelo";
}

// The reference holds only until the next call that adds a label, as the vector may then move its
// elements.
Groups::Group& Groups::at(const std::string& label) {
    auto [it, added] = index_.try_emplace(label, groups_.size());
    if (added) groups_.push_back(Group{label});
    return groups_[it->second];
}

std::optional<int> week_month(const std::string& key) {
    auto sep = key.find("-W");
    // Allows a year of 1 to 4 characters and a week of 1 or 2, which also keeps the conversions
    // below within the range of int.
    if (sep == std::string::npos || sep == 0 || sep > 4 || key.size() - sep - 2 < 1 || key.size() - sep - 2 > 2)
        return std::nullopt;
    std::string y = key.substr(0, sep), w = key.substr(sep + 2);
    if (!text::all_digits(y) || !text::all_digits(w)) return std::nullopt;
    int year = std::stoi(y), week = std::stoi(w);
    if (week < 1) return std::nullopt;
    iso_week::year_weeknum_weekday ywd{iso_week::year{year}, iso_week::weeknum(unsigned(week)), iso_week::mon};
    // Refuses week 53 in a year of 52 weeks: 2020-W53 exists, 2021-W53 does not.
    if (!ywd.ok()) return std::nullopt;
    // The Monday can lie in the year before: 2025-W01 starts on 30 December 2024 and so gives
    // month 12.
    date::year_month_day monday{date::sys_days(ywd)};
    return int(unsigned(monday.month()));
}

double hours_between(DateTime from, DateTime to) { return duration<double>(to - from).count() / 3600.0; }

// The two names are pasted into the SQL as they are, so they must be column names and not request
// values. Rows with a missing time have to be filtered out by the caller: PostgreSQL's GREATEST
// skips a NULL, SQLite's MAX of two arguments returns it.
std::string elapsed_us_sql(db::Dialect dialect, const std::string& from, const std::string& to, bool at_least_zero) {
    std::string us;
    if (dialect == db::Dialect::PostgreSQL) {
        // The seconds as a double (EXTRACT's numeric costs a third more), rounded back to
        // whole microseconds.
        us = "ROUND(date_part('epoch', " + to + " - " + from + ") * 1000000)";
        return at_least_zero ? "GREATEST(0, " + us + ")" : us;
    }
    // SQLite's date functions count whole milliseconds: the difference of two julian days,
    // rounded to the millisecond, is exact to it (string arithmetic for the microseconds
    // would cost three times as much). The connection's elapsed_ms gives the same figure
    // for the stored form at a fraction of julianday's cost; julianday reads any other text.
    us = "COALESCE(elapsed_ms(" + from + ", " + to + "), ROUND((julianday(" + to + ") - julianday(" + from +
         ")) * 86400000.0)) * 1000";
    return at_least_zero ? "MAX(0, " + us + ")" : us;
}

std::vector<std::string> week_keys(int64_t year, std::optional<int64_t> month) {
    std::vector<std::string> keys;
    const std::string y = std::to_string(year);
    for (int w = 1; w <= 53; ++w) {
        char two[8];
        std::snprintf(two, sizeof two, "%02d", w);
        std::string key = y + "-W" + two;
        auto m = week_month(key);
        // For January 2024, whose Mondays are the 1st, 8th, 15th, 22nd and 29th, weeks 1 to 5
        // pass.
        if (!m || (month && *m != *month)) continue;
        keys.push_back(key);
        if (w < 10) keys.push_back(y + "-W" + std::to_string(w));
    }
    return keys;
}

}  // namespace zorv::indicators
