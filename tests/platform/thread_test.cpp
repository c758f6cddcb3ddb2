/*
 * Checks what platform::spawn_thread gives its callers: a body that runs on a stack at least as
 * large as asked, a handle that joins when dropped, an error in place of a thread when the stack
 * is too small, and a name the kernel can report. The bodies write into locals of the test
 * captured by reference, so the thread must be joined before those locals are read or go out of
 * scope.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>

#include <pthread.h>

#include "platform/thread.h"

namespace vantrel::test {
namespace {

TEST(SpawnThread, RunsTheBodyOnAStackOfTheAskedSize)
{
    constexpr std::size_t STACK = 2 * 1024 * 1024;
    std::atomic<std::size_t> stack_size { 0 };
    auto thread = platform::spawn_thread(STACK, [&] {
        pthread_attr_t attributes;
        ASSERT_EQ(::pthread_getattr_np(::pthread_self(), &attributes), 0);
        std::size_t size = 0;
        ::pthread_attr_getstacksize(&attributes, &size);
        ::pthread_attr_destroy(&attributes);
        stack_size = size;
    });
    ASSERT_TRUE(thread);
    EXPECT_TRUE(thread->joinable());
    thread->join();
    EXPECT_FALSE(thread->joinable());
    EXPECT_GE(stack_size.load(), STACK); // glibc may hand out a larger cached stack
}

TEST(SpawnThread, DroppedThreadIsJoinedAndARefusedOneNeverRuns)
{
    std::atomic<bool> ran { false };
    {
        auto thread = platform::spawn_thread(64 * 1024, [&] { ran = true; });
        ASSERT_TRUE(thread);
    }
    // The handle went out of scope at the brace above, and its join makes the flag certain to be
    // set here.
    EXPECT_TRUE(ran.load());

    std::atomic<bool> refused_ran { false };
    auto refused = platform::spawn_thread(1, [&] { refused_ran = true; }); // below the least stack
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused_ran.load());
}

TEST(SpawnThread, NamedThreadCarriesItsNameCutToWhatTheKernelKeeps)
{
    for (const std::string name : { "short", "a name longer than fifteen bytes" }) {
        std::string seen;
        auto thread = platform::spawn_thread(name, platform::DEFAULT_STACK, [&] {
            char buffer[64] = {};
            ::pthread_getname_np(::pthread_self(), buffer, sizeof buffer);
            seen = buffer;
        });
        ASSERT_TRUE(thread);
        thread->join();
        // Linux keeps 15 bytes and a terminating null, so the long name reads back as "a name
        // longer t" while "short" is unchanged.
        EXPECT_EQ(seen, name.substr(0, 15));
    }
}

} // namespace
} // namespace vantrel::test
