/*
 * Holds the conversions of a database value to C++ types and JSON, and the lookup of columns in
 * result rows. The as_ readers look at which alternative the Value holds and answer nullopt when
 * it has no reading as the wanted type; the _or_null and _or_empty helpers build on them. Rows of
 * one result share a list of names, which Row::set replaces rather than edits and which
 * ColumnPlaces uses to notice that a new result has begun.
 */
#include "app/database/value.hpp"

#include <cmath>
#include <stdexcept>

#include "app/utils/text.hpp"

namespace zorv::db {

// Reals lose their fraction toward zero: 2.9 gives 2 and -2.9 gives -2. Text is tried as an
// integer first, because going through double would round whole numbers beyond 2^53.
std::optional<int64_t> Value::as_int() const {
    if (auto p = std::get_if<int64_t>(&v_)) return *p;
    if (auto p = std::get_if<double>(&v_)) return static_cast<int64_t>(*p);
    if (auto p = std::get_if<bool>(&v_)) return *p ? 1 : 0;
    if (auto p = std::get_if<std::string>(&v_)) {
        if (auto i = text::to_int(*p)) return *i;
        if (auto d = text::to_double(*p)) return static_cast<int64_t>(*d);
    }
    return std::nullopt;
}

std::optional<double> Value::as_double() const {
    if (auto p = std::get_if<double>(&v_)) return *p;
    if (auto p = std::get_if<int64_t>(&v_)) return static_cast<double>(*p);
    if (auto p = std::get_if<bool>(&v_)) return *p ? 1.0 : 0.0;
    if (auto p = std::get_if<std::string>(&v_)) return text::to_double(*p);
    return std::nullopt;
}

// Text is compared without regard to case but is not trimmed, and words such as "yes" give
// nullopt. Table::coerce accepts more, but it stores a real boolean.
std::optional<bool> Value::as_bool() const {
    if (auto p = std::get_if<bool>(&v_)) return *p;
    if (auto p = std::get_if<int64_t>(&v_)) return *p != 0;
    if (auto p = std::get_if<double>(&v_)) return *p != 0.0;
    if (auto p = std::get_if<std::string>(&v_)) {
        std::string s = text::ascii_lower(*p);
        if (s == "t" || s == "true" || s == "1") return true;
        if (s == "f" || s == "false" || s == "0") return false;
    }
    return std::nullopt;
}

// Only null has no text form.
std::optional<std::string> Value::as_text() const {
    if (auto p = std::get_if<std::string>(&v_)) return *p;
    if (auto p = std::get_if<int64_t>(&v_)) return std::to_string(*p);
    if (auto p = std::get_if<double>(&v_)) return format_number(*p);
    if (auto p = std::get_if<bool>(&v_)) return *p ? "true" : "false";
    if (auto p = std::get_if<DateTime>(&v_)) return to_iso(*p);
    return std::nullopt;
}

// Numbers are not taken as timestamps; they give nullopt.
std::optional<DateTime> Value::as_datetime() const {
    if (auto p = std::get_if<DateTime>(&v_)) return *p;
    if (auto p = std::get_if<std::string>(&v_)) return parse_datetime(*p);
    return std::nullopt;
}

Json Value::to_json() const {
    return std::visit(
        [](const auto& x) -> Json {
            using T = std::decay_t<decltype(x)>;
            // The branches must be chosen at compile time, since the plain return below has no
            // conversion to Json for monostate.
            if constexpr (std::is_same_v<T, std::monostate>) return nullptr;
            else if constexpr (std::is_same_v<T, DateTime>) return to_iso(x);
            else return x;
        },
        v_);
}

// Has to give the same JSON as to_json, so a new alternative in Storage needs a branch in both.
void Value::write_json(JsonWriter& w) const {
    std::visit(
        [&w](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) w.null();
            else if constexpr (std::is_same_v<T, DateTime>) write_datetime(w, x);
            else if constexpr (std::is_same_v<T, int64_t>) w.integer(x);
            else if constexpr (std::is_same_v<T, double>) w.number(x);
            else if constexpr (std::is_same_v<T, bool>) w.boolean(x);
            else w.string(x);
        },
        v_);
}

