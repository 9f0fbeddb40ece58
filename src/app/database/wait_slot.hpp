#pragma once
// Where one caller of a group write (GroupInsert, SerialWrites) waits for the thread that
// writes its batch. A batch commits within tens of microseconds, far less than a sleeping
// thread takes to be woken and scheduled again on a busy machine, so the caller watches its
// slot for a short while before it sleeps; the writer wakes only callers that went to sleep.
// Each caller has a slot of its own, so waking the callers of a batch never makes them queue
// for one shared lock. The writer holds a reference to the slot while it sets it, so the
// caller may leave as soon as it sees the new state.
//
// Waking a sleeping thread is a system call that costs the waker tens of microseconds on a
// busy machine; a writer that woke each sleeper of its batch in turn kept the write lock's
// next batch waiting that long per caller. `finish_batch` wakes only the first sleeper, which
// wakes the others on its own thread (`wake_the_rest`) while the writer goes on.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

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
    // Sets the state unless the caller went to sleep, which is left to `set`; true when set.
    bool set_unless_asleep(int to) {
        std::lock_guard g(m_);
        if (sleeping_) return false;
        state_.store(to, std::memory_order_release);
        return true;
    }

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

// Marks every caller of a committed batch Done (`P` has a `slot` and a `wake_after` list);
// `own` is the writer's own entry, if it is in the batch.
template <class P>
void finish_batch(const std::vector<std::shared_ptr<P>>& batch, const P* own) {
    std::vector<std::shared_ptr<P>> asleep;
    for (auto& p : batch) {
        if (p.get() == own) p->slot.set_own(WaitSlot::Done);
        else if (!p->slot.set_unless_asleep(WaitSlot::Done)) asleep.push_back(p);
    }
    if (asleep.empty()) return;
    // The first sleeper reads its list only after it is woken, and the others are still
    // Waiting, so none of them can leave before being set.
    auto first = asleep.front();
    first->wake_after.assign(asleep.begin() + 1, asleep.end());
    first->slot.set(WaitSlot::Done);
}

// What a woken first sleeper of a batch does before it goes on.
template <class P>
void wake_the_rest(P& p) {
    for (auto& q : p.wake_after) q->slot.set(WaitSlot::Done);
    p.wake_after.clear();
}

}  // namespace zorv::db
