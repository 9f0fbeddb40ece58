/*
 * Turns declared tables into CREATE statements for SQLite and PostgreSQL, and moves values between
 * JSON and columns in both directions. The factories build the columns; a Table keeps them in
 * order, and that order also fixes its SELECT list. On the way out, a stored Value is read as its
 * column's type and either returned as Json or written straight to a JsonWriter, two paths that
 * must give the same result. On the way in, coerce turns input JSON into a Value or refuses it.
 * ColumnWriter repeats the output path over many rows with its lookups cached.
 */
#include "app/database/table.hpp"

#include <cmath>

#include "app/utils/text.hpp"

namespace zorv::db {

namespace {
Column make(std::string name, ColType t, int len = 0) {
    Column c;
    c.name = std::move(name);
    c.type = t;
    c.length = len;
    return c;
}
}  // namespace

// ddl() gives a primary column a fixed clause and does not look at not_null there, so the flag
// only matters to code that reads the declaration.
Column id() {
    Column c = make("id", ColType::Integer);
    c.primary = true;
    c.not_null = true;
    return c;
}
Column integer(std::string name) { return make(std::move(name), ColType::Integer); }
Column real(std::string name) { return make(std::move(name), ColType::Real); }
Column boolean(std::string name) { return make(std::move(name), ColType::Boolean); }
Column text(std::string name, int length) { return make(std::move(name), ColType::Text, length); }
Column datetime(std::string name) { return make(std::move(name), ColType::DateTime); }
Column date(std::string name) { return make(std::move(name), ColType::Date); }
Column json(std::string name) { return make(std::move(name), ColType::Json); }
// The setters return a reference to the temporary Column, and returning by value copies it before
// the temporary ends. NULL is accepted unless required() is added.
Column tenant_id() { return integer("tenant_id").indexed().references("tenants"); }

Table::Table(std::string name, std::vector<Column> columns, std::vector<UniqueConstraint> uniques,
             std::vector<Index> indexes)
    : name_(std::move(name)), columns_(std::move(columns)), uniques_(std::move(uniques)), indexes_(std::move(indexes)) {
    // Names are quoted only inside the SQL text. columns_ keeps them bare, which is how a result
    // set reports them and how value_of compares them.
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (i) column_list_ += ", ";
        column_list_ += sql_name(columns_[i].name);
    }
    select_all_ = "SELECT " + column_list_ + " FROM " + name_;
}

// The pointer goes into columns_, so it lasts as long as this Table. Callers rely on that to get
// the column's position by subtracting columns_.data().
const Column* Table::column(std::string_view name) const {
    for (const auto& c : columns_)
        if (c.name == name) return &c;
    return nullptr;
}

std::string sql_name(std::string_view name) {
    // Both dialects accept a double-quoted name; only the reserved words need it.
    if (name == "order") return "\"" + std::string(name) + "\"";
    return std::string(name);
}

std::string sql_type(const Column& c, Dialect d) {
    bool pg = d == Dialect::PostgreSQL;
    switch (c.type) {
        case ColType::Integer: return "INTEGER";
        case ColType::Real: return pg ? "DOUBLE PRECISION" : "FLOAT";
        case ColType::Boolean: return "BOOLEAN";
        // Only texts use the length: 80 gives VARCHAR(80), 0 gives TEXT.
        case ColType::Text: return c.length > 0 ? "VARCHAR(" + std::to_string(c.length) + ")" : "TEXT";
        case ColType::DateTime: return pg ? "TIMESTAMP WITHOUT TIME ZONE" : "DATETIME";
        case ColType::Date: return "DATE";
        case ColType::Json: return pg ? "JSON" : "JSON";
    }
    return "TEXT";
}

std::string sql_literal(const Value& v, Dialect d) {
    const auto& s = v.storage();
    if (std::holds_alternative<bool>(s)) {
        bool b = std::get<bool>(s);
        // PostgreSQL does not take an integer as the default of a BOOLEAN column, so the dialects
        // need different words.
        return d == Dialect::PostgreSQL ? (b ? "true" : "false") : (b ? "1" : "0");
    }
    if (std::holds_alternative<int64_t>(s)) return std::to_string(std::get<int64_t>(s));
    if (std::holds_alternative<double>(s)) return format_number(std::get<double>(s));
    // Doubling the single quotes keeps the text inside its literal: O'Neil becomes 'O''Neil'.
    if (std::holds_alternative<std::string>(s)) return "'" + text::replace_all(std::get<std::string>(s), "'", "''") + "'";
    return "NULL";
}

