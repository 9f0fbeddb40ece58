/*
 * Prepares the data that tests of the maintenance routes start from. SetUp stores the tenant ids
 * and tokens, a() and b() send requests with those tokens, and the make_ helpers write rows past
 * the routes, through insert. As insert commits before it returns, a request made afterwards can
 * see the row.
 */
#pragma once
// Two tenants with a logged-in user each, and direct inserts of the rows the
// maintenance routes work on.
#include "app/models/equipment.hpp"
#include "app/models/maintenance.hpp"
#include "app/models/warehouse.hpp"
#include "fixture.hpp"

namespace zorv::testing {

// A derived fixture that overrides SetUp must call this one first, because the ids are 0 and the
// tokens empty until it has run.
class MaintenanceApiTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        auto a = tenant_with_user("101", "Terraplenagem Alfa", "planejador");
        auto b = tenant_with_user("102", "Mineração Beta", "outro");
        tenant_a_ = a.tenant, token_a_ = a.token;
        tenant_b_ = b.tenant, token_b_ = b.token;
    }

    // Requests as the user of tenant A (or B).
    Reply a(const std::string& method, const std::string& target, const Json& body = nullptr) {
        return call(method, target, body, {bearer(token_a_)});
    }
    Reply b(const std::string& method, const std::string& target, const Json& body = nullptr) {
        return call(method, target, body, {bearer(token_b_)});
    }

    using Values = std::vector<std::pair<std::string, db::Value>>;
    // Adds the value unless the caller gave that column.
    static void fill(Values& values, const std::string& column, db::Value v) {
        // The caller's value wins: make_plan with interval_value 500 in extra keeps 500, and the
        // default of 250 is not added.
        for (const auto& kv : values)
            if (kv.first == column) return;
        values.emplace_back(column, std::move(v));
    }

    // Opens and commits a session of its own for each row, so nothing stays pending between two
    // helpers. Returns the id of the new row.
    int64_t insert(const db::Table& t, std::vector<std::pair<std::string, db::Value>> values) {
        auto s = session();
        int64_t id = s.insert(t, values);
        s.commit();
        return id;
    }
    int64_t make_equipment(int64_t tenant, const std::string& prefix,
                           std::vector<std::pair<std::string, db::Value>> extra = {}) {
        // These columns are added without fill, so extra must not hold them too, or the list would
        // name a column twice.
        extra.emplace_back("prefix", prefix);
        extra.emplace_back("name", "Escavadeira " + prefix);
        extra.emplace_back("tenant_id", tenant);
        return insert(models::equipments, extra);
    }
    int64_t make_material(int64_t tenant, const std::string& code, const std::string& name, double stock) {
        return insert(models::materials, {{"code", code}, {"name", name}, {"unit", "L"}, {"current_stock", stock},
                                          {"minimum_stock", 0.0}, {"maximum_stock", 100.0}, {"tenant_id", tenant}});
    }
    int64_t make_plan(int64_t tenant, int64_t equipment, const std::string& name,
                      std::vector<std::pair<std::string, db::Value>> extra = {}) {
        extra.emplace_back("name", name);
        extra.emplace_back("equipment_id", equipment);
        extra.emplace_back("tenant_id", tenant);
        // Only these three columns have defaults that extra can replace. The name, equipment and
        // tenant come from the parameters.
        fill(extra, "type", "Preventiva");
        fill(extra, "interval_type", "Horímetro");
        fill(extra, "interval_value", 250);
        return insert(models::maintenance_plans, extra);
    }
    int64_t make_work_order(int64_t tenant, int64_t equipment, const std::string& number,
                            std::vector<std::pair<std::string, db::Value>> extra = {}) {
        extra.emplace_back("number", number);
        extra.emplace_back("title", "OS " + number);
        // The type is the one default here that extra may override.
        fill(extra, "type", "Corretiva");
        extra.emplace_back("equipment_id", equipment);
        extra.emplace_back("tenant_id", tenant);
        return insert(models::work_orders, extra);
    }
    // A log of the work order, under the work order's tenant as the application writes it.
    int64_t make_time_log(int64_t work_order, Values values) {
        values.emplace_back("work_order_id", work_order);
        // The optional is dereferenced without a test, so the work order must already exist.
        values.emplace_back("tenant_id", (*row(models::work_orders, work_order))["tenant_id"]);
        return insert(models::time_logs, values);
    }
    std::optional<db::Row> row(const db::Table& t, int64_t id) {
        auto s = session();
        // Takes no tenant and reads with unscoped(), so a test can inspect a row of either tenant.
        // Test the result before use where the row may be absent.
        return s.find(t, id, unscoped());
    }

    int64_t tenant_a_ = 0, tenant_b_ = 0;
    std::string token_a_, token_b_;
};

}  // namespace zorv::testing
