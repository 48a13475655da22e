/*
 * Checks the platform's thread primitives. The last-error value set on one thread is not seen on
 * another. A critical section may be re-entered by its owner and serializes counting across eight
 * threads. Interlocked increment and decrement return the new value, exchange and compare-exchange
 * return the old one, and all of them stay exact under contention.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>
#include <vector>

namespace {

TEST(LastError, IsKeptPerThread)
{
    SetLastError(ERROR_KEY_DELETED);
    // Starts at 1, so reading ERROR_SUCCESS (0) shows the new thread began with its own last-error
    // value and not the one set above.
    DWORD seenOnOtherThread = 1;
    std::thread other([&] {
        seenOnOtherThread = GetLastError();
        SetLastError(ERROR_ACCESS_DENIED);
    });
    other.join();
    EXPECT_EQ(seenOnOtherThread, DWORD(ERROR_SUCCESS));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_KEY_DELETED));
}

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EnterCriticalSection(&section);  // the owner may enter again
    LeaveCriticalSection(&section);
    LeaveCriticalSection(&section);

    // Eight threads each add 10000 under the lock, so the expected total is 80000; any lost update
    // would leave the count lower.
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                EnterCriticalSection(&section);
                ++counter;
                LeaveCriticalSection(&section);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 80000);
    DeleteCriticalSection(&section);
}

TEST(Interlocked, ReturnsTheNewValueAndIsAtomic)
{
    LONG value = 0;
    EXPECT_EQ(InterlockedIncrement(&value), 1);
    EXPECT_EQ(InterlockedDecrement(&value), 0);
    EXPECT_EQ(InterlockedDecrement(&value), -1);
    EXPECT_EQ(InterlockedExchange(&value, 7), -1);
    // The comparand 6 does not match the stored 7, so nothing is written and the old value 7 comes
    // back.
    EXPECT_EQ(InterlockedCompareExchange(&value, 9, 6), 7);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(InterlockedCompareExchange(&value, 9, 7), 7);
    EXPECT_EQ(value, 9);

    LONG shared = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                // Each round nets +1, so 8 threads × 10000 rounds end at 80000; the decrement in
                // between gives interleaved updates more chances to collide.
                InterlockedIncrement(&shared);
                InterlockedDecrement(&shared);
                InterlockedIncrement(&shared);
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(shared, 80000);
}

}  // namespace
