// Purchase orders and quotations: "PC" numbering after the highest id, one order per
// request, the five statuses, quotations cheapest first with one selected, and the
// suppliers, orders and quotations of other tenants out of reach.
#include <set>
#include <thread>

#include "app/startup.hpp"
#include "purchasing_fixture.hpp"

namespace zorv::testing {
namespace {

// Drives the purchase order and quotation routes and checks both the replies and the rows left
// behind. SetUp gives each test one request and one supplier of tenant_a_, and the test creates
// whatever else it needs. Direct database sessions are used for states the API refuses to create
// and for columns it does not return. Refusal tests also count rows, so a call that answers with
// an error but still writes is caught. The last two tests send calls from several threads to check
// numbering and selection under concurrency.
class PurchaseOrdersTest : public PurchaseApiTest {
protected:
    // The base set-up has to run first, because both rows below are stored under tenant_a_.
    void SetUp() override {
        PurchaseApiTest::SetUp();
        request_ = make_request(tenant_a_, "RC000001");
        supplier_ = make_supplier(tenant_a_, "Rolamentos Sul", {{"cnpj", "12.345.678/0001-90"}});
    }
    // Reads the order back through the API, so it returns the route's JSON; for an order out of
    // reach that would be the error body.
    Json order_row(int64_t id) { return a("GET", "/purchase-orders/" + std::to_string(id)).json(); }
    int64_t request_ = 0, supplier_ = 0;
};

TEST_F(PurchaseOrdersTest, CreationAnswersTheOrderShapeAndOneOrderPerRequest) {
    auto r = a("POST", "/purchase-orders", {{"purchase_request_id", request_}, {"supplier_id", supplier_}, {"total_value", 1500},
                                             {"delivery_date", "2024-07-01"}, {"payment_terms", "28 dias"}, {"notes", "Urgente"}});
    ASSERT_EQ(r.status, 201) << r.body;
    auto o = r.json();
    std::vector<std::string> keys;
    // Collecting the keys into a vector pins their order in the reply as well as their names, so a
    // new or moved field fails here.
    for (const auto& [k, v] : o.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"purchase_request_id", "supplier_id", "total_value", "delivery_date", "payment_terms",
                                              "notes", "id", "number", "status", "created_at", "supplier_name"}));
    EXPECT_EQ(o["number"], "PC000001");
    EXPECT_EQ(o["status"], "Pendente");
    EXPECT_EQ(o["total_value"], 1500.0);
    // A delivery date sent as a plain day comes back as midnight of that day.
    EXPECT_EQ(o["delivery_date"], "2024-07-01T00:00:00");
    EXPECT_EQ(o["supplier_name"], "Rolamentos Sul");
    // Reading the order must give exactly the JSON that creation answered, field for field.
    EXPECT_EQ(order_row(o["id"]), o);
    {
        auto s = session();
        // created_by is not part of the reply, so it is read from the table. The query needs no
        // filter because this is the only order stored.
        EXPECT_EQ(s.query("SELECT created_by FROM purchase_orders").scalar().text_or(), "Sistema");
    }

    // Even a cancelled order keeps the request taken.
    EXPECT_EQ(a("PUT", "/purchase-orders/" + std::to_string(o["id"].get<int64_t>()) + "/status", {{"status", "Cancelado"}}).status, 200);
    // The body is otherwise valid, so the refusal can come only from the request being taken.
    auto again = a("POST", "/purchase-orders", {{"purchase_request_id", request_}, {"supplier_id", supplier_}, {"total_value", 10}});
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.json()["detail"], "Já existe um pedido de compra para esta requisição");
    EXPECT_EQ(count("purchase_orders"), 1);
}