// The index name takes the bare column name, since quotes cannot stand in the middle of an
// identifier. Column order of table tasks gives ix_tasks_order ON tasks ("order").
std::string index_ddl(const std::string& table, const Column& c) {
    return std::string("CREATE ") + (c.is_unique ? "UNIQUE " : "") + "INDEX IF NOT EXISTS ix_" + table + "_" + c.name +
           " ON " + table + " (" + sql_name(c.name) + ")";
}

// The table's statement comes first because the index statements after it need the table. With IF
// NOT EXISTS, a table that is already there stays as it is, so a column added to the declaration
// does not reach it through these statements.
std::vector<std::string> Table::ddl(Dialect d) const {
    bool pg = d == Dialect::PostgreSQL;
    std::string sql = "CREATE TABLE IF NOT EXISTS " + name_ + " (\n";
    bool first = true;
    for (const auto& c : columns_) {
        if (!first) sql += ",\n";
        first = false;
        sql += "  " + sql_name(c.name) + " ";
        // The clause is complete in itself: type, default, uniqueness and reference of a primary
        // column are skipped. SQLite accepts AUTOINCREMENT only after exactly INTEGER PRIMARY KEY.
        if (c.primary) {
            sql += pg ? "SERIAL PRIMARY KEY" : c.ids_reusable ? "INTEGER PRIMARY KEY" : "INTEGER PRIMARY KEY AUTOINCREMENT";
            continue;
        }
        sql += sql_type(c, d);
        if (c.not_null) sql += " NOT NULL";
        // UtcNow and LocalNow leave no DEFAULT in the SQL, so the database does not fill in those
        // times; an insert has to supply them.
        if (c.default_kind == DefaultKind::Constant) sql += " DEFAULT " + sql_literal(c.default_value, d);
        // A column that is both unique and indexed gets its uniqueness from the UNIQUE index made
        // below. Writing UNIQUE here too would build a second index over the same column.
        if (c.is_unique && !c.is_indexed) sql += " UNIQUE";
        if (!c.ref_table.empty()) {
            sql += " REFERENCES " + c.ref_table + "(id)";
            if (!c.ref_on_delete.empty()) sql += " ON DELETE " + c.ref_on_delete;
        }
    }
    // Table constraints must follow the last column definition, hence a loop of their own.
    for (const auto& u : uniques_) {
        sql += ",\n  CONSTRAINT " + u.name + " UNIQUE (";
        for (size_t i = 0; i < u.columns.size(); ++i) sql += (i ? ", " : "") + sql_name(u.columns[i]);
        sql += ")";
    }
    sql += "\n)";
    std::vector<std::string> out{sql};
    for (const auto& c : columns_) {
        if (!c.is_indexed) continue;
        out.push_back(index_ddl(name_, c));
    }
    for (const auto& ix : indexes_) out.push_back(index_ddl(name_, ix));
    return out;
}

// The index name is used as given and must differ from those of other tables too: IF NOT EXISTS
// compares names only, so a second index with a taken name would be skipped silently.
std::string index_ddl(const std::string& table, const Index& ix) {
    std::string cols;
    for (size_t i = 0; i < ix.columns.size(); ++i) cols += (i ? ", " : "") + sql_name(ix.columns[i]);
    return std::string("CREATE ") + (ix.unique ? "UNIQUE " : "") + "INDEX IF NOT EXISTS " + ix.name + " ON " + table + " (" +
           cols + ")";
}

// Text that cannot be read as a number or boolean becomes null, because the empty optional turns
// into a null Value. An unreadable date-time is kept as stored instead.
Value Table::typed(const Column& c, const Value& v) const {
    if (v.is_null()) return v;
    switch (c.type) {
        case ColType::Integer: return Value(v.as_int());
        case ColType::Real: return Value(v.as_double());
        case ColType::Boolean: return Value(v.as_bool());
        case ColType::DateTime: {
            if (auto t = v.as_datetime()) return *t;
            return v;
        }
        default: return v;
    }
}

