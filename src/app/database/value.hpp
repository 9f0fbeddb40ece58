#pragma once
// Values that travel between the program and either database.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/tenant_id.hpp"
#include "app/utils/json.hpp"
#include "app/utils/time.hpp"

namespace zorv::db {

enum class Dialect { SQLite, PostgreSQL };

struct Null {};

class Value {
public:
    using Storage = std::variant<std::monostate, int64_t, double, bool, std::string, DateTime>;
    Value() = default;
    Value(std::nullptr_t) {}
    Value(Null) {}
    Value(int v) : v_(int64_t{v}) {}
    Value(long v) : v_(int64_t{v}) {}
    Value(long long v) : v_(int64_t{v}) {}
    Value(unsigned v) : v_(int64_t{v}) {}
    Value(unsigned long v) : v_(static_cast<int64_t>(v)) {}
    Value(double v) : v_(v) {}
    Value(bool v) : v_(v) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(const char* v) : v_(std::string(v)) {}
    Value(std::string_view v) : v_(std::string(v)) {}
    Value(DateTime v) : v_(v) {}
    Value(TenantId t) : v_(t.value()) {}
    template <class T>
    Value(const std::optional<T>& o) {
        if (o) *this = Value(*o);
    }

    bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
    // Sets a text, reusing the buffer of a text already held.
    void assign_text(const char* p, size_t n) {
        if (auto* s = std::get_if<std::string>(&v_)) s->assign(p, n);
        else v_ = std::string(p, n);
    }
    const Storage& storage() const { return v_; }

    // Lenient readers: integers from reals/bools/texts, booleans from 0/1/"t"/"true", etc.
    std::optional<int64_t> as_int() const;
    std::optional<double> as_double() const;
    std::optional<bool> as_bool() const;
    std::optional<std::string> as_text() const;
    std::optional<DateTime> as_datetime() const;

    int64_t int_or(int64_t d) const { return as_int().value_or(d); }
    double double_or(double d) const { return as_double().value_or(d); }
    bool bool_or(bool d) const { return as_bool().value_or(d); }
    std::string text_or(std::string d = "") const { return as_text().value_or(std::move(d)); }

    // Natural JSON form (date-times as ISO text).
    Json to_json() const;
    // The same, written straight into a JSON text.
    void write_json(JsonWriter& w) const;
    static Value from_json(const Json& j);

private:
    Storage v_;
};

using Params = std::vector<Value>;

// Common answer forms of a stored value: a date-time as ISO text or null, a number or
// null, a date as dd/mm/yyyy or "".
Json iso_or_null(const Value& v);
Json number_or_null(const Value& v);
void write_iso_or_null(JsonWriter& w, const Value& v);
// A date-time as its ISO text (to_iso), without making a string of it first.
void write_datetime(JsonWriter& w, DateTime t);
void write_number_or_null(JsonWriter& w, const Value& v);
std::string br_date_or_empty(const Value& v);

// One result set: column names shared by all rows.
class Row {
public:
    Row() = default;
    Row(std::shared_ptr<const std::vector<std::string>> cols, std::vector<Value> vals)
        : cols_(std::move(cols)), vals_(std::move(vals)) {}
    const Value& operator[](std::string_view name) const;
    const Value& at(size_t i) const { return vals_.at(i); }
    bool has(std::string_view name) const;
    size_t size() const { return vals_.size(); }
    const std::vector<std::string>& columns() const { return *cols_; }
    const std::shared_ptr<const std::vector<std::string>>& shared_columns() const { return cols_; }
    const std::vector<Value>& values() const { return vals_; }
    void set(std::string_view name, Value v);
    std::vector<Value>& mutable_values() { return vals_; }
    // Every column in order, in its natural JSON form.
    Json to_json() const;

private:
    std::shared_ptr<const std::vector<std::string>> cols_;
    std::vector<Value> vals_;
};

// Where named columns sit in the rows of a result, found once per result instead of by name
// on every row (rows of one result share their list of names). The names are kept as given:
// pass literals.
class ColumnPlaces {
public:
    explicit ColumnPlaces(std::initializer_list<std::string_view> names) : names_(names) {}
    // The value of the i-th name in `row`; null when the row has no such column.
    const Value& get(const Row& row, size_t i) {
        if (!resolved_ || row.shared_columns() != resolved_for_) resolve(row);
        size_t at = places_[i];
        return at == kAbsent ? absent_ : row.at(at);
    }

private:
    static constexpr size_t kAbsent = static_cast<size_t>(-1);
    void resolve(const Row& row);
    std::vector<std::string_view> names_;
    std::vector<size_t> places_;
    std::shared_ptr<const std::vector<std::string>> resolved_for_;  // held, so its address is not reused
    bool resolved_ = false;
    Value absent_;
};

struct Result {
    std::shared_ptr<const std::vector<std::string>> columns = std::make_shared<std::vector<std::string>>();
    std::vector<Row> rows;
    int64_t affected = 0;

    bool empty() const { return rows.empty(); }
    size_t size() const { return rows.size(); }
    auto begin() const { return rows.begin(); }
    auto end() const { return rows.end(); }
    const Row& front() const { return rows.front(); }
    std::optional<Row> first() const {
        if (rows.empty()) return std::nullopt;
        return rows.front();
    }
    // The first column of the first row, or null.
    Value scalar() const;
};

}  // namespace zorv::db
