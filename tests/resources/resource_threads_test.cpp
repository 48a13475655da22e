// Data files and module resources used from several threads at once: each thread opens, reads and
// closes its own data files while the others do the same, and all of them read the resources of
// one loaded module, whose index is built by whichever thread asks first.
#include "test_files.h"

#include <atomic>
#include <thread>

namespace {

TEST(ResourceThreads, DataFilesAndModuleResourcesFromManyThreads)
{
    const Bytes script = ReadFileBytes(NUMBREL_TEST_RGS);
    HMODULE module = LoadLibraryA(NUMBREL_TEST_MODULE);
    ASSERT_NE(module, nullptr) << GetLastError();

    std::atomic<int> mismatches{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            for (int round = 0; round < 40; ++round) {
                const char* path = (t + round) % 2 == 0 ? NUMBREL_TEST_DLL_32 : NUMBREL_TEST_DLL_64;
                DataFile file(path);
                if (file.Get() == nullptr || ResourceBytes(file.Get(), MAKEINTRESOURCEA(101), "REGISTRY") != script)
                    ++mismatches;
                if (ResourceBytes(module, MAKEINTRESOURCEA(101), "REGISTRY") != script)
                    ++mismatches;
            }
        });
    }
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
