// Indicator routes on a large tenant: seeds one tenant with N work orders over E equipment
// and three years (plus weekly hours, time logs, fuellings and stock exits in proportion),
// then asks every indicator route R times through the application in process and prints
// p50 and p90 per route.
//
//   build/bench_indicators URL [WORK_ORDERS=100000] [EQUIPMENT=2000] [REPEATS=15]
//   URL: sqlite:////tmp/x.db or postgresql://user@host:port/db, an empty database (seeded
//   here) or one seeded by an earlier run (asked as it is). BENCH_ONLY=text times only the
//   routes containing that text.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

#include "app/application.hpp"
#include "app/database/database.hpp"
#include "app/database/session.hpp"
#include "app/models/admin.hpp"
#include "app/models/equipment.hpp"
#include "app/models/maintenance.hpp"
#include "app/models/tenant.hpp"
#include "app/models/purchasing.hpp"
#include "app/models/warehouse.hpp"
#include "app/services/accounts.hpp"
#include "app/startup.hpp"

using namespace zorv;
using namespace std::chrono;

// Gets a bearer token for the user bench, seeding first when that user is missing, then times the
// routes one after another on this thread. Returns 2 on missing arguments, 1 as soon as a route
// answers with anything but 200, and 0 otherwise.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s URL [WORK_ORDERS] [EQUIPMENT] [REPEATS]\n", argv[0]);
        return 2;
    }
    std::string url = argv[1];
    // WORK_ORDERS scales most of the load: time logs and fuellings are half of it, stock movements
    // equal it. On a database already seeded, this and EQUIPMENT only reach the printed heading,
    // so pass the values of the seeding run to keep the heading true.
    const int orders = argc > 2 ? std::atoi(argv[2]) : 100000;
    const int fleet = argc > 3 ? std::atoi(argv[3]) : 2000;
    const int repeats = argc > 4 ? std::atoi(argv[4]) : 15;
    auto dir = std::filesystem::temp_directory_path() / "zorv_bench_indicators";
    std::filesystem::create_directories(dir);
    // Set before the application is built and start-up runs, so both see it; the final 1 replaces
    // a value already in the environment.
    setenv("ADMIN_INITIAL_PASSWORD", "Bench!2345", 1);
    Settings settings;
    settings.resource_dir = ZORV_SOURCE_DIR;
    settings.data_dir = dir.string();
    settings.database_url = url;
    auto database = std::make_shared<db::Database>(url, settings.pool);
    Application app(settings, database);
    // Has to come before the first query: an empty database is accepted, and the users table must
    // exist when the next block reads it.
    startup::run_all(*database);

    std::string token;
    {
        // A database seeded by an earlier run is asked again as it is.
        db::Session s(*database, std::nullopt, true);
        // The user bench marks a seeded database: it is inserted in the same session as the rest
        // of the load, which commits at its end. If it is missing, token stays empty and the
        // seeding block runs.
        auto seeded = s.query("SELECT id FROM users WHERE username = 'bench'");
        if (!seeded.empty()) {
            token = accounts::create_session_token(seeded.front().at(0).int_or(0), s).token;
            // The requests do not use this session, so what the token call wrote through s has to
            // be committed before the first of them.
            s.commit();
        }
    }
    if (token.empty()) {
        db::Session s(*database, std::nullopt, true);
        int64_t tenant = s.insert(models::tenants, {{"type", "PJ"}, {"code", "901"}, {"name", "Frota Grande"}});
        std::string salt = accounts::generate_salt();
        int64_t user = s.insert(models::users, {{"username", "bench"}, {"full_name", "Bench"}, {"password_salt", salt},
                                                {"password_hash", accounts::hash_password("Bench!2345", salt)},
                                                {"tenant_id", tenant}, {"is_active", true}});
        // Assigned by i % 5 while the class alternates by i % 2, so the categories mix both
        // classes. The cost breakdown route asks for EQ-7, which needs a fleet of at least eight.
        const char* categories[] = {"Escavadeira Hidráulica", "Caminhões", "Pá Carregadeira", "Motoniveladora", "Rolo Compactador"};
        std::vector<std::vector<std::pair<std::string, db::Value>>> rows;
        for (int i = 0; i < fleet; ++i)
            rows.push_back({{"prefix", "EQ-" + std::to_string(i)}, {"name", "Equipamento " + std::to_string(i)},
                            {"category", categories[i % 5]}, {"equipment_class", i % 2 ? "Pesados" : "Leves"},
                            {"model", "M" + std::to_string(i % 40)}, {"monthly_quota", 180.0}, {"tenant_id", tenant}});
        s.insert_rows(models::equipments, rows);
        // Later rows name equipment as first + an offset below fleet, so the ids must run without
        // gaps from here: with first = 1 and 2000 equipment, 1 to 2000. The tenant is new, so its
        // lowest id belongs to EQ-0.
        auto first = s.query("SELECT MIN(id) FROM equipments WHERE tenant_id = ?", {tenant}).front().at(0).int_or(0);
        int64_t material = s.insert(models::materials, {{"code", "DSL"}, {"name", "Diesel"}, {"unit", "L"}, {"current_stock", 1e6},
                                                        {"minimum_stock", 0.0}, {"maximum_stock", 1e7}, {"tenant_id", tenant}});
        // The fixed seed gives the same draws on each run; only the dates move with the clock. All
        // the generators below share this one sequence, so adding or removing a draw changes the
        // values of the rows made after it.
        std::mt19937 rnd(7);
        DateTime start = local_now() - hours(24 * 365 * 3);
        const long long span = 365LL * 3 * 24 * 3600;
        // Repeating a status weights the draw: three entries of five make about 60% of the orders
        // closed, with about 20% for each of the other two.
        const char* statuses[] = {"Fechada", "Fechada", "Fechada", "Aberta", "Em andamento"};
        rows.clear();
        for (int i = 0; i < orders; ++i) {
            DateTime created = start + seconds(rnd() % span);
            DateTime begun = created + minutes(rnd() % 600);
            std::string status = statuses[rnd() % 5];
            bool closed = status == "Fechada";
            // Only closed orders get a completion time, 30 to 2029 minutes after their start; the
            // others hold null. Numbers count up from 100000, and the stock movements below build
            // their references from the same range.
            rows.push_back({{"number", std::to_string(100000 + i)}, {"title", "OS"}, {"type", rnd() % 3 ? "Corretiva" : "Preventiva"},
                            {"status", status}, {"equipment_id", first + int64_t(rnd() % fleet)}, {"cost", double(rnd() % 5000)},
                            {"created_at", created}, {"started_at", begun},
                            {"completed_at", closed ? db::Value(begun + minutes(30 + rnd() % 2000)) : db::Value()},
                            {"tenant_id", tenant}});
            // Keeps at most 2 000 rows in memory. With 100000 orders the fiftieth write empties
            // the list exactly, which is why the write after the loop first checks for leftovers.
            if (rows.size() == 2000) { s.insert_rows(models::work_orders, rows); rows.clear(); }
        }
        if (!rows.empty()) s.insert_rows(models::work_orders, rows);
        auto wo_first = s.query("SELECT MIN(id) FROM work_orders WHERE tenant_id = ?", {tenant}).front().at(0).int_or(0);
        // Does for the remaining tables what the loop above does for work orders: make(i) returns
        // row i, full groups of 2 000 are written on the way and the remainder at the end. It
        // writes through s, so its rows join the same commit.
        auto batch = [&](const db::Table& t, int n, auto make) {
            std::vector<std::vector<std::pair<std::string, db::Value>>> b;
            for (int i = 0; i < n; ++i) {
                b.push_back(make(i));
                if (b.size() == 2000) { s.insert_rows(t, b); b.clear(); }
            }
            if (!b.empty()) s.insert_rows(t, b);
        };
        batch(models::time_logs, orders / 2, [&](int i) {
            DateTime d = start + seconds(rnd() % span);
            return std::vector<std::pair<std::string, db::Value>>{
                {"work_order_id", wo_first + int64_t(rnd() % orders)}, {"technician", "Técnico " + std::to_string(i % 60)},
                {"start_time", d}, {"end_time", d}, {"hours_worked", 1.0 + rnd() % 8}, {"date", d},
                {"tenant_id", tenant}};
        });
        // One row per equipment for each of 52 steps, i / fleet being the step. The year
        // alternates while the week advances: step 0 is 2024-W01, step 1 is 2025-W02, step 9 is
        // 2025-W10. Odd weeks thus fall in 2024 and even ones in 2025, and the route that asks for
        // 2025-W10 finds a row for the whole fleet.
        batch(models::weekly_hours, fleet * 52, [&](int i) {
            int year = 2024 + (i / fleet) % 2;
            char week[16];
            std::snprintf(week, sizeof week, "%d-W%02d", year, 1 + (i / fleet) % 52);
            return std::vector<std::pair<std::string, db::Value>>{
                {"equipment_id", first + int64_t(i % fleet)}, {"week", std::string(week)}, {"total_hours", double(rnd() % 60)}};
        });
        batch(models::fuelings, orders / 2, [&](int) {
            return std::vector<std::pair<std::string, db::Value>>{
                {"equipment_id", first + int64_t(rnd() % fleet)}, {"material_id", material}, {"date", start + seconds(rnd() % span)},
                {"quantity", double(50 + rnd() % 300)}, {"horimeter", 0.0}, {"total_cost", double(rnd() % 2000)}, {"tenant_id", tenant}};
        });
        // The warehouse: materials in eight categories, one stock movement per work order
        // (exits charged to equipment, some naming a work order), a purchase request per 20
        // work orders with two items each, orders for half of them, and three inventories.
        const char* material_categories[] = {"Filtros", "Lubrificantes", "Pneus", "Peças de motor",
                                              "Elétrica", "Hidráulica", "Rodantes", ""};
        // 100000 work orders give 2000 materials; small runs still get 100.
        const int material_count = std::max(100, orders / 50);
        batch(models::materials, material_count, [&](int i) {
            return std::vector<std::pair<std::string, db::Value>>{
                {"code", "M" + std::to_string(10000 + i)}, {"name", "Material " + std::to_string(i)}, {"unit", "un"},
                {"category", std::string(material_categories[i % 8])}, {"current_stock", double(rnd() % 400)},
                {"minimum_stock", 5.0}, {"maximum_stock", 500.0}, {"average_cost", double(1 + rnd() % 900)},
                {"is_active", i % 17 != 0}, {"tenant_id", tenant}};
        });
        // The diesel row was inserted earlier for the same tenant, so without the code filter
        // MIN(id) would return it and shift the whole material range.
        auto mat_first = s.query("SELECT MIN(id) FROM materials WHERE tenant_id = ? AND code <> 'DSL'", {tenant}).front().at(0).int_or(0);
        // Even rows are exits. Those divisible by four store a negative quantity and the other
        // exits a positive one, so both signs occur: row 0 holds -q, row 2 holds q. The cost stays
        // positive either way. Two rows in three name a work order, and only exits name equipment.
        batch(models::stock_movements, orders, [&](int i) {
            bool exit = i % 2 == 0;
            double q = double(1 + rnd() % 20);
            return std::vector<std::pair<std::string, db::Value>>{
                {"material_id", mat_first + int64_t(rnd() % material_count)}, {"type", exit ? "Saída" : "Entrada"},
                {"quantity", exit && i % 4 == 0 ? -q : q}, {"unit_cost", 10.0}, {"total_cost", q * 10.0},
                {"previous_stock", 0.0}, {"new_stock", 0.0},
                {"reference_document", i % 3 ? db::Value("Requisição OS-" + std::to_string(100000 + rnd() % orders)) : db::Value()},
                {"date", start + seconds(rnd() % span)},
                {"equipment_id", exit ? db::Value(first + int64_t(rnd() % fleet)) : db::Value()}, {"tenant_id", tenant}};
        });
        batch(models::suppliers, 50, [&](int i) {
            return std::vector<std::pair<std::string, db::Value>>{
                {"name", "Fornecedor " + std::to_string(i)}, {"rating", double(1 + i % 5)}, {"tenant_id", tenant}};
        });
        auto sup_first = s.query("SELECT MIN(id) FROM suppliers WHERE tenant_id = ?", {tenant}).front().at(0).int_or(0);
        // With 100000 work orders: 5000 requests, 10000 items and 2500 purchase orders.
        const int request_count = orders / 20;
        const char* request_statuses[] = {"Pendente", "Aprovada", "Comprada", "Rejeitada"};
        batch(models::purchase_requests, request_count, [&](int i) {
            DateTime asked = start + seconds(rnd() % span);
            std::string st = request_statuses[rnd() % 4];
            bool approved = st == "Aprovada" || st == "Comprada";
            return std::vector<std::pair<std::string, db::Value>>{
                {"number", "RC" + std::to_string(100000 + i)}, {"requester", "Almoxarife"}, {"status", st},
                {"supplier_id", db::Value(sup_first + int64_t(rnd() % 50))}, {"total_value", double(rnd() % 10000)},
                {"requested_date", asked}, {"approved_date", approved ? db::Value(asked + hours(rnd() % 240)) : db::Value()},
                {"tenant_id", tenant}};
        });
        auto req_first = s.query("SELECT MIN(id) FROM purchase_requests WHERE tenant_id = ?", {tenant}).front().at(0).int_or(0);
        // i / 2 gives items 0 and 1 to the first request, 2 and 3 to the second, and so on.
        batch(models::purchase_request_items, request_count * 2, [&](int i) {
            return std::vector<std::pair<std::string, db::Value>>{
                {"purchase_request_id", req_first + int64_t(i / 2)}, {"material_id", mat_first + int64_t(rnd() % material_count)},
                {"quantity", 2.0}, {"tenant_id", tenant}};
        });
        // i * 2 picks every other request, so no request gets two orders and the highest offset
        // stays below request_count.
        batch(models::purchase_orders, request_count / 2, [&](int i) {
            return std::vector<std::pair<std::string, db::Value>>{
                {"number", "PC" + std::to_string(100000 + i)}, {"purchase_request_id", req_first + int64_t(i * 2)},
                {"supplier_id", sup_first + int64_t(i % 50)}, {"status", i % 3 ? "Entregue" : "Pendente"},
                {"total_value", 100.0}, {"created_by", "Compras"}, {"tenant_id", tenant}};
        });
        // The counts lie 300, 600 and 900 days after start, inside the three-year window. Each
        // header is inserted singly because its items need its id; the items then walk the
        // materials once, about a quarter of them with a difference of 1.
        for (int k = 0; k < 3; ++k) {
            int64_t inv = s.insert(models::inventory_history,
                                   {{"inventory_number", "INV-BENCH-" + std::to_string(k)}, {"process_date", start + hours(24 * 300 * (k + 1))},
                                    {"total_items", int64_t(material_count)}, {"items_counted", int64_t(material_count)},
                                    {"items_correct", int64_t(0)}, {"items_with_difference", int64_t(0)},
                                    {"accuracy_percentage", 0.0}, {"tenant_id", tenant}});
            batch(models::inventory_history_items, material_count, [&](int i) {
                return std::vector<std::pair<std::string, db::Value>>{
                    {"inventory_id", inv}, {"material_id", mat_first + int64_t(i)}, {"system_stock", 10.0},
                    {"physical_count", 10.0}, {"difference", double(rnd() % 4 == 0 ? 1 : 0)}, {"tenant_id", tenant}};
            });
        }
        token = accounts::create_session_token(user, s).token;
        // Commits the whole load together with the token, before the application is asked for the
        // first route.
        s.commit();
        // PostgreSQL's autovacuum gathers the statistics of tables this size within a minute of
        // the load: the figures are of that state, not of the planner's guesses before it.
        if (s.is_postgres()) database->acquire()->exec_script("ANALYZE");
    }

    // Every indicator route, asked through the whole request pipeline (tenant, audit,
    // routing, JSON) as a client would, only without the socket.
    const char* routes[] = {"/api/reports/kpis/mttr",
                            "/api/reports/kpis/mtbf",
                            "/api/reports/kpis/mtbf?equipment_id=0",
                            "/api/reports/kpis/mttr-grouped",
                            "/api/reports/kpis/mttr-grouped?group_by=category",
                            "/api/reports/kpis/mtbf-grouped",
                            "/api/reports/kpis/mtbf-grouped?group_by=category",
                            "/api/reports/availability",
                            "/api/reports/availability?start_date=2024-01-01&end_date=2025-12-31T23:59:59",
                            "/api/reports/availability/details",
                            "/api/reports/utilization",
                            "/api/reports/utilization?year=2025",
                            "/api/reports/utilization?year=2025&month=3",
                            "/api/reports/utilization?week=2025-W10",
                            "/api/reports/exceeded-quota?year=2025&month=3",
                            "/api/reports/maintenance-costs",
                            "/api/reports/maintenance-costs?group_by=equipment",
                            "/api/reports/maintenance-costs/breakdown?equipment=EQ-7",
                            "/api/reports/technician-productivity",
                            "/api/reports/backlog",
                            "/api/reports/fuel-consumption",
                            "/api/reports/fuel-consumption?group_by=category",
                            "/api/reports/abc-analysis",
                            "/api/reports/stock-turnover",
                            "/api/reports/supplier-performance",
                            "/api/reports/warehouse/stock-turnover-grouped",
                            "/api/reports/warehouse/stock-coverage",
                            "/api/reports/warehouse/stockout-rate",
                            "/api/reports/warehouse/inventory-accuracy-grouped",
                            "/api/reports/warehouse/request-service-time",
                            "/api/reports/warehouse/storage-cost",
                            "/api/reports/maintenance",
                            "/api/reports/warehouse"};
    // The heading and the lines per route form one Markdown table. The counts are the arguments,
    // not a count of the database, and a URL that does not start with sqlite is labelled
    // PostgreSQL.
    std::printf("%d work orders, %d equipment (%s)\n| route | p50 ms | p90 ms |\n|---|---|---|\n", orders, fleet,
                url.rfind("sqlite", 0) == 0 ? "SQLite" : "PostgreSQL");
    const char* only = std::getenv("BENCH_ONLY");  // a part of the routes to time, for a closer look
    for (const char* route : routes) {
        if (only && !std::strstr(route, only)) continue;
        std::vector<double> ms;
        // There is no warm-up round, so the first, possibly slower, request counts as a sample
        // too. REPEATS must be at least 1 for the percentiles to have a value to read.
        for (int i = 0; i < repeats; ++i) {
            http::Request req = http::Request::make("GET", route);
            req.client = "127.0.0.1";
            req.headers.add("Authorization", "Bearer " + token);
            // The clock starts once the request is built and stops before the status check, so the
            // figure covers handle alone. The request is made anew each time because handle takes
            // it by move.
            auto t0 = steady_clock::now();
            auto r = app.handle(std::move(req));
            ms.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
            // One failed answer ends the run, since the time of an error page says nothing about
            // the indicator's queries.
            if (r.status != 200) { std::fprintf(stderr, "%s: %d %s\n", route, r.status, r.body.c_str()); return 1; }
        }
        std::sort(ms.begin(), ms.end());
        // The index is rounded down: of 15 sorted samples p50 is ms[7], the eighth, and p90 is
        // ms[13], the fourteenth. With one sample both are ms[0].
        std::printf("| %s | %.1f | %.1f |\n", route, ms[ms.size() / 2], ms[ms.size() * 9 / 10]);
    }
    return 0;
}
