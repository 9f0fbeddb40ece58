#pragma once
// Helpers shared by the purchasing services.
#include <initializer_list>
#include <string>
#include <string_view>

#include "app/database/connection.hpp"
#include "app/database/session.hpp"
#include "app/http/errors.hpp"
#include "app/utils/text.hpp"

namespace zorv::purchasing::detail {

// True when the failure is a unique rule naming one of `markers` (the constraint or
// index name on PostgreSQL, "table.column" on SQLite).
inline bool violates(const db::DatabaseError& e, std::initializer_list<std::string_view> markers) {
    std::string msg = text::ascii_lower(e.what());
    if (msg.find("integrityerror") == std::string::npos) return false;
    if (msg.find("unique") == std::string::npos && msg.find("duplicate") == std::string::npos) return false;
    for (auto m : markers)
        if (msg.find(m) != std::string::npos) return true;
    return false;
}

// Runs a route's work; refusals pass through, any other failure undoes the unit's
// uncommitted changes and answers 500 with the route's prefix and the failure's text.
template <class F>
auto guarded(db::Session& db, const char* prefix, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const http::HttpError&) {
        db.rollback();
        throw;
    } catch (const http::ValidationError&) {
        db.rollback();
        throw;
    } catch (const std::exception& e) {
        db.rollback();
        throw http::HttpError(500, std::string(prefix) + e.what());
    }
}

// "RC" / "PC" followed by the value, zero-padded to six digits (longer values in full).
inline std::string document_number(const char* prefix, long long value) {
    std::string digits = std::to_string(value);
    if (digits.size() < 6) digits.insert(0, 6 - digits.size(), '0');
    return prefix + digits;
}

}  // namespace zorv::purchasing::detail