TEST_F(PurchaseOrdersTest, TheNumberFollowsTheHighestIdNotThePreviousNumber) {
    int64_t other_supplier = make_supplier(tenant_b_, "Beta Peças");
    // The ids run from 1 to 7 while the numbers fall from X99 to X93, so neither the last nor the
    // highest number leads to the expected result. The highest id does: 7 + 1 gives PC000008. The
    // rows belong to tenant_b_, which shows that the count runs across tenants.
    for (int i = 1; i <= 7; ++i)
        insert(models::purchase_orders, {{"id", i}, {"number", "X" + std::to_string(100 - i)}, {"purchase_request_id", make_request(tenant_b_, "RB" + std::to_string(i))},
                                         {"supplier_id", other_supplier}, {"total_value", 1.0}, {"created_by", "Sistema"}, {"tenant_id", tenant_b_}});
    if (using_postgres()) {
        auto s = session();
        // Inserting explicit ids does not advance a PostgreSQL sequence. Without this the next
        // order would be given id 1 and collide with an existing row; after setval to 7 the next
        // value is 8.
        s.exec("SELECT setval('purchase_orders_id_seq', 7)");
        s.commit();
    }
    EXPECT_EQ(order_for(request_, supplier_)["number"], "PC000008");
}

TEST_F(PurchaseOrdersTest, BadBodiesAndOtherTenantsRowsAreRefused) {
    int64_t foreign_request = make_request(tenant_b_, "RC000002");
    int64_t foreign_supplier = make_supplier(tenant_b_, "Beta Peças", {{"cnpj", "99.999.999/0001-99"}});
    // Starts from a valid body and applies the changes, where null removes the key. Each case thus
    // differs from an accepted order in one field, and the refusal can be traced to that field.
    auto body = [&](Json changes) {
        Json b = {{"purchase_request_id", request_}, {"supplier_id", supplier_}, {"total_value", 100.0}};
        for (auto& [k, v] : changes.items()) {
            if (v.is_null()) b.erase(k);
            else b[k] = v;
        }
        return b;
    };
    struct Case {
        Json body;
        int status;
        const char* detail;  // the text, or the first refusal's message for 422
    } cases[] = {
        {body({{"total_value", 0}}), 422, "Valor total deve ser maior que zero"},
        {body({{"total_value", -5.5}}), 422, "Valor total deve ser maior que zero"},
        {body({{"total_value", nullptr}}), 422, "Field required"},
        {body({{"supplier_id", "abc"}}), 422, "Input should be a valid integer, unable to parse string as an integer"},
        {body({{"delivery_date", "amanhã"}}), 422, "Input should be a valid datetime"},
        {body({{"purchase_request_id", foreign_request}}), 404, "Requisição de compra não encontrada"},
        {body({{"purchase_request_id", 999999}}), 404, "Requisição de compra não encontrada"},
        {body({{"supplier_id", foreign_supplier}}), 404, "Fornecedor não encontrado"},
    };
    for (const auto& c : cases) {
        auto r = a("POST", "/purchase-orders", c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump() << r.body;
        auto detail = r.json()["detail"];
        // Validation failures carry a list of refusals in "detail", the other errors a plain
        // string. Only the first refusal of a list is compared.
        EXPECT_EQ(detail.is_array() ? detail[0]["msg"] : detail, c.detail) << c.body.dump();
    }
    // Must stay ahead of the order created for tenant_b_ below, which would raise the count to 1.
    EXPECT_EQ(count("purchase_orders"), 0);

    // Orders of another tenant are missing for every route.
    int64_t theirs = call("POST", std::string(kApi) + "/purchase-orders",
                          {{"purchase_request_id", foreign_request}, {"supplier_id", foreign_supplier}, {"total_value", 5}}, {bearer(token_b_)})
                         .json()["id"];
    std::string path = "/purchase-orders/" + std::to_string(theirs);
    // The bodies are valid and the quotation names the caller's own supplier, so the 404 can come
    // only from the order belonging to someone else.
    for (auto [method, p, b] : std::vector<std::tuple<std::string, std::string, Json>>{
             {"GET", path, nullptr}, {"PUT", path + "/status", {{"status", "Enviado"}}}, {"GET", path + "/quotations", nullptr},
             {"POST", path + "/quotations", quotation(supplier_, 10)}, {"GET", path + "/pdf", nullptr}}) {
        auto r = a(method, p, b);
        EXPECT_EQ(r.status, 404) << method << " " << p;
        EXPECT_EQ(r.json()["detail"], "Pedido de compra não encontrado") << method << " " << p;
    }
    // The list does not answer 404; it simply leaves the foreign order out.
    EXPECT_EQ(a("GET", "/purchase-orders").json().size(), 0u);
    // Confirms that the refused quotation was not attached to the other tenant's order.
    EXPECT_EQ(count("purchase_order_quotations"), 0);
}

TEST_F(PurchaseOrdersTest, StatusesAreTheFiveAndTheListIsNewestFirst) {
    int64_t first = order_for(request_, supplier_)["id"];
    int64_t second = order_for(make_request(tenant_a_, "RC000002"), supplier_)["id"];
    std::string path = "/purchase-orders/" + std::to_string(first) + "/status";
    // The sequence goes from "Cancelado" back to "Pendente" and on to "Entregue", so no order of
    // statuses is enforced. It ends on "Entregue" because the checks below rely on that value.
    for (const char* s : {"Enviado", "Confirmado", "Entregue", "Cancelado", "Pendente", "Entregue"}) {
        auto r = a("PUT", path, {{"status", s}});
        EXPECT_EQ(r.status, 200) << s;
        EXPECT_EQ(r.json(), (Json{{"message", "Status atualizado com sucesso"}, {"status", s}}));
    }
    // "Aprovada" is a status of requests, not of orders, and "entregue" differs only in case, so
    // the match is exact.
    for (Json bad : {Json("Aprovada"), Json("entregue")}) {
        auto r = a("PUT", path, {{"status", bad}});
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.json()["detail"], "Status inválido. Use: Pendente, Enviado, Confirmado, Entregue, Cancelado");
    }
    // A missing status is a validation error, 422, while an unknown one is answered with 400.
    EXPECT_EQ(a("PUT", path, Json::object()).status, 422);
    // The refused updates left the last accepted status in place.
    EXPECT_EQ(order_row(first)["status"], "Entregue");

    auto list = a("GET", "/purchase-orders").json();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], second);
    EXPECT_EQ(list[1]["id"], first);
    auto delivered = a("GET", "/purchase-orders?status=Entregue").json();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0]["id"], first);
    // Skipping one drops the newest order, so the older one moves to the front.
    EXPECT_EQ(a("GET", "/purchase-orders?skip=1").json()[0]["id"], first);
}

