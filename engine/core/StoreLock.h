#pragma once
// TqelStoreLock: the re-entrant lock of a record store.
//
// Field reads and writes, posts and index upkeep all enter the store's lock,
// most of them from inside another section of the same thread. Re-entry by
// the holding thread therefore costs a comparison and a counter here, no
// atomic read-modify-write; only the outermost entry and exit touch the mutex.
// Meets the standard Lockable requirements (std::lock_guard works with it).

#include <atomic>
#include <mutex>

namespace lark::engine {

class TqelStoreLock {
public:
    void lock()
    {
        const void* self = ThreadTag();
        // Only this thread ever stores its own id, so seeing it means holding.
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return;
        }
        mutex_.lock();
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
    }

    bool try_lock()
    {
        const void* self = ThreadTag();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return true;
        }
        if (!mutex_.try_lock())
            return false;
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
        return true;
    }

    // Whether the calling thread holds the lock.
    bool HeldByCaller() const { return owner_.load(std::memory_order_relaxed) == ThreadTag(); }

    // REQUIRES: the calling thread holds the lock.
    void unlock()
    {
        if (--depth_ != 0)
            return;
        owner_.store(nullptr, std::memory_order_relaxed);
        mutex_.unlock();
    }

private:
    // An address that names the calling thread while it runs: one read of the
    // thread pointer, where asking for the thread's id is a library call.
    static const void* ThreadTag()
    {
        static thread_local const char tag = 0;
        return &tag;
    }

    std::mutex mutex_;
    std::atomic<const void*> owner_{nullptr};
    int depth_ = 0; // entries of the holding thread; changed only by it
};

} // namespace lark::engine