void write_datetime(JsonWriter& w, DateTime t) {
    char buf[kIsoChars];
    // The length comes from the end pointer iso_to returns, so the buffer needs no terminating
    // zero.
    w.plain_string(std::string_view(buf, static_cast<size_t>(iso_to(buf, t) - buf)));
}

void write_iso_or_null(JsonWriter& w, const Value& v) {
    auto t = v.as_datetime();
    if (t) write_datetime(w, *t);
    else w.null();
}

void write_number_or_null(JsonWriter& w, const Value& v) {
    auto d = v.as_double();
    if (d) w.number(*d);
    else w.null();
}

Value Value::from_json(const Json& j) {
    switch (j.type()) {
        case Json::value_t::null: return {};
        case Json::value_t::boolean: return j.get<bool>();
        case Json::value_t::number_integer: return Value(j.get<int64_t>());
        // The JSON parser gives non-negative whole numbers this type, so an ordinary 5 arrives
        // here and not in the case above.
        case Json::value_t::number_unsigned: return Value(static_cast<int64_t>(j.get<uint64_t>()));
        case Json::value_t::number_float: return j.get<double>();
        case Json::value_t::string: return j.get<std::string>();
        // Arrays and objects are kept as their JSON text.
        default: return dump_json(j);
    }
}

Json iso_or_null(const Value& v) {
    auto t = v.as_datetime();
    return t ? Json(to_iso(*t)) : Json(nullptr);
}

Json number_or_null(const Value& v) {
    auto d = v.as_double();
    return d ? Json(*d) : Json(nullptr);
}

std::string br_date_or_empty(const Value& v) {
    auto t = v.as_datetime();
    return t ? to_br_date(*t) : "";
}

// With repeated names, as a join can give, the first one wins. The reference is valid until the
// row's values change, for example by set() adding a column.
const Value& Row::operator[](std::string_view name) const {
    const auto& cols = *cols_;
    for (size_t i = 0; i < cols.size(); ++i)
        if (cols[i] == name) return vals_[i];
    throw std::out_of_range("no column " + std::string(name));
}

bool Row::has(std::string_view name) const {
    for (const auto& c : *cols_)
        if (c == name) return true;
    return false;
}

void Row::set(std::string_view name, Value v) {
    const auto& cols = *cols_;
    for (size_t i = 0; i < cols.size(); ++i)
        if (cols[i] == name) {
            vals_[i] = std::move(v);
            return;
        }
    // Other rows may share the list, so the new name goes into a copy and they keep theirs. The
    // new list's address also makes ColumnPlaces look its names up again for this row.
    auto copy = std::make_shared<std::vector<std::string>>(cols);
    copy->emplace_back(name);
    cols_ = std::move(copy);
    vals_.push_back(std::move(v));
}

Json Row::to_json() const {
    Json out = Json::object();
    const auto& cols = *cols_;
    // A repeated name keeps its last value here, unlike operator[], which finds the first.
    for (size_t i = 0; i < cols.size(); ++i) out[cols[i]] = vals_[i].to_json();
    return out;
}

void ColumnPlaces::resolve(const Row& row) {
    places_.assign(names_.size(), kAbsent);
    if (row.shared_columns()) {
        const auto& cols = row.columns();
        for (size_t i = 0; i < names_.size(); ++i)
            for (size_t c = 0; c < cols.size() && c < row.size(); ++c)
                if (cols[c] == names_[i]) {
                    places_[i] = c;
                    break;
                }
    }
    resolved_for_ = row.shared_columns();
    // The flag is needed besides the pointer: before the first call resolved_for_ is null, which
    // equals the list of a default-constructed Row, and get() would then index an empty places_.
    resolved_ = true;
}

// Null stands for no rows, a row without values, or a stored null; callers that must tell these
// apart have to check the rows themselves.
Value Result::scalar() const {
    if (rows.empty() || rows.front().size() == 0) return {};
    return rows.front().at(0);
}

}  // namespace zorv::db
