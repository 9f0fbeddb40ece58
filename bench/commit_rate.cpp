// Raw single-row commit rate of one database, as the benchmark suite's yardstick for the write
// mixes: one connection, one INSERT and COMMIT at a time, through the same db layer (pragmas,
// prepared statements, SQLite writer queue) as the server. Prints "commits_per_second=N".
//   bench_commit DATABASE_URL [SECONDS=3]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app/database/session.hpp"

int main(int argc, char** argv) {
    using namespace zorv;
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_commit DATABASE_URL [SECONDS]\n");
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    try {
        db::Database database(argv[1], db::PoolSettings{});
        auto once = [&](const char* sql) {
            db::Session s(database, std::nullopt, true);
            s.exec(sql);
            s.commit();
        };
        once("DROP TABLE IF EXISTS bench_commit");
        once("CREATE TABLE bench_commit (id BIGINT NOT NULL, v BIGINT NOT NULL)");
        const auto start = std::chrono::steady_clock::now();
        const auto until = start + std::chrono::duration<double>(seconds);
        long long n = 0;
        while (std::chrono::steady_clock::now() < until) {
            db::Session s(database, std::nullopt, true);
            s.exec("INSERT INTO bench_commit (id, v) VALUES (?, ?)", {db::Value(static_cast<int64_t>(n)), db::Value(int64_t{1})});
            s.commit();
            ++n;
        }
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        once("DROP TABLE bench_commit");
        std::printf("commits_per_second=%.0f commits=%lld seconds=%.2f\n", static_cast<double>(n) / took, n, took);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_commit: %s\n", e.what());
        return 1;
    }
    return 0;
}
