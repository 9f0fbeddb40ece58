// Indicator routes on a large tenant: seeds one tenant with N work orders over E equipment
// and three years (plus weekly hours, time logs, fuellings and stock exits in proportion),
// then asks every indicator route R times through the application in process and prints
// p50 and p90 per route.
//
//   build/bench_indicators URL [WORK_ORDERS=100000] [EQUIPMENT=2000] [REPEATS=15]
//   URL: sqlite:///tmp/x.db or postgresql://user@host:port/db (an empty database)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "app/application.hpp"
#include "app/database/database.hpp"
#include "app/database/session.hpp"
#include "app/models/admin.hpp"
#include "app/models/equipment.hpp"
#include "app/models/maintenance.hpp"
#include "app/models/tenant.hpp"
#include "app/models/warehouse.hpp"
#include "app/services/accounts.hpp"
#include "app/startup.hpp"

using namespace zorv;
using namespace std::chrono;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s URL [WORK_ORDERS] [EQUIPMENT] [REPEATS]\n", argv[0]);
        return 2;
    }
    std::string url = argv[1];
    const int orders = argc > 2 ? std::atoi(argv[2]) : 100000;
    const int fleet = argc > 3 ? std::atoi(argv[3]) : 2000;
    const int repeats = argc > 4 ? std::atoi(argv[4]) : 15;
    auto dir = std::filesystem::temp_directory_path() / "zorv_bench_indicators";
    std::filesystem::create_directories(dir);
    setenv("ADMIN_INITIAL_PASSWORD", "Bench!2345", 1);
    Settings settings;
    settings.resource_dir = ZORV_SOURCE_DIR;
    settings.data_dir = dir.string();
    settings.database_url = url;
    auto database = std::make_shared<db::Database>(url, settings.pool);
    Application app(settings, database);
    startup::run_all(*database);

    std::string token;
    {
        db::Session s(*database, std::nullopt, true);
        int64_t tenant = s.insert(models::tenants, {{"type", "PJ"}, {"code", "901"}, {"name", "Frota Grande"}});
        std::string salt = accounts::generate_salt();
        int64_t user = s.insert(models::users, {{"username", "bench"}, {"full_name", "Bench"}, {"password_salt", salt},
                                                {"password_hash", accounts::hash_password("Bench!2345", salt)},
                                                {"tenant_id", tenant}, {"is_active", true}});
        const char* categories[] = {"Escavadeira Hidráulica", "Caminhões", "Pá Carregadeira", "Motoniveladora", "Rolo Compactador"};
        std::vector<std::vector<std::pair<std::string, db::Value>>> rows;
        for (int i = 0; i < fleet; ++i)
            rows.push_back({{"prefix", "EQ-" + std::to_string(i)}, {"name", "Equipamento " + std::to_string(i)},
                            {"category", categories[i % 5]}, {"equipment_class", i % 2 ? "Pesados" : "Leves"},
                            {"model", "M" + std::to_string(i % 40)}, {"monthly_quota", 180.0}, {"tenant_id", tenant}});
        s.insert_rows(models::equipments, rows);
        auto first = s.query("SELECT MIN(id) FROM equipments WHERE tenant_id = ?", {tenant}).front().at(0).int_or(0);
        int64_t material = s.insert(models::materials, {{"code", "DSL"}, {"name", "Diesel"}, {"unit", "L"}, {"current_stock", 1e6},
                                                        {"minimum_stock", 0.0}, {"maximum_stock", 1e7}, {"tenant_id", tenant}});
        std::mt19937 rnd(7);
        DateTime start = local_now() - hours(24 * 365 * 3);
        const long long span = 365LL * 3 * 24 * 3600;
        const char* statuses[] = {"Fechada", "Fechada", "Fechada", "Aberta", "Em andamento"};
        rows.clear();
        for (int i = 0; i < orders; ++i) {
            DateTime created = start + seconds(rnd() % span);
            DateTime begun = created + minutes(rnd() % 600);
            std::string status = statuses[rnd() % 5];
            bool closed = status == "Fechada";
            rows.push_back({{"number", std::to_string(100000 + i)}, {"title", "OS"}, {"type", rnd() % 3 ? "Corretiva" : "Preventiva"},
                            {"status", status}, {"equipment_id", first + int64_t(rnd() % fleet)}, {"cost", double(rnd() % 5000)},
                            {"created_at", created}, {"started_at", begun},
                            {"completed_at", closed ? db::Value(begun + minutes(30 + rnd() % 2000)) : db::Value()},
                            {"tenant_id", tenant}});
            if (rows.size() == 2000) { s.insert_rows(models::work_orders, rows); rows.clear(); }
        }
        if (!rows.empty()) s.insert_rows(models::work_orders, rows);
        auto wo_first = s.query("SELECT MIN(id) FROM work_orders WHERE tenant_id = ?", {tenant}).front().at(0).int_or(0);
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
                {"start_time", d}, {"end_time", d}, {"hours_worked", 1.0 + rnd() % 8}, {"date", d}};
        });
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
        token = accounts::create_session_token(user, s).token;
        s.commit();
    }

    const char* routes[] = {"/api/reports/kpis/mttr", "/api/reports/kpis/mtbf", "/api/reports/kpis/mttr-grouped",
                            "/api/reports/kpis/mtbf-grouped?group_by=category", "/api/reports/availability",
                            "/api/reports/availability/details", "/api/reports/utilization?year=2025&month=3",
                            "/api/reports/exceeded-quota?year=2025&month=3", "/api/reports/maintenance-costs",
                            "/api/reports/maintenance-costs?group_by=equipment",
                            "/api/reports/maintenance-costs/breakdown?equipment=EQ-7", "/api/reports/technician-productivity",
                            "/api/reports/backlog", "/api/reports/fuel-consumption?group_by=category",
                            "/api/reports/abc-analysis", "/api/reports/warehouse/stock-coverage"};
    std::printf("%d work orders, %d equipment (%s)\n| route | p50 ms | p90 ms |\n|---|---|---|\n", orders, fleet,
                url.rfind("sqlite", 0) == 0 ? "SQLite" : "PostgreSQL");
    for (const char* route : routes) {
        std::vector<double> ms;
        for (int i = 0; i < repeats; ++i) {
            http::Request req = http::Request::make("GET", route);
            req.client = "127.0.0.1";
            req.headers.add("Authorization", "Bearer " + token);
            auto t0 = steady_clock::now();
            auto r = app.handle(std::move(req));
            ms.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
            if (r.status != 200) { std::fprintf(stderr, "%s: %d %s\n", route, r.status, r.body.c_str()); return 1; }
        }
        std::sort(ms.begin(), ms.end());
        std::printf("| %s | %.1f | %.1f |\n", route, ms[ms.size() / 2], ms[ms.size() * 9 / 10]);
    }
    return 0;
}
