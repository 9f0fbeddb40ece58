/*
 * Puts two tenants in the database before each test, with one user in each and a session token for
 * that user. Requests go out through one of two helpers that differ in the bearer token they send,
 * so a test can act in one tenant and look from the other. Employees, tools and read-backs use a
 * database session directly instead of the API. The helpers that insert commit before they return,
 * because the request that follows has to see the row from another session.
 */
#pragma once
// Two tenants with a logged-in user each, and employees and tools made directly in the
// database, for the people and tool crib tests.
#include <string>

#include "app/models/hr.hpp"
#include "app/models/warehouse.hpp"
#include "app/services/accounts.hpp"
#include "fixture.hpp"

namespace zorv::testing {

class PeopleTest : public ApiTest {
protected:
    // Order matters: a user needs its tenant's id, and a token needs its user's id.
    void SetUp() override {
        ApiTest::SetUp();
        tenant_ = make_tenant("031", "Construtora Horizonte");
        other_tenant_ = make_tenant("032", "Mineração Serra Azul");
        token_ = token_for(make_user("rh", "Senha!123", tenant_));
        other_token_ = token_for(make_user("rh2", "Senha!123", other_tenant_));
    }
    // Asks the account service for the token itself, so no login request is sent.
    std::string token_for(int64_t user_id) {
        auto s = session();
        return accounts::create_session_token(user_id, s).token;
    }
    Reply as(const std::string& method, const std::string& path, const Json& body = nullptr) {
        return call(method, path, body, {bearer(token_)});
    }
    Reply as_other(const std::string& method, const std::string& path, const Json& body = nullptr) {
        return call(method, path, body, {bearer(other_token_)});
    }

    // Builds a fresh object on each call, so a test can change or drop a key before sending it
    // without touching another test's input.
    static Json employee_input(const std::string& name = "Maria João") {
        return {{"name", name},          {"labor_type", "Direta"},   {"sector", "Manutenção"},
                {"role", "Mecânica"},    {"initial_salary", 2200.0}, {"phone", "(31) 99999-0000"}};
    }
    // An employee stored directly: registration number, tenant and badge code as given.
    int64_t employee(int64_t matricula, std::optional<int64_t> tenant = std::nullopt, bool active = true,
                     std::optional<std::string> badge = std::nullopt, double salary = 2200.0) {
        auto s = session();
        int64_t id = s.insert(models::employees, {{"matricula", matricula},
                                                  {"name", "Funcionário " + std::to_string(matricula)},
                                                  {"labor_type", "Direta"},
                                                  {"sector", "Manutenção"},
                                                  {"role", "Mecânico"},
                                                  {"initial_salary", salary},
                                                  {"badge_code", db::Value(badge)},
                                                  {"is_active", active},
                                                  {"tenant_id", tenant.value_or(tenant_)}});
        s.commit();
        return id;
    }
    // A tool: a material with its stock, code and optional barcode.
    int64_t tool(const std::string& code, double stock, std::optional<std::string> barcode = std::nullopt,
                 std::optional<int64_t> tenant = std::nullopt, bool active = true) {
        // The code also ends the name: "F1" is stored as "Chave de impacto F1". The limits stay at
        // 0 and 10 whatever stock is given.
        auto s = session();
        int64_t id = s.insert(models::materials, {{"code", code},
                                                  {"name", "Chave de impacto " + code},
                                                  {"unit", "UN"},
                                                  {"current_stock", stock},
                                                  {"minimum_stock", 0.0},
                                                  {"maximum_stock", 10.0},
                                                  {"barcode", db::Value(barcode)},
                                                  {"is_active", active},
                                                  {"tenant_id", tenant.value_or(tenant_)}});
        s.commit();
        return id;
    }
    double stock_of(int64_t material_id) {
        auto s = session();
        // The lookup is unscoped, so it works for a material of either tenant. The fallback of -1
        // can't be mistaken for an empty stock of 0.
        return (*s.find(models::materials, material_id, unscoped()))["current_stock"].double_or(-1);
    }
    db::Row row_of(const db::Table& t, int64_t id) {
        auto s = session();
        // Returned by value, so the row can still be used after the session has closed.
        return *s.find(t, id, unscoped());
    }

    int64_t tenant_ = 0, other_tenant_ = 0;
    std::string token_, other_token_;
};

}  // namespace zorv::testing