// Text in a Json column that does not parse falls through to typed() and comes out as a JSON
// string. A null value gives JSON null for each type.
Json Table::column_json(const Column& c, const Value& v) const {
    if (c.type == ColType::Json) {
        if (auto s = v.as_text())
            if (auto j = parse_json(*s)) return std::move(*j);
    }
    if (c.type == ColType::Date) {
        auto s = v.as_text();
        // Cuts off a time part: 2026-03-01T08:00:00 gives 2026-03-01. Shorter text is kept whole.
        return s ? Json(s->substr(0, 10)) : Json(nullptr);
    }
    return typed(c, v).to_json();
}

namespace {
// The value of a column in a row: rows read with select_all() hold the declared columns
// in order, so the index usually matches and no name search is needed.
const Value* value_of(const Row& row, size_t index, const std::string& name) {
    // The row needs a list of names; a default-constructed Row has none and must not get here.
    const auto& cols = row.columns();
    if (index < cols.size() && cols[index] == name) return &row.at(index);
    for (size_t i = 0; i < cols.size(); ++i)
        if (cols[i] == name) return &row.at(i);
    // A null pointer means the row lacks the column, which differs from a pointer to a null Value.
    return nullptr;
}
}  // namespace

// Columns the row lacks are left out here, while the overload with keys writes null for them.
// Since row_schema() requires every column, only rows read with all of them fit it.
Json Table::row_json(const Row& row) const {
    Json out = Json::object();
    for (size_t i = 0; i < columns_.size(); ++i) {
        const Column& c = columns_[i];
        if (const Value* v = value_of(row, i, c.name)) append_new_key(out, c.name, column_json(c, *v));
    }
    return out;
}

Json column_schema(const Column& c) {
    switch (c.type) {
        case ColType::Integer: return {{"type", "integer"}};
        case ColType::Real: return {{"type", "number"}};
        case ColType::Boolean: return {{"type", "boolean"}};
        case ColType::DateTime: return {{"type", "string"}, {"examples", {"2026-03-01T08:00:00"}}};
        case ColType::Date: return {{"type", "string"}, {"examples", {"2026-03-01"}}};
        // An empty schema accepts any JSON value.
        case ColType::Json: return Json::object();
        case ColType::Text: break;
    }
    Json out = {{"type", "string"}};
    if (c.length > 0) out["maxLength"] = c.length;
    return out;
}

namespace {

Json answer_schema(const Column& c) {
    Json s = column_schema(c);
    if (c.length > 0) s.erase("maxLength");  // rows stored before a limit was declared keep their text
    // Null is allowed even for a NOT NULL column, as typed() can answer null for a stored value it
    // cannot read. Json columns have no type entry and accept null already.
    if (!c.primary && s.contains("type")) s["type"] = Json::array({s["type"], "null"});
    return s;
}

}  // namespace

Json Table::row_schema() const {
    Json props = Json::object();
    Json required = Json::array();
    for (const Column& c : columns_) {
        props[c.name] = answer_schema(c);
        required.push_back(c.name);
    }
    return {{"type", "object"}, {"properties", std::move(props)}, {"required", std::move(required)}};
}

Json Table::row_schema(std::initializer_list<std::string_view> keys) const {
    Json props = Json::object();
    Json required = Json::array();
    for (std::string_view k : keys) {
        const Column* c = column(k);
        // An unknown key gets the empty schema, which accepts the null that row_json writes for
        // it.
        props[std::string(k)] = c ? answer_schema(*c) : Json::object();
        required.push_back(std::string(k));
    }
    return {{"type", "object"}, {"properties", std::move(props)}, {"required", std::move(required)}};
}

Json Table::row_json(const Row& row, std::initializer_list<std::string_view> keys) const {
    Json out = Json::object();
    for (std::string_view k : keys) {
        const Column* c = column(k);
        const Value* v = nullptr;
        if (c) v = value_of(row, static_cast<size_t>(c - columns_.data()), c->name);
        append_new_key(out, std::string(k), (c && v) ? column_json(*c, *v) : Json(nullptr));
    }
    return out;
}

// Must stay in step with column_json: a change to how a type is read there has to be made here
// too. Json and Date skip the null shortcut because column_json handles their nulls.
void Table::write_column(JsonWriter& w, const Column& c, const Value& v) const {
    // What typed(c, v).write_json(w) writes, without the copy.
    if (v.is_null() && c.type != ColType::Json && c.type != ColType::Date) {
        w.null();
        return;
    }
    switch (c.type) {
        case ColType::Json:
        case ColType::Date: w.value(column_json(c, v)); return;
        case ColType::Integer:
            if (auto i = v.as_int()) w.integer(*i);
            else w.null();
            return;
        case ColType::Real:
            if (auto d = v.as_double()) w.number(*d);
            else w.null();
            return;
        case ColType::Boolean:
            if (auto b = v.as_bool()) w.boolean(*b);
            else w.null();
            return;
        case ColType::DateTime:
            if (auto t = v.as_datetime()) write_datetime(w, *t);
            else v.write_json(w);
            return;
        default: v.write_json(w); return;  // as stored: no copy
    }
}

