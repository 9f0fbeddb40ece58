// Seeds the benchmark fleet through the db layer, without HTTP, in seconds even at 80 000
// equipment; and reads the current readings back for the write mixes.
//
//   build/bench_seed URL STATE_DIR TENANTS EQUIPMENT [ORDERS=12]   seed
//   build/bench_seed URL STATE_DIR --refresh                       rewrite equipment.txt
//
// Per tenant: one user (password "Bench#Fleet2024"), EQUIPMENT equipment with a 250-hour plan
// each and three years of work orders (ORDERS per equipment: the preventive order of every
// milestone reached so far, oldest first and all but the last two closed, then corrective
// ones), three readings per equipment, and the rows the wide read mix lists: suppliers,
// purchase requests and orders, employees, tool loans of one employee, monthly inventory
// counts. Every milestone reached has its order and no reading stands in the pre-alert band,
// so the server's start-up reconciliation finds nothing to do.
//
// STATE_DIR receives what the wrk scripts read: tokens.txt (one bearer token per tenant),
// equipment.txt ("token id current" per equipment), users.txt ("username password"),
// wide.txt ("token path" of each route of the wide read mix per tenant), seed.json.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "app/database/database.hpp"
#include "app/database/session.hpp"
#include "app/models/admin.hpp"
#include "app/models/equipment.hpp"
#include "app/models/hr.hpp"
#include "app/models/maintenance.hpp"
#include "app/models/purchasing.hpp"
#include "app/models/tenant.hpp"
#include "app/models/tool_crib.hpp"
#include "app/models/warehouse.hpp"
#include "app/services/accounts.hpp"
#include "app/startup.hpp"

using namespace zorv;
using namespace std::chrono;

namespace {

using Row = std::vector<std::pair<std::string, db::Value>>;
// Shared by all seeded users, which lets main hash it once; users.txt repeats it in plain text for
// the login mix.
const char* const kPassword = "Bench#Fleet2024";
// The plan interval, the seeded readings and the milestone texts are computed from this, but the
// plan name "Plano 250h" and the order titles are written out, so change them together.
constexpr int kPlanHours = 250;

// Rows of one table, written 2 000 at a time.
struct Batch {
    // Held by reference: the session and the table must outlive the batch.
    db::Session& s;
    const db::Table& table;
    std::vector<Row> rows;
    // After each call fewer than 2 000 rows are waiting, because the 2 000th triggers the write.
    void add(Row r) {
        rows.push_back(std::move(r));
        if (rows.size() == 2000) flush();
    }
    void flush() {
        if (!rows.empty()) s.insert_rows(table, rows);
        rows.clear();
    }
    // Writes the remainder when the batch goes out of scope. That is why main keeps its batches in
    // blocks of their own: the rows must be in the table before a following query looks for their
    // ids.
    ~Batch() { flush(); }
};

// A NULL result becomes 0, for instance MIN(id) over no rows.
int64_t scalar(db::Session& s, const std::string& sql, const db::Params& p = {}) {
    return s.query(sql, p).scalar().int_or(0);
}

// A reading that has every milestone behind it and stays out of the pre-alert band (the
// last tenth of an interval): between 0 and 200 hours past the last milestone.
double seeded_reading(int i, int milestones) { return milestones * kPlanHours + (i * 37) % 200; }

// Keeps the tokens, the ids and their order as equipment.txt has them and replaces only the
// readings. The old file is read in full first, then the new one is written beside it and renamed
// over it, so a reader does not meet a half-written list.
int refresh(db::Database& database, const std::filesystem::path& state) {
    std::ifstream in(state / "equipment.txt");
    std::vector<std::pair<std::string, int64_t>> lines;
    std::string token, current;
    int64_t id = 0;
    while (in >> token >> id >> current) lines.emplace_back(token, id);
    std::map<int64_t, double> readings;
    // Opened without a tenant, since the file lists equipment of several tenants.
    db::Session s(database, std::nullopt, false);
    s.each("SELECT id, current_horimeter FROM equipments", {},
           [&](const db::Row& r) { readings[r.at(0).int_or(0)] = r.at(1).double_or(0); });
    std::ofstream out(state / "equipment.txt.new");
    char buf[64];
    for (const auto& [tok, eq] : lines) {
        // An id that the table no longer holds gets 0.00, because operator[] on the map creates a
        // zero entry.
        std::snprintf(buf, sizeof buf, "%.2f", readings[eq]);
        out << tok << ' ' << eq << ' ' << buf << '\n';
    }
    // Closed explicitly so the buffered lines reach the file before it takes the final name.
    out.close();
    std::filesystem::rename(state / "equipment.txt.new", state / "equipment.txt");
    return 0;
}

}  // namespace

