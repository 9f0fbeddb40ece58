/*
 * Prepares the two-tenant setting and gives tests short ways to call the API and to create
 * starting rows. SetUp fills in the tenant ids and tokens, which the request helpers and row
 * builders then use as defaults. The builders write straight to the database, each in its own
 * session with its own commit, so a row is visible to the next request but has passed none of the
 * checks made by the routes. Builders for dependent rows take the ids returned by earlier ones, so
 * equipment and materials come before plans, work orders and plan materials.
 */
#pragma once
// A tenant with a logged-in planner, a second tenant with its own, and direct builders
// for the rows the equipment and engine tests start from.
#include "app/models/equipment.hpp"
#include "app/models/maintenance.hpp"
#include "app/models/warehouse.hpp"
#include "fixture.hpp"

namespace zorv::testing {

// Base for tests that need to show that one tenant cannot see or touch what belongs to the other.
class EquipmentApiTest : public ApiTest {
protected:
    void SetUp() override {
        // Must run first, since creating tenants and users relies on what the base fixture sets
        // up.
        ApiTest::SetUp();
        auto mine = tenant_with_user("010", "Frota Norte", "planejador");
        auto theirs = tenant_with_user("020", "Frota Sul", "vizinho");
        tenant_ = mine.tenant, token_ = mine.token;
        other_tenant_ = theirs.tenant, other_token_ = theirs.token;
    }

    // Takes the full path and any token; use it to act as the other tenant. Without a body
    // argument a JSON null is passed on.
    Reply as(const std::string& token, const std::string& method, const std::string& path, const Json& body = nullptr) {
        return call(method, path, body, {bearer(token)});
    }
    // Acts as the main tenant and adds "/api/maintenance", so "/equipment/5" becomes
    // "/api/maintenance/equipment/5". A path that already has the prefix would get it twice.
    Reply api(const std::string& method, const std::string& path, const Json& body = nullptr) {
        return as(token_, method, "/api/maintenance" + path, body);
    }

    // Inserts only the equipment row, with no technical profile. Zero and nullopt are different
    // inputs for the horimeters. Without a tenant the row belongs to tenant_.
    int64_t make_equipment(const std::string& prefix, std::optional<double> initial, std::optional<double> current,
                           std::optional<int64_t> tenant = std::nullopt, const std::string& name = "Escavadeira") {
        auto s = session();
        int64_t id = s.insert(models::equipments, {{"prefix", prefix},
                                                   {"name", name},
                                                   {"initial_horimeter", db::Value(initial)},
                                                   {"current_horimeter", db::Value(current)},
                                                   {"tenant_id", tenant.value_or(tenant_)}});
        s.commit();
        return id;
    }

    // A missing interval is stored as 0 and not as null. The type, priority and 3.5 estimated
    // hours are fixed, so tests can rely on them.
    int64_t make_plan(int64_t equipment_id, const std::string& name, const std::string& interval_type,
                      std::optional<int64_t> interval, bool active = true, std::optional<int64_t> tenant = std::nullopt,
                      std::optional<DateTime> created_at = std::nullopt) {
        auto s = session();
        std::vector<std::pair<std::string, db::Value>> values{{"name", name},
                                                              {"equipment_id", equipment_id},
                                                              {"type", "Preventiva"},
                                                              {"interval_type", interval_type},
                                                              {"interval_value", db::Value(interval.value_or(0))},
                                                              {"is_active", active},
                                                              {"priority", "Alta"},
                                                              {"estimated_hours", 3.5},
                                                              {"tenant_id", tenant.value_or(tenant_)}};
        // Added only when given, so that otherwise the insert is left without a value for it. Pass
        // a time to place the plan in the past.
        if (created_at) values.emplace_back("created_at", *created_at);
        int64_t id = s.insert(models::maintenance_plans, values);
        s.commit();
        return id;
    }

    // The stock is not checked against the fixed maximum of 100, so a test may start above it. The
    // minimum of 0 is fixed as well.
    int64_t make_material(const std::string& code, double stock) {
        auto s = session();
        int64_t id = s.insert(models::materials, {{"code", code},
                                                  {"name", "Óleo 15W40"},
                                                  {"unit", "L"},
                                                  {"current_stock", stock},
                                                  {"minimum_stock", 0.0},
                                                  {"maximum_stock", 100.0},
                                                  {"tenant_id", tenant_}});
        s.commit();
        return id;
    }

    // Links a material to a plan with the quantity to use; both rows must have been created
    // before.
    void add_plan_material(int64_t plan_id, int64_t material_id, double quantity) {
        auto s = session();
        s.insert(models::maintenance_plan_materials, {{"plan_id", plan_id}, {"material_id", material_id}, {"quantity", quantity}});
        s.commit();
    }

    // The order belongs to tenant_ whatever the owner of the equipment, and its number is taken as
    // given. The status and completed_at are independent here, so the caller has to keep them
    // consistent.
    int64_t make_work_order(int64_t equipment_id, const std::string& number, const std::string& type,
                            const std::string& status, std::optional<DateTime> created_at = std::nullopt,
                            std::optional<DateTime> completed_at = std::nullopt) {
        auto s = session();
        std::vector<std::pair<std::string, db::Value>> values{{"number", number},
                                                              {"title", "Troca de filtro"},
                                                              {"type", type},
                                                              {"priority", "Normal"},
                                                              {"status", status},
                                                              {"equipment_id", equipment_id},
                                                              {"completed_at", db::Value(completed_at)},
                                                              {"tenant_id", tenant_}};
        // Unlike completed_at, which is always part of the insert, created_at is left out when the
        // caller gives none.
        if (created_at) values.emplace_back("created_at", *created_at);
        int64_t id = s.insert(models::work_orders, values);
        s.commit();
        return id;
    }

    // Looks the row up without tenant scoping, so it also finds the other tenant's rows. A missing
    // row marks the test as failed but returns an empty row, so the test keeps running.
    db::Row row(const db::Table& t, int64_t id) {
        auto s = session();
        auto r = s.find(t, id, unscoped());
        EXPECT_TRUE(r.has_value());
        return r.value_or(db::Row());
    }

    // Zero and empty until SetUp has run, so do not use them in a constructor.
    int64_t tenant_ = 0, other_tenant_ = 0;
    std::string token_, other_token_;
};

}  // namespace zorv::testing
