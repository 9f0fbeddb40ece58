// The hash limit of logins: the median time of one password hash (PBKDF2, as a login
// computes it) on one thread, and the logins per second all cores could hash.
//
//   build/bench_hash [COUNT=20]   prints "hash_ms=M cores=N logins_per_second_limit=L"
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "app/services/accounts.hpp"

int main(int argc, char** argv) {
    using namespace std::chrono;
    const int count = std::max(3, argc > 1 ? std::atoi(argv[1]) : 20);
    const std::string salt = zorv::accounts::generate_salt();
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        auto t0 = steady_clock::now();
        volatile size_t n = zorv::accounts::hash_password("Bench#Hash2024", salt).size();
        (void)n;
        ms.push_back(duration<double, std::milli>(steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("hash_ms=%.2f cores=%u logins_per_second_limit=%.0f\n", median, cores, cores * 1000.0 / median);
    return 0;
}
