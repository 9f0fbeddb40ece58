#pragma once
// A list's period filter: `from` and `to` days (AAAA-MM-DD, both included) over one
// date-time column. A day that cannot be read leaves that bound open.
#include <chrono>
#include <optional>
#include <string>

#include "app/database/session.hpp"
#include "app/utils/time.hpp"

namespace zorv {

struct DayRange {
    std::optional<DateTime> from;    // first instant of the first day
    std::optional<DateTime> before;  // first instant after the last day

    static DayRange read(const std::optional<std::string>& from, const std::optional<std::string>& to) {
        auto day_start = [](const std::optional<std::string>& text) -> std::optional<DateTime> {
            if (!text || text->empty()) return std::nullopt;
            auto t = parse_datetime(*text);
            if (!t) return std::nullopt;
            return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::floor<std::chrono::days>(*t));
        };
        DayRange r;
        r.from = day_start(from);
        if (auto last = day_start(to)) r.before = *last + std::chrono::hours(24);
        return r;
    }

    // Appends " AND column >= ? AND column < ?" for the bounds given.
    void apply(std::string& sql, db::Params& params, const std::string& column) const {
        if (from) {
            sql += " AND " + column + " >= ?";
            params.emplace_back(*from);
        }
        if (before) {
            sql += " AND " + column + " < ?";
            params.emplace_back(*before);
        }
    }
};

}  // namespace zorv
