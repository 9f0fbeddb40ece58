#pragma once
// Tables are declared once; the declaration gives the DDL of both dialects, the JSON
// form of a row, and which body keys may be written as columns.
#include <string>
#include <vector>

#include "app/database/value.hpp"

namespace zorv::db {

enum class ColType { Integer, Real, Boolean, Text, DateTime, Date, Json };

enum class DefaultKind { None, Constant, UtcNow, LocalNow };

struct Column {
    std::string name;
    ColType type = ColType::Text;
    int length = 0;  // texts: 0 means unbounded
    bool primary = false;
    // Primary keys: SQLite may hand the id of the newest deleted row out again. Only for
    // tables whose rows are never deleted and whose ids name nothing (log rows); every
    // other table declares AUTOINCREMENT on SQLite (PostgreSQL sequences never reuse).
    bool ids_reusable = false;
    bool not_null = false;
    bool is_unique = false;
    bool is_indexed = false;
    DefaultKind default_kind = DefaultKind::None;
    Value default_value;
    std::string ref_table;
    std::string ref_on_delete;  // "CASCADE", "SET NULL" or empty

    Column& required() { not_null = true; return *this; }
    Column& reusable_ids() { ids_reusable = true; return *this; }
    Column& unique() { is_unique = true; return *this; }
    Column& indexed() { is_indexed = true; return *this; }
    Column& default_to(Value v) { default_kind = DefaultKind::Constant; default_value = std::move(v); return *this; }
    Column& default_utc_now() { default_kind = DefaultKind::UtcNow; return *this; }
    Column& default_local_now() { default_kind = DefaultKind::LocalNow; return *this; }
    Column& references(std::string table, std::string on_delete = "") {
        ref_table = std::move(table);
        ref_on_delete = std::move(on_delete);
        return *this;
    }
};

Column id();
Column integer(std::string name);
Column real(std::string name);
Column boolean(std::string name);
Column text(std::string name, int length = 0);
Column datetime(std::string name);
Column date(std::string name);
Column json(std::string name);
// The `tenant_id` column of tenant-owned tables: integer, indexed, references tenants.
Column tenant_id();

struct UniqueConstraint {
    std::string name;
    std::vector<std::string> columns;
};

struct Index {
    std::string name;
    std::vector<std::string> columns;
    bool unique = false;
};

// The JSON schema of a column's values (null not included), for the API document.
Json column_schema(const Column& c);

class Table {
public:
    Table(std::string name, std::vector<Column> columns, std::vector<UniqueConstraint> uniques = {},
          std::vector<Index> indexes = {});

    const std::string& name() const { return name_; }
    const std::vector<Column>& columns() const { return columns_; }
    const std::vector<Index>& indexes() const { return indexes_; }
    const Column* column(std::string_view name) const;
    bool has_column(std::string_view name) const { return column(name) != nullptr; }
    bool has_tenant() const { return has_column("tenant_id"); }

    // CREATE TABLE IF NOT EXISTS and CREATE INDEX IF NOT EXISTS statements.
    std::vector<std::string> ddl(Dialect d) const;
    // "SELECT col, col, ... FROM name" (every declared column, in order).
    const std::string& select_all() const { return select_all_; }
    const std::string& column_list() const { return column_list_; }

    // A row of this table in JSON, each column in its declared type.
    Json row_json(const Row& row) const;
    // The JSON schema of what row_json writes (every column, or those of `keys`): each
    // value typed as its column, null allowed where the column allows it.
    Json row_schema() const;
    Json row_schema(std::initializer_list<std::string_view> keys) const;
    // Only the named keys, in that order (null for a key the row or table lacks).
    Json row_json(const Row& row, std::initializer_list<std::string_view> keys) const;
    // The keys and values of row_json(row, keys), written into an open JSON object.
    void write_columns(JsonWriter& w, const Row& row, std::initializer_list<std::string_view> keys) const;
    // One column's value in JSON, in its declared type.
    Json column_json(const Column& c, const Value& v) const;
    void write_column(JsonWriter& w, const Column& c, const Value& v) const;
    // A stored value read as the column's type (booleans from 0/1, date-times from text).
    Value typed(const Column& c, const Value& v) const;
    // Converts an input JSON value for a column; nullopt when it cannot be read as that type.
    std::optional<Value> coerce(const Column& c, const Json& input) const;

private:
    std::string name_;
    std::vector<Column> columns_;
    std::vector<UniqueConstraint> uniques_;
    std::vector<Index> indexes_;
    std::string select_all_;
    std::string column_list_;
};

// write_columns for the many rows of one list: each key's column and JSON text are found
// once, and its place in the rows once per result. The keys are kept as given: pass literals.
class ColumnWriter {
public:
    ColumnWriter(const Table& table, std::initializer_list<std::string_view> keys);
    void write(JsonWriter& w, const Row& row);

private:
    struct Key {
        std::string text;  // "key":
        const Column* column;
    };
    const Table& table_;
    std::vector<Key> keys_;
    ColumnPlaces places_;
};

std::string sql_type(const Column& c, Dialect d);
// A constant as written in the dialect's SQL (booleans as true/false or 1/0).
std::string sql_literal(const Value& v, Dialect d);
// CREATE [UNIQUE] INDEX IF NOT EXISTS ix_<table>_<column>: the index of an indexed column.
std::string index_ddl(const std::string& table, const Column& c);
// CREATE [UNIQUE] INDEX IF NOT EXISTS of an index declared over several columns.
std::string index_ddl(const std::string& table, const Index& ix);
// A column name as written in SQL: reserved words (such as "order") in double quotes.
std::string sql_name(std::string_view name);

}  // namespace zorv::db
