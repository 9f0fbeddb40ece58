// The unit of work over a real database: what one transaction writes is seen by the next on
// any connection, a failed one leaves nothing and no broken connection behind, concurrent
// writers all land, and SQLite's write-ahead log is copied back into the file in the
// background (writers never checkpoint themselves).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/database/connection.hpp"
#include "app/database/serial_writes.hpp"
#include "fixture.hpp"

namespace zorv::testing {
namespace {

class DatabaseTest : public ApiTest {
protected:
    void SetUp() override {
        ApiTest::SetUp();
        db::Session s = session();
        s.exec("CREATE TABLE probe (id BIGINT NOT NULL UNIQUE, note TEXT)");
        s.commit();
    }
    int64_t probes() {
        db::Session r(*database_, std::nullopt, false);
        return r.query("SELECT COUNT(*) FROM probe").scalar().int_or(-1);
    }
};

TEST_F(DatabaseTest, FailedWriteLeavesNothingAndTheNextWriteWorks) {
    {
        db::Session s = session();
        s.exec("INSERT INTO probe (id, note) VALUES (?, ?)", {int64_t{1}, "first"});
        s.commit();
    }
    {
        db::Session s = session();
        s.exec("INSERT INTO probe (id, note) VALUES (?, ?)", {int64_t{2}, "lost"});
        EXPECT_THROW(s.exec("INSERT INTO probe (id, note) VALUES (?, ?)", {int64_t{1}, "clash"}), db::DatabaseError);
        s.rollback();
    }
    {
        db::Session s = session();
        s.exec("INSERT INTO probe (id, note) VALUES (?, ?)", {int64_t{3}, "third"});
    }  // never committed: rolled back when the unit ends
    {
        db::Session s = session();
        s.exec("UPDATE probe SET note = ? WHERE id = ?", {"changed", int64_t{1}});
        s.commit();
    }
    db::Session r(*database_, std::nullopt, false);
    auto rows = r.query("SELECT id, note FROM probe ORDER BY id");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.first()->at(1).text_or(), "changed");
}

TEST_F(DatabaseTest, ConcurrentWritersAllLandAndReadersSeeThem) {
    constexpr int kThreads = 8, kEach = 40;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                try {
                    db::Session s(*database_, std::nullopt, true);
                    int64_t id = t * 1000 + i;
                    s.exec("INSERT INTO probe (id, note) VALUES (?, ?)", {id, "x"});
                    s.commit();
                    db::Session r(*database_, std::nullopt, false);
                    if (r.query("SELECT COUNT(*) FROM probe WHERE id = ?", {id}).scalar().int_or(0) != 1) ++failures;
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(probes(), kThreads * kEach);
}

TEST_F(DatabaseTest, SerialWriteUnitsFailAlone) {
    // Many callers at once, so units share batches; every third unit fails after writing.
    constexpr int kThreads = 8, kEach = 30;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const int64_t id = t * 1000 + i;
                const bool fails = i % 3 == 0;
                try {
                    db::Session mine(*database_, std::nullopt, true);
                    database_->serial_writes().run(mine, [&](db::Session& s) {
                        s.exec("INSERT INTO probe (id, note) VALUES (?, ?)", {id, "x"});
                        s.commit();  // waits for the batch
                        if (fails) throw std::runtime_error("unit " + std::to_string(id));
                    });
                    if (fails) ++wrong;
                } catch (const std::runtime_error& e) {
                    if (!fails || e.what() != "unit " + std::to_string(id)) ++wrong;
                }
                // A caller sees its own committed write as soon as it returns.
                db::Session r(*database_, std::nullopt, false);
                if (r.query("SELECT COUNT(*) FROM probe WHERE id = ?", {id}).scalar().int_or(-1) != (fails ? 0 : 1)) ++wrong;
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(probes(), kThreads * (kEach - kEach / 3));
}

TEST_F(DatabaseTest, WriteAheadLogIsCopiedBackInTheBackground) {
    if (using_postgres()) GTEST_SKIP() << "SQLite's write-ahead log";
    namespace fs = std::filesystem;
    const std::string file = database_->sqlite_path();
    const auto before = fs::file_size(file);
    const std::string note(4000, 'n');
    for (int i = 0; i < 400; ++i) {  // about 1.6 MB, one commit at a time
        db::Session s = session();
        s.exec("INSERT INTO probe (id, note) VALUES (?, ?)", {int64_t{i}, note});
        s.commit();
    }
    // The commits went to the log; the database file grows only when a checkpoint copies them.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fs::file_size(file) < before + 1'000'000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(fs::file_size(file), before + 1'000'000);
    EXPECT_EQ(probes(), 400);
}

TEST_F(DatabaseTest, WriteAheadLogIsEmptiedOnceWritesStop) {
    if (using_postgres()) GTEST_SKIP() << "SQLite's write-ahead log";
    namespace fs = std::filesystem;
    const std::string wal = database_->sqlite_path() + "-wal";
    const std::string note(4000, 'w');
    // A burst from many writers at once, with a reader holding a snapshot through it, so the
    // log cannot start over while it grows.
    {
        db::Session reader(*database_, std::nullopt, false);
        reader.query("SELECT COUNT(*) FROM probe");
        std::vector<std::thread> writers;
        for (int w = 0; w < 4; ++w)
            writers.emplace_back([&, w] {
                for (int i = 0; i < 150; ++i) {
                    db::Session s = session();
                    s.exec("INSERT INTO probe (id, note) VALUES (?, ?)", {int64_t{w * 1000 + i}, note});
                    s.commit();
                }
            });
        for (auto& t : writers) t.join();
        reader.rollback();
    }
    EXPECT_GE(fs::file_size(wal), 2'000'000u);
    // Idle now: the checkpointer empties the log (waited for, not timed).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fs::file_size(wal) > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(fs::file_size(wal), 0u);
    EXPECT_EQ(probes(), 600);
}

}  // namespace
}  // namespace zorv::testing