TEST_F(PurchaseOrdersTest, TheListIsBoundedByTheDayOfCreation) {
    int n = 0;
    // The order is created through the API and then given its date by a direct update. Each call
    // makes a new request, since a request can have only one order. The commit is needed for the
    // API calls, which do not share this session, to see the new date.
    auto dated = [&](const char* when, const char* status = "Pendente") {
        int64_t id = order_for(make_request(tenant_a_, "RC90000" + std::to_string(++n)), supplier_)["id"];
        auto s = session();
        s.update(models::purchase_orders, id, {{"created_at", *parse_datetime(when)}, {"status", status}});
        s.commit();
        return id;
    };
    // This is the last microsecond before March, and the April order below is the first instant
    // after it, so a bound that is off by any amount shows up.
    int64_t feb = dated("2026-02-28T23:59:59.999999");
    int64_t mar1 = dated("2026-03-01T00:00:00", "Entregue");
    int64_t mar31 = dated("2026-03-31T23:59:59");
    int64_t apr = dated("2026-04-01T00:00:00");
    using V = std::vector<int64_t>;
    // Results are expected newest first, and both bounds include their whole day: "to=2026-03-31"
    // still finds the order of 23:59:59. Skip applies after the filters, so the March list of
    // mar31 and mar1 becomes mar1 alone.
    struct Case {
        const char* query;
        V expected;
    } cases[] = {
        {"from=2026-03-01&to=2026-03-31", V{mar31, mar1}},
        {"from=2026-03-01", V{apr, mar31, mar1}},
        {"to=2026-03-01", V{mar1, feb}},
        {"from=2026-03-01&to=2026-03-31&status=Entregue", V{mar1}},
        {"from=2026-03-01&to=2026-03-31&skip=1", V{mar1}},
    };
    for (const auto& c : cases) EXPECT_EQ(a("GET", std::string("/purchase-orders?") + c.query).column(), c.expected) << c.query;
    // All four dates match this query, so the empty list is due to the tenant alone.
    EXPECT_TRUE(b("GET", "/purchase-orders?from=2026-01-01").json().empty());
}

