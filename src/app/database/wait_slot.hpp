#pragma once
// Where one caller of a group write (GroupInsert, SerialWrites) waits for the thread that
// writes its batch. A batch commits within tens of microseconds, far less than a sleeping
// thread takes to be woken and scheduled again on a busy machine, so the caller watches its
// slot for a short while before it sleeps; the writer wakes only callers that went to sleep.
// Each caller has a slot of its own, so waking the callers of a batch never makes them queue
// for one shared lock. The writer holds a reference to the slot while it sets it, so the
// caller may leave as soon as it sees the new state.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zorv::db {

class WaitSlot {
public:
    enum : int { Waiting, Done, Leads };

    // Sets the slot's state and wakes its caller if it sleeps.
    void set(int to) {
        std::lock_guard g(m_);
        state_.store(to, std::memory_order_release);
        if (sleeping_) cv_.notify_one();
    }
    // Only for the caller's own slot, which nobody waits on.
    void set_own(int to) { state_.store(to, std::memory_order_release); }

    // Waits until the state is no longer Waiting and answers it.
    int wait() {
        const auto until = std::chrono::steady_clock::now() + kWatch;
        for (unsigned i = 0;; ++i) {
            int s = state_.load(std::memory_order_acquire);
            if (s != Waiting) return s;
            if ((i & 63) == 63 && std::chrono::steady_clock::now() > until) break;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        std::unique_lock g(m_);
        sleeping_ = true;
        cv_.wait(g, [&] { return state_.load(std::memory_order_acquire) != Waiting; });
        return state_.load(std::memory_order_acquire);
    }

private:
    static constexpr std::chrono::microseconds kWatch{50};
    std::atomic<int> state_{Waiting};
    std::mutex m_;
    bool sleeping_ = false;  // under m_
    std::condition_variable cv_;
};

}  // namespace zorv::db
