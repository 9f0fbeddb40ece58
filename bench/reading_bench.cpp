// The write limit: the statements of hour-meter readings run back to back in process, without
// HTTP, as the reading route runs them (the equipment read, the reading row and the equipment
// update in one write unit, the preventive engine's reads and, when a milestone is reached,
// its work order and material request, then the request-audit row in a commit of its own).
// Each thread owns its share of the seeded equipment and adds STEP hours per reading, as the
// write mix does.
//
//   build/bench_reading URL [SECONDS=5] [THREADS=1] [STEP=5]   (on a seeded database)
//
// One thread is one connection at a time (on SQLite, the one writer connection). On
// PostgreSQL, THREADS is the number of connections the pool holds. Prints
// "readings_per_second=N readings=N seconds=S threads=T".
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/database/database.hpp"
#include "app/database/group_insert.hpp"
#include "app/database/session.hpp"
#include "app/models/admin.hpp"
#include "app/services/equipment.hpp"
#include "app/services/horimeter.hpp"
#include "app/services/preventive_engine.hpp"

using namespace zorv;
using namespace std::chrono;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s URL [SECONDS] [THREADS] [STEP]\n", argv[0]);
        return 2;
    }
    const std::string url = argv[1];
    const double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
    const int threads = std::max(1, argc > 3 ? std::atoi(argv[3]) : 1);
    const double step = argc > 4 ? std::atof(argv[4]) : 5.0;
    try {
        db::Database database(url, db::PoolSettings{});
        struct Equipment {
            int64_t id;
            int64_t tenant;
            double value;
        };
        std::vector<std::vector<Equipment>> owned(static_cast<size_t>(threads));
        {
            // The current readings, so every reading goes up whatever ran before.
            db::Session s(database, std::nullopt, false);
            size_t i = 0;
            s.each("SELECT id, tenant_id, current_horimeter FROM equipments WHERE tenant_id IS NOT NULL ORDER BY id", {},
                   [&](const db::Row& r) {
                       owned[i++ % owned.size()].push_back({r.at(0).int_or(0), r.at(1).int_or(0), r.at(2).double_or(0)});
                   });
            if (i == 0) throw std::runtime_error("no equipment: seed the database first (bench_seed)");
        }
        db::GroupInsert audit(database, models::audit_logs);
        std::atomic<long long> done{0};
        std::atomic<long long> failed{0};
        const auto start = steady_clock::now();
        const auto until = start + duration<double>(seconds);
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                auto& mine = owned[static_cast<size_t>(t)];
                for (size_t k = 0; steady_clock::now() < until && !mine.empty(); k = (k + 1) % mine.size()) {
                    Equipment& e = mine[k];
                    e.value += step;
                    try {
                        {
                            // The route's unit of work, released before the audit row as in the
                            // request pipeline (one connection at a time per thread).
                            TenantId tenant(e.tenant);
                            db::Session c(database, e.tenant, false);
                            c.read_only([&] { equipment::require(c, tenant, e.id); });
                            horimeter::enter_reading(c, tenant, e.id,
                                                     {e.value, std::string("bench"), std::nullopt, local_now(), true});
                            check_and_create_preventive_maintenance(c, e.id);
                        }
                        audit.insert({{"user_id", db::Value()},
                                      {"action", "http_request"},
                                      {"entity", "request"},
                                      {"entity_id", db::Value()},
                                      {"changes", "{\"path\":\"/api/maintenance/equipment/" + std::to_string(e.id) +
                                                      "/horimeter\",\"method\":\"POST\",\"tenant_id\":" + std::to_string(e.tenant) +
                                                      ",\"client\":\"127.0.0.1\"}"},
                                      {"created_at", utc_now()}});
                        done.fetch_add(1, std::memory_order_relaxed);
                    } catch (const std::exception& ex) {
                        if (failed.fetch_add(1) == 0) std::fprintf(stderr, "bench_reading: %s\n", ex.what());
                    }
                }
            });
        }
        for (auto& th : pool) th.join();
        const double took = duration<double>(steady_clock::now() - start).count();
        std::printf("readings_per_second=%.0f readings=%lld seconds=%.2f threads=%d failed=%lld\n", double(done) / took,
                    static_cast<long long>(done), took, threads, static_cast<long long>(failed));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_reading: %s\n", e.what());
        return 1;
    }
    return 0;
}
