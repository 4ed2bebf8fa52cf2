#pragma once
// TCriticalSection: a re-entrant lock (the owning thread may enter again; each
// Enter needs its Leave). TCriticalSectionGuard enters on construction and
// leaves on destruction, so every path out of a scope releases the lock.

#include <mutex>

namespace lark::rtl {

class TCriticalSection {
public:
    void Enter() { mutex_.lock(); }
    void Leave() { mutex_.unlock(); }
    bool TryEnter() { return mutex_.try_lock(); }

private:
    std::recursive_mutex mutex_;
};

class TCriticalSectionGuard {
public:
    explicit TCriticalSectionGuard(TCriticalSection& section) : section_(section) { section_.Enter(); }
    ~TCriticalSectionGuard() { section_.Leave(); }
    TCriticalSectionGuard(const TCriticalSectionGuard&) = delete;
    TCriticalSectionGuard& operator=(const TCriticalSectionGuard&) = delete;

private:
    TCriticalSection& section_;
};

} // namespace lark::rtl
