#pragma once
// Two tenants with a buyer each, and direct inserts of the rows the purchasing routes
// work on. Paths are under the warehouse router's API prefix.
#include <string>

#include "app/models/purchasing.hpp"
#include "app/models/warehouse.hpp"
#include "app/services/accounts.hpp"
#include "fixture.hpp"

namespace zorv::testing {

class PurchaseApiTest : public ApiTest {
protected:
    using Values = std::vector<std::pair<std::string, db::Value>>;
    static constexpr const char* kApi = "/api/warehouse";

    void SetUp() override {
        ApiTest::SetUp();
        tenant_a_ = make_tenant("201", "Terraplenagem Alfa");
        tenant_b_ = make_tenant("202", "Mineração Beta");
        token_a_ = token_for(make_user("compras", "Senha!123", tenant_a_));
        token_b_ = token_for(make_user("outro", "Senha!123", tenant_b_));
    }

    std::string token_for(int64_t user_id) {
        auto s = session();
        return accounts::create_session_token(user_id, s).token;
    }

    // Requests as the buyer of tenant A (or B); `path` is relative to the router.
    Reply a(const std::string& method, const std::string& path, const Json& body = nullptr) {
        return call(method, kApi + path, body, {bearer(token_a_)});
    }
    Reply b(const std::string& method, const std::string& path, const Json& body = nullptr) {
        return call(method, kApi + path, body, {bearer(token_b_)});
    }
    // A body sent as written (for texts JSON values cannot hold).
    Reply a_text(const std::string& method, const std::string& path, const std::string& body) {
        http::Request req = http::Request::make(method, kApi + path);
        req.client = "127.0.0.1";
        req.headers.add("Authorization", "Bearer " + token_a_);
        req.headers.add("Content-Type", "application/json");
        req.body = body;
        return raw(std::move(req));
    }

    int64_t insert(const db::Table& t, Values values) {
        auto s = session();
        int64_t id = s.insert(t, values);
        s.commit();
        return id;
    }
    int64_t make_material(int64_t tenant, const std::string& code, double stock, double minimum, double unit_price = 0) {
        return insert(models::materials, {{"code", code}, {"name", "Material " + code}, {"description", "Descrição " + code},
                                          {"unit", "UN"}, {"current_stock", stock}, {"minimum_stock", minimum},
                                          {"maximum_stock", 100.0}, {"unit_price", unit_price}, {"tenant_id", tenant}});
    }
    int64_t make_supplier(int64_t tenant, const std::string& name, Values extra = {}) {
        extra.emplace_back("name", name);
        extra.emplace_back("tenant_id", tenant);
        return insert(models::suppliers, extra);
    }
    int64_t make_request(int64_t tenant, const std::string& number, const std::string& status = "Aprovada") {
        return insert(models::purchase_requests, {{"number", number}, {"requester", "Compras"}, {"status", status}, {"tenant_id", tenant}});
    }
    // An order of tenant A through the route; answers its JSON.
    Json order_for(int64_t request, int64_t supplier, double total = 1000.0) {
        auto r = a("POST", "/purchase-orders", {{"purchase_request_id", request}, {"supplier_id", supplier}, {"total_value", total}});
        EXPECT_EQ(r.status, 201) << r.body;
        return r.json();
    }
    static Json quotation(int64_t supplier, double total, const std::string& name = "Fornecedor") {
        return {{"supplier_id", supplier}, {"supplier_name", name}, {"contact_name", "Ana"}, {"contact_phone", "(51) 3333-0000"},
                {"total_value", total}, {"delivery_time", 10}, {"payment_terms", "30 dias"}};
    }

    int64_t tenant_a_ = 0, tenant_b_ = 0;
    std::string token_a_, token_b_;
};

}  // namespace zorv::testing