// keys_ and places_ come from the same list, so index i means the same key in both. The Column
// pointers and table_ refer to the caller's Table, which must outlive the writer.
ColumnWriter::ColumnWriter(const Table& table, std::initializer_list<std::string_view> keys) : table_(table), places_(keys) {
    for (std::string_view k : keys) keys_.push_back(Key{JsonWriter::key_text(k), table.column(k)});
}

void ColumnWriter::write(JsonWriter& w, const Row& row) {
    for (size_t i = 0; i < keys_.size(); ++i) {
        const Key& k = keys_[i];
        w.prepared_key(k.text);
        // For a column missing from the row, places_.get answers a null Value, which write_column
        // writes as null.
        if (k.column) table_.write_column(w, *k.column, places_.get(row, i));
        else w.null();
    }
}

void Table::write_columns(JsonWriter& w, const Row& row, std::initializer_list<std::string_view> keys) const {
    for (std::string_view k : keys) {
        w.key(k);
        const Column* c = column(k);
        const Value* v = c ? value_of(row, static_cast<size_t>(c - columns_.data()), c->name) : nullptr;
        if (c && v) write_column(w, *c, *v);
        else w.null();
    }
}

// nullopt means the input was refused, whereas a Value holding null means null was given. Neither
// not_null nor length is checked here, so that is left to the caller.
std::optional<Value> Table::coerce(const Column& c, const Json& in) const {
    if (in.is_null()) return Value();
    switch (c.type) {
        case ColType::Integer:
            if (in.is_boolean()) return Value(in.get<bool>() ? 1 : 0);
            if (in.is_number_integer()) return Value(in.get<int64_t>());
            if (in.is_number_float()) {
                double d = in.get<double>();
                // Only whole reals pass: 3.0 becomes 3, but 3.5 is refused rather than rounded.
                if (std::floor(d) == d) return Value(static_cast<int64_t>(d));
                return std::nullopt;
            }
            if (in.is_string()) {
                if (auto i = text::to_int(in.get<std::string>())) return Value(*i);
            }
            return std::nullopt;
        case ColType::Real:
            if (in.is_number()) return Value(in.get<double>());
            if (in.is_boolean()) return Value(in.get<bool>() ? 1.0 : 0.0);
            if (in.is_string()) {
                if (auto d = text::to_double(in.get<std::string>())) return Value(*d);
            }
            return std::nullopt;
        case ColType::Boolean:
            if (in.is_boolean()) return Value(in.get<bool>());
            if (in.is_number()) return Value(in.get<double>() != 0);
            if (in.is_string()) {
                // Case and outer spaces do not matter, so " Yes " is true. Any nonzero number
                // counts as true, but the text "2" is refused.
                std::string s = text::ascii_lower(text::trim(in.get<std::string>()));
                if (s == "true" || s == "1" || s == "yes" || s == "on" || s == "t" || s == "y") return Value(true);
                if (s == "false" || s == "0" || s == "no" || s == "off" || s == "f" || s == "n") return Value(false);
            }
            return std::nullopt;
        case ColType::DateTime:
            if (in.is_string()) {
                if (auto t = parse_datetime(in.get<std::string>())) return Value(*t);
            }
            return std::nullopt;
        case ColType::Date:
            if (in.is_string()) {
                // Parsing first and storing the rebuilt date text gives stored dates one form,
                // whatever accepted form came in.
                if (auto t = parse_datetime(in.get<std::string>())) return Value(to_date_text(*t));
            }
            return std::nullopt;
        // A string is stored with its JSON quotes, so column_json can parse it back into the same
        // string.
        case ColType::Json: return Value(dump_json(in));
        case ColType::Text:
            if (in.is_string()) return Value(in.get<std::string>());
            // The number 12 is stored as the text 12 and true as true; arrays and objects are
            // refused.
            if (in.is_number() || in.is_boolean()) return Value(dump_json(in));
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace zorv::db