TEST_F(PurchaseOrdersTest, QuotationsAreListedCheapestFirstAndOneIsSelected) {
    int64_t order = order_for(request_, supplier_, 1000)["id"];
    std::string base = "/purchase-orders/" + std::to_string(order);
    // Whole amounts are exact as doubles, which makes them usable as keys; select(820) finds the
    // entry stored under 820.0. An amount that was not quoted would silently give id 0.
    std::map<double, int64_t> quote, supplier_of;
    // The amounts are posted in an order that is neither ascending nor descending, so the sorted
    // list cannot come from insertion order. Each one needs its own supplier, because a supplier
    // may quote only once per order.
    for (double value : {900.0, 750.0, 820.0}) {
        int64_t s = make_supplier(tenant_a_, "Fornecedor " + std::to_string(int(value)));
        auto r = a("POST", base + "/quotations", quotation(s, value, "Fornecedor " + std::to_string(int(value))));
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json()["is_selected"], false);
        quote[value] = r.json()["id"];
        supplier_of[value] = s;
    }
    auto list = a("GET", base + "/quotations").json();
    ASSERT_EQ(list.size(), 3u);
    std::vector<std::string> keys;
    for (const auto& [k, v] : list[0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"supplier_id", "supplier_name", "contact_name", "contact_phone", "total_value", "delivery_time",
                                              "payment_terms", "attachment_path", "notes", "is_selected", "id", "created_at"}));
    EXPECT_EQ(list[0]["total_value"], 750.0);
    EXPECT_EQ(list[1]["total_value"], 820.0);
    EXPECT_EQ(list[2]["total_value"], 900.0);

    auto select = [&](double value) { return a("PUT", "/quotations/" + std::to_string(quote[value]) + "/select"); };
    auto r = select(820);
    EXPECT_EQ(r.json(), (Json{{"message", "Cotação selecionada com sucesso"}, {"quotation_id", quote[820]}}));
    // The order was created at 1000 with supplier_. Selecting a quotation overwrites both its
    // total and its supplier with those of the quotation.
    EXPECT_EQ(order_row(order)["total_value"], 820.0);
    EXPECT_EQ(order_row(order)["supplier_id"], supplier_of[820]);
    EXPECT_EQ(order_row(order)["supplier_name"], "Fornecedor 820");
    select(750);
    // The second selection has to clear the first: one row is selected in all, and it is the 750
    // one.
    EXPECT_EQ(count("purchase_order_quotations", "is_selected = ?", {true}), 1);
    EXPECT_EQ(count("purchase_order_quotations", "is_selected = ? AND id = ?", {true, quote[750]}), 1);
    EXPECT_EQ(order_row(order)["total_value"], 750.0);

    // The selected quotation backs the order's total and supplier, so it cannot be deleted; an
    // unselected one can, which takes the count from 3 to 2.
    auto refused = a("DELETE", "/quotations/" + std::to_string(quote[750]));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json()["detail"], "Não é possível excluir uma cotação selecionada");
    auto gone = a("DELETE", "/quotations/" + std::to_string(quote[900]));
    EXPECT_EQ(gone.json(), (Json{{"message", "Cotação excluída com sucesso"}, {"quotation_id", quote[900]}}));
    EXPECT_EQ(count("purchase_order_quotations"), 2);
    // Deleting a quotation that is not selected leaves the order's total and supplier alone.
    EXPECT_EQ(order_row(order)["total_value"], 750.0);
    EXPECT_EQ(order_row(order)["supplier_id"], supplier_of[750]);
    EXPECT_EQ(a("DELETE", "/quotations/" + std::to_string(quote[900])).status, 404);
}

