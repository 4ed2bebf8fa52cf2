/*
 * Tests TCriticalSection and its scope guard. The section can be entered again by the thread that
 * holds it and needs one Leave per Enter. The guard releases it even when an exception leaves the
 * scope, and the section makes concurrent increments add up exactly.
 */
#include "platform/rtl/CriticalSection.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using namespace lark::rtl;

namespace {

// The probe runs on another thread because TryEnter on the owning thread would succeed through
// re-entry. True means some other thread still holds the section.
bool LockedElsewhere(TCriticalSection& section)
{
    bool entered = false;
    std::thread other([&] {
        entered = section.TryEnter();
        if (entered)
            section.Leave();
    });
    other.join();
    return !entered;
}

TEST(CriticalSection, ReentrantAndReleasedOnEveryPath)
{
    TCriticalSection section;
    section.Enter();
    EXPECT_TRUE(section.TryEnter()); // the owner may enter again
    section.Leave();
    EXPECT_TRUE(LockedElsewhere(section));
    // The section was entered twice, so it is free only after this second Leave.
    section.Leave();
    EXPECT_FALSE(LockedElsewhere(section));

    try {
        // The two nested guards unwind in reverse order when the exception is thrown, so the
        // section is fully released afterwards.
        TCriticalSectionGuard outer(section);
        TCriticalSectionGuard inner(section);
        EXPECT_TRUE(LockedElsewhere(section));
        throw std::runtime_error("fail");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(LockedElsewhere(section));
}

TEST(CriticalSection, SerializesThreads)
{
    TCriticalSection section;
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                TCriticalSectionGuard guard(section);
                ++counter;
            }
        });
    for (auto& thread : threads)
        thread.join();
    // Four threads each add 10000, so 40000 proves no increment was lost.
    EXPECT_EQ(counter, 40000);
}

} // namespace
