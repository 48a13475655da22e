// Type libraries shared between threads: the first lookups build the views and load the imported
// library under the library's lock; later calls read them without one. Run under ThreadSanitizer.
#include "typelib_call_target.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace typelib_test;

namespace {

const IID kISample = {0x6B1D2A10, 0x3C4E, 0x4F50, {0x8A, 0x61, 0x7B, 0x8C, 0x9D, 0xA0, 0xB1, 0xC2}};

TEST(TypeLibThreads, FirstLookupsRaceAndAgree)
{
    // Each round loads and releases the library again, so the race over its first lookups is
    // repeated 20 times.
    for (int round = 0; round < 20; ++round) {
        ITypeLib* lib = nullptr;
        ASSERT_EQ(Load(SamplePath("sample.tlb"), &lib), S_OK);
        // Each thread writes only its own element, and the elements are read after the joins.
        std::vector<ITypeInfo*> seen(4, nullptr);
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                ITypeInfo* info = nullptr;
                if (lib->GetTypeInfoOfGuid(kISample, &info) != S_OK) {
                    ++failures;
                    return;
                }
                FUNCDESC* f = nullptr;
                // Index 0 is inherited from the imported library, loaded by whichever thread is first.
                if (info->GetFuncDesc(0, &f) != S_OK || f->memid != 0x60000000)
                    ++failures;
                if (f != nullptr)
                    info->ReleaseFuncDesc(f);
                // Keeps the reference from GetTypeInfoOfGuid; it is released after the check
                // below.
                seen[t] = info;
            });
        }
        for (std::thread& t : threads)
            t.join();
        EXPECT_EQ(failures.load(), 0);
        for (ITypeInfo* info : seen) {
            // Every thread must receive the same ITypeInfo pointer, even when several of them
            // built it at the same moment.
            EXPECT_EQ(info, seen[0]);
            if (info != nullptr)
                info->Release();
        }
        lib->Release();
    }
}

TEST(TypeLibThreads, ConcurrentInvokesThroughOneTypeInfo)
{
    ITypeLib* lib = nullptr;
    ASSERT_EQ(Load(SamplePath("typelib_invoke.tlb"), &lib), S_OK);
    ITypeInfo* info = nullptr;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(kICallTarget, &info), S_OK);
    std::vector<std::thread> threads;
    // One counter per thread, so no two threads write the same element.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Each thread has its own target, so the only object the threads share is the type
            // info.
            CallTarget own;
            for (int i = 0; i < 200; ++i) {
                // DISPPARAMS lists arguments last first, so args[0] is the last parameter and
                // args[1] the first; Repeat gives "zz" for "z" and 2.
                VARIANT args[2];
                args[0].vt = VT_I2;
                args[0].iVal = 2;
                args[1].vt = VT_BSTR;
                args[1].bstrVal = Text("z");
                DISPPARAMS params{args, nullptr, 2, 0};
                VARIANT result;
                if (info->Invoke(static_cast<ICallTarget*>(&own), 1, DISPATCH_METHOD, &params, &result, nullptr,
                                 nullptr) != S_OK ||
                    Narrow(result.bstrVal) != "zz")
                    ++failures[t];
                // The caller owns both the result and the BSTR argument after Invoke, so both are
                // freed on every pass.
                VariantClear(&result);
                VariantClear(&args[1]);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
    info->Release();
    lib->Release();
}

}  // namespace