TEST_F(PurchaseOrdersTest, QuotationRefusalsStoreNothing) {
    int64_t order = order_for(request_, supplier_)["id"];
    std::string base = "/purchase-orders/" + std::to_string(order) + "/quotations";
    // This quotation is the duplicate the first case runs into, and the one row that must remain
    // at the end.
    ASSERT_EQ(a("POST", base, quotation(supplier_, 500)).status, 200);
    int64_t foreign_supplier = make_supplier(tenant_b_, "Beta Peças", {{"cnpj", "99.999.999/0001-99"}});
    Json missing_phone = quotation(supplier_, 10);
    missing_phone.erase("contact_phone");
    // The last two cases use supplier_, which has already quoted, yet they answer 422 and not 400:
    // the body is validated before the duplicate check.
    struct Case {
        Json body;
        int status;
        const char* detail;
    } cases[] = {
        {quotation(supplier_, 480), 400, "Já existe uma cotação deste fornecedor para este pedido"},
        {quotation(foreign_supplier, 480), 404, "Fornecedor não encontrado"},
        {quotation(999999, 480), 404, "Fornecedor não encontrado"},
        {quotation(supplier_, 0), 422, "Valor total deve ser maior que zero"},
        {missing_phone, 422, "Field required"},
    };
    for (const auto& c : cases) {
        auto r = a("POST", base, c.body);
        EXPECT_EQ(r.status, c.status) << c.body.dump() << r.body;
        auto detail = r.json()["detail"];
        EXPECT_EQ(detail.is_array() ? detail[0]["msg"] : detail, c.detail);
    }
    // Only the quotation stored before the loop is left.
    EXPECT_EQ(count("purchase_order_quotations"), 1);
    // Another tenant cannot select or delete it.
    int64_t q = a("GET", base).json()[0]["id"];
    for (const char* method : {"PUT", "DELETE"}) {
        // Selecting uses the "/select" path, while deleting addresses the quotation itself.
        auto r = b(method, "/quotations/" + std::to_string(q) + (std::string(method) == "PUT" ? "/select" : ""));
        EXPECT_EQ(r.status, 404);
        EXPECT_EQ(r.json()["detail"], "Cotação não encontrada");
    }
    EXPECT_EQ(count("purchase_order_quotations", "is_selected = ?", {true}), 0);
}

TEST_F(PurchaseOrdersTest, ADatabaseThatAlreadyHasTwoOrdersOfOneRequestStillStarts) {
    {
        auto s = session();
        // The unique index has to go first, or the second insert below would fail. The session
        // ends with its block, so the rows are committed and its connection is no longer in use
        // when startup runs.
        s.exec("DROP INDEX ix_purchase_orders_purchase_request_id");
        for (const char* number : {"PC000001", "PC000002"})
            s.insert(models::purchase_orders, {{"number", number}, {"purchase_request_id", request_}, {"supplier_id", supplier_},
                                               {"total_value", 1.0}, {"created_by", "Sistema"}, {"tenant_id", tenant_a_}});
        s.commit();
    }
    ::testing::internal::CaptureStdout();
    // The duplicates make it impossible to create the unique index again. Startup has to report
    // that and go on instead of throwing.
    EXPECT_NO_THROW(startup::run_all(*database_));
    std::string out = ::testing::internal::GetCapturedStdout();
    // The warning is the only sign that the index is missing, so its text is checked in the
    // captured output.
    EXPECT_NE(out.find("⚠️ Índice único de pedidos por requisição não criado"), std::string::npos) << out;
    // Creation still refuses a third order for that request.
    auto r = a("POST", "/purchase-orders", {{"purchase_request_id", request_}, {"supplier_id", supplier_}, {"total_value", 5}});
    // No unique index protects the table at this point, so the refusal has to come from the
    // route's own check for an existing order.
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(count("purchase_orders"), 2);
}