// Seeds tenant by tenant, each with its own commit, and appends that tenant's lines to the state
// files after its rows are in. Returns 2 on missing arguments and 1 on an exception; tenants
// committed before the exception stay in the database.
int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s URL STATE_DIR TENANTS EQUIPMENT [ORDERS] | URL STATE_DIR --refresh\n", argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    const std::filesystem::path state = argv[2];
    std::filesystem::create_directories(state);
    try {
        db::Database database(url, db::PoolSettings{});
        // Answered before start-up and before the state files are opened, because opening them for
        // seeding empties them and equipment.txt is the input of the refresh.
        if (std::string(argv[3]) == "--refresh") return refresh(database, state);
        const int tenants = std::atoi(argv[3]);
        const int fleet = argc > 4 ? std::atoi(argv[4]) : 1000;
        // At least 3, so that one milestone remains after the two corrective orders. The default
        // of 12 gives 10 milestones.
        const int orders = std::max(3, argc > 5 ? std::atoi(argv[5]) : 12);
        const int milestones = orders - 2;  // preventive orders per equipment; the rest corrective
        const auto t0 = steady_clock::now();
        startup::run_all(database);

        const std::string salt = accounts::generate_salt();
        // Computed once for all users, as a password hash is slow by design; same password and
        // salt, same hash.
        const std::string hash = accounts::hash_password(kPassword, salt);
        const DateTime now = local_now();
        const DateTime start = now - hours(24 * 365 * 3);
        // Dividing by orders + 1 leaves a free step before now. With 12 orders a step is 2021
        // whole hours, so the last order opens about 2028 hours ago at the earliest and even its
        // latest completion lies in the past.
        const auto step = hours(24 * 365 * 3) / (orders + 1);

        std::ofstream tokens(state / "tokens.txt"), equipment(state / "equipment.txt"), users(state / "users.txt"),
            wide(state / "wide.txt");
        int64_t work_orders = 0, closed = 0;
        db::Session setup(database, std::nullopt, true);
        // Numbering goes on after the highest number in the table, so a second seeding does not
        // repeat one. The counter is raised before use: an empty table starts at 100000, and a
        // highest number of 104211 leads to 104212. Employee numbers work the same way from 50000.
        int64_t number = std::max<int64_t>(99999, scalar(setup, "SELECT COALESCE(MAX(CAST(number AS INTEGER)), 0) FROM work_orders"));
        int64_t matricula = std::max<int64_t>(49999, scalar(setup, "SELECT COALESCE(MAX(matricula), 0) FROM employees"));
        // Counts the tenants already there, so a further run gets new tags: with 3 present the
        // first is F103.
        const int64_t first_code = 100 + scalar(setup, "SELECT COUNT(*) FROM tenants");
        setup.commit();
        for (int t = 0; t < tenants; ++t) {
            const std::string tag = "F" + std::to_string(first_code + t);
            char code[8];
            // Three digits, wrapping at 1000: tenant F1004 gets code 004, while its tag keeps the
            // full number.
            std::snprintf(code, sizeof code, "%03d", static_cast<int>((first_code + t) % 1000));
            int64_t tenant = 0;
            {
                // The tenant row is committed first, through a session without a tenant, because
                // the session for its own rows needs the new id.
                db::Session shared(database, std::nullopt, true);
                tenant = shared.insert(models::tenants, {{"type", "PJ"}, {"code", std::string(code)}, {"name", "Frota " + tag}});
                shared.commit();
            }
            // The tenant's own rows in a unit of work of that tenant.
            db::Session s(database, tenant, true);
            const std::string username = "bench_" + tag;
            int64_t user = s.insert(models::users, {{"username", username}, {"full_name", "Operador " + tag},
                                                    {"password_salt", salt}, {"password_hash", hash},
                                                    {"tenant_id", tenant}, {"is_active", true}});
            users << username << ' ' << kPassword << '\n';

            {
                Batch eqs{s, models::equipments};
                const char* categories[] = {"Escavadeira Hidráulica", "Caminhões", "Pá Carregadeira", "Motoniveladora", "Rolo Compactador"};
                for (int i = 0; i < fleet; ++i)
                    eqs.add({{"prefix", tag + "-" + std::to_string(i)}, {"name", "Equipamento " + std::to_string(i)},
                             {"model", "M" + std::to_string(i % 40)}, {"manufacturer", "Fabricante " + std::to_string(i % 7)},
                             {"category", categories[i % 5]}, {"equipment_class", i % 2 ? "Pesados" : "Leves"},
                             {"initial_horimeter", 0.0}, {"current_horimeter", seeded_reading(i, milestones)},
                             {"monthly_quota", 180.0}, {"tenant_id", tenant}});
            }
            // The plans, orders, readings and equipment.txt name equipment as first + i, which
            // relies on the ids running without gaps in the order of insertion.
            const int64_t first = scalar(s, "SELECT MIN(id) FROM equipments WHERE tenant_id = ?", {tenant});
            {
                Batch plans{s, models::maintenance_plans};
                for (int i = 0; i < fleet; ++i)
                    plans.add({{"name", "Plano 250h"}, {"equipment_id", first + i}, {"type", "Preventiva"},
                               {"interval_type", "Horas"}, {"interval_value", int64_t{kPlanHours}},
                               {"estimated_hours", 4.0}, {"tenant_id", tenant}});
            }
            {
                Batch wos{s, models::work_orders};
                Batch logs{s, models::horimeter_logs};
                for (int i = 0; i < fleet; ++i) {
                    const double reading = seeded_reading(i, milestones);
                    // k counts milestones from 1, so order k stands for k * 250 hours. With 12
                    // orders, 1 to 8 are closed preventive ones, 9 and 10 open preventive ones,
                    // and 11 and 12 closed corrective ones.
                    for (int k = 1; k <= orders; ++k) {
                        const bool preventive = k <= milestones;
                        const bool open = preventive && k > milestones - 2;
                        // The offset stays under 600 minutes, far less than a default step, so an
                        // equipment's orders keep their time order while those of different
                        // equipment spread out. It is computed from i and k, as is the cost, so no
                        // random generator is needed.
                        const DateTime created = start + step * k + minutes((i * 13 + k * 7) % 600);
                        const std::string milestone = std::to_string(k * kPlanHours);
                        Row wo{{"number", std::to_string(++number)},
                               {"title", preventive ? "Manutenção Preventiva - Plano 250h" : "Corretiva - falha hidráulica"},
                               {"description", preventive ? "Manutenção preventiva automática gerada ao atingir " + milestone +
                                                                " horas trabalhadas. Horímetro atual: " + milestone +
                                                                "h. Plano: Plano 250h"
                                                          : "Vazamento no circuito hidráulico"},
                               {"type", preventive ? "Preventiva" : "Corretiva"},
                               {"status", open ? "Aberta" : "Fechada"},
                               {"equipment_id", first + i},
                               {"estimated_hours", 4.0},
                               {"cost", double((i * 31 + k * 17) % 5000)},
                               {"created_at", created},
                               {"tenant_id", tenant}};
                        // Open orders leave out the three columns altogether, so rows of one batch
                        // differ in their columns and insert_rows has to accept that.
                        if (!open) {
                            const DateTime begun = created + minutes(30 + (i + k) % 300);
                            wo.emplace_back("started_at", begun);
                            wo.emplace_back("completed_at", begun + minutes(60 + (i * 7 + k) % 900));
                            wo.emplace_back("actual_hours", 1.0 + (i + k) % 9);
                            ++closed;
                        }
                        wos.add(std::move(wo));
                        ++work_orders;
                    }
                    // A chain of three 5-hour steps ending at the current reading, dated three,
                    // two and one days ago. A reading of 2500 gives 2485 to 2490, 2490 to 2495 and
                    // 2495 to 2500, so the last log agrees with current_horimeter.
                    for (int r = 3; r >= 1; --r) {
                        const double value = reading - (r - 1) * 5.0, before = value - 5.0;
                        logs.add({{"equipment_id", first + i}, {"previous_value", before}, {"new_value", value},
                                  {"difference", 5.0}, {"recorded_by", "bench"}, {"recorded_at", now - hours(24 * r)}});
                    }
                }
            }

            // The other areas: a few dozen rows each, as one tenant keeps them.
            std::vector<int64_t> tools;
            // Inserted one by one because the loans below need the ids, and insert returns them.
            for (int m = 0; m < 20; ++m)
                tools.push_back(s.insert(models::materials,
                                         {{"code", tag + "-M" + std::to_string(m)}, {"name", "Ferramenta " + std::to_string(m)},
                                          {"unit", "UN"}, {"current_stock", 50.0}, {"minimum_stock", 5.0},
                                          {"maximum_stock", 100.0}, {"unit_price", 10.0 + m}, {"tenant_id", tenant}}));
            std::vector<int64_t> suppliers;
            for (int k = 0; k < 5; ++k)
                suppliers.push_back(s.insert(models::suppliers, {{"name", "Fornecedor " + std::to_string(k)}, {"tenant_id", tenant}}));
            // A request and its order share supplier, value and date. k % orders keeps the date
            // inside the seeded years when k passes the number of steps.
            for (int k = 0; k < 30; ++k) {
                const std::string n = std::to_string(k);
                int64_t request = s.insert(models::purchase_requests,
                                           {{"number", "RC" + tag + "-" + n}, {"requester", "Almoxarifado"}, {"status", "Aprovada"},
                                            {"supplier_id", suppliers[k % 5]}, {"total_value", 100.0 * (k + 1)},
                                            {"requested_date", start + step * (k % orders)}, {"tenant_id", tenant}});
                s.insert(models::purchase_orders, {{"number", "PC" + tag + "-" + n}, {"purchase_request_id", request},
                                                   {"supplier_id", suppliers[k % 5]}, {"total_value", 100.0 * (k + 1)},
                                                   {"created_by", username}, {"created_at", start + step * (k % orders)},
                                                   {"tenant_id", tenant}});
            }
            int64_t lender = 0;
            for (int k = 0; k < 50; ++k) {
                // The braces evaluate from left to right, so the badge code sees the number
                // already raised: the first employee of an empty table is 50000 with badge
                // CR50000. Keep matricula ahead of badge_code.
                int64_t id = s.insert(models::employees,
                                      {{"matricula", ++matricula}, {"name", "Colaborador " + std::to_string(k)},
                                       {"badge_code", "CR" + std::to_string(matricula)}, {"labor_type", "MOD"},
                                       {"sector", "Manutenção"}, {"role", "Mecânico"}, {"initial_salary", 3500.0},
                                       {"tenant_id", tenant}});
                // The first employee takes all the loans, and the loan route in wide.txt asks for
                // this id.
                if (k == 0) lender = id;
            }
            for (int k = 0; k < 20; ++k)
                s.insert(models::tool_loans, {{"employee_id", lender}, {"material_id", tools[k % tools.size()]},
                                              {"loan_date", now - hours(k)}, {"status", "Aberto"}, {"tenant_id", tenant}});
            // Correct and differing items add up to 20: k = 0, 1, 2 give 18, 17 and 16 correct,
            // thus 90, 85 and 80 percent, and then the cycle repeats. The counts lie 30 days
            // apart, going back from now.
            for (int k = 0; k < 12; ++k)
                s.insert(models::inventory_history,
                         {{"inventory_number", "INV-" + tag + "-" + std::to_string(k)}, {"process_date", now - hours(24 * 30 * k)},
                          {"processed_by", username}, {"total_items", int64_t{20}}, {"items_counted", int64_t{20}},
                          {"items_correct", int64_t{18 - k % 3}}, {"items_with_difference", int64_t{2 + k % 3}},
                          {"accuracy_percentage", 100.0 * (18 - k % 3) / 20}, {"tenant_id", tenant}});

            s.commit();
            const std::string token = accounts::create_session_token(user, s, 24 * 30).token;
            tokens << token << '\n';
            for (int i = 0; i < fleet; ++i) {
                char buf[32];
                // The same formula as the inserted reading, so nothing is read back; two decimals,
                // as the refresh writes them.
                std::snprintf(buf, sizeof buf, "%.2f", seeded_reading(i, milestones));
                equipment << token << ' ' << first + i << ' ' << buf << '\n';
            }
            for (const std::string& path :
                 {std::string("/api/warehouse/purchase-orders"), std::string("/api/hr/employees"),
                  "/api/tool-crib/loans/employee/" + std::to_string(lender),
                  std::string("/api/warehouse/api/inventory/accuracy-history"), std::string("/api/reports/kpis/mttr")})
                wide << token << ' ' << path << '\n';
        }
        // Includes the start-up work, since t0 is taken before it.
        const double took = duration<double>(steady_clock::now() - t0).count();
        // Widened to 64 bits before the multiplication, so the product does not overflow int. The
        // stream is a temporary and closes the file at the end of the statement.
        std::ofstream(state / "seed.json") << "{\"tenants\": " << tenants << ", \"equipment\": " << int64_t(tenants) * fleet
                                            << ", \"work_orders\": " << work_orders << ", \"closed\": " << closed
                                            << ", \"seconds\": " << took << "}\n";
        std::printf("seeded tenants=%d equipment=%lld work_orders=%lld closed=%lld seconds=%.1f\n", tenants,
                    static_cast<long long>(int64_t(tenants) * fleet), static_cast<long long>(work_orders),
                    static_cast<long long>(closed), took);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_seed: %s\n", e.what());
        return 1;
    }
    return 0;
}