TEST_F(PurchaseOrdersTest, SimultaneousOrdersGetDistinctNumbersAndOneOrderPerRequest) {
    // Gives 6 x 4 = 24 orders for separate requests, plus 24 attempts on one shared request.
    constexpr int kThreads = 6, kEach = 4;
    std::vector<int64_t> requests;
    for (int i = 0; i < kThreads * kEach; ++i) requests.push_back(make_request(tenant_a_, "RC9" + std::to_string(i)));
    int64_t contested = make_request(tenant_a_, "RC8");
    // Every thread appends only to its own inner vector, and the outer ones keep their size, so no
    // lock is needed.
    std::vector<std::vector<Reply>> own(kThreads), same(kThreads);
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i) {
                    // The index gives each thread its own stretch of requests: thread 2 uses 8 to
                    // 11, thread 3 uses 12 to 15. None of these calls may be refused.
                    own[t].push_back(a("POST", "/purchase-orders",
                                       {{"purchase_request_id", requests[t * kEach + i]}, {"supplier_id", supplier_}, {"total_value", 1}}));
                    same[t].push_back(
                        a("POST", "/purchase-orders", {{"purchase_request_id", contested}, {"supplier_id", supplier_}, {"total_value", 1}}));
                }
            });
        // All threads must be joined before the vector is destroyed, since destroying a running
        // std::thread ends the program. It also makes the replies complete before they are read.
        for (auto& th : threads) th.join();
    }
    std::set<std::string> numbers;
    int contested_created = 0;
    for (int t = 0; t < kThreads; ++t) {
        for (const auto& r : own[t]) {
            ASSERT_EQ(r.status, 201) << r.body;
            numbers.insert(r.json()["number"].get<std::string>());
        }
        // Whichever call comes first wins. The others must get the ordinary 400 and its message,
        // even when they lose the race at the moment of inserting.
        for (const auto& r : same[t]) {
            if (r.status == 201) {
                ++contested_created;
                numbers.insert(r.json()["number"].get<std::string>());
            } else {
                EXPECT_EQ(r.status, 400) << r.body;
                EXPECT_EQ(r.json()["detail"], "Já existe um pedido de compra para esta requisição");
            }
        }
    }
    EXPECT_EQ(contested_created, 1);
    // A set drops repeats, so 24 + 1 = 25 entries means that no number was given out twice.
    EXPECT_EQ(numbers.size(), size_t{kThreads * kEach + 1});
    EXPECT_EQ(count("purchase_orders"), kThreads * kEach + 1);
}

TEST_F(PurchaseOrdersTest, SimultaneousSelectionsLeaveExactlyOneSelected) {
    int64_t order = order_for(request_, supplier_)["id"];
    std::vector<int64_t> quotes;
    for (int i = 0; i < 6; ++i) {
        int64_t s = make_supplier(tenant_a_, "F" + std::to_string(i));
        // The totals run from 100 to 105 and the suppliers all differ, so the order's values tell
        // which quotation was applied last.
        quotes.push_back(a("POST", "/purchase-orders/" + std::to_string(order) + "/quotations", quotation(s, 100.0 + i)).json()["id"]);
    }
    {
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&, t] {
                // Each thread starts at a different quotation and wraps around: thread 4 selects
                // 4, 5, 0, 1 and 2. The 30 calls overlap on the same rows, and each must succeed.
                for (int i = 0; i < 5; ++i) EXPECT_EQ(a("PUT", "/quotations/" + std::to_string(quotes[(t + i) % 6]) + "/select").status, 200);
            });
        for (auto& th : threads) th.join();
    }
    EXPECT_EQ(count("purchase_order_quotations", "is_selected = ?", {true}), 1);
    auto s = session();
    // Which quotation ends up selected depends on timing, so the test asks the database for it
    // instead of expecting a fixed one.
    auto selected = s.query("SELECT total_value, supplier_id FROM purchase_order_quotations WHERE is_selected = ?", {true}).front();
    auto o = s.query("SELECT total_value, supplier_id FROM purchase_orders WHERE id = ?", {order}).front();
    // The order must carry the values of the quotation that is flagged, not those of a competing
    // call. The two fallbacks differ, 0 and -1, so nulls on both sides do not pass as equal.
    EXPECT_EQ(o["total_value"].double_or(0), selected["total_value"].double_or(-1));
    EXPECT_EQ(o["supplier_id"].int_or(0), selected["supplier_id"].int_or(-1));
}

}  // namespace
}  // namespace zorv::testing
