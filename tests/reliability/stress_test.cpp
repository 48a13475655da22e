// Many threads at once against the real module: creators make objects through the registry
// (CoCreateInstance) and call them early-bound and late-bound (a domain error among them), then
// release them; lockers take the class factory, lock and unlock the server and release the
// factory; pollers ask DllCanUnloadNow. Bounded in time and in count. Afterwards the module's lock
// count is back to 0: DllCanUnloadNow says S_OK.
#include "reliability_support.h"
#include <variant_values.h>

#include <IArithmetic.h>
#include <NumbrelIds.h>

#include <gtest/gtest.h>
#include <numbrel_registry.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using namespace reliability;

namespace {

using test_support::IntegerVariant;
using test_support::Text;
using test_support::TextVariant;

// Nine threads in all. Each creator runs at most 1500 rounds, and every thread also stops at the
// 20-second limit.
constexpr int kCreators = 6;
constexpr int kLockers = 2;
constexpr int kPollers = 1;
constexpr int kRoundsPerThread = 1500;
constexpr auto kTimeLimit = std::chrono::seconds(20);

// Shared by every thread. Each counter is atomic, so plain increments from many threads are not
// lost.
struct Counters {
    std::atomic<long> objects{0};
    std::atomic<long> earlyCalls{0};
    std::atomic<long> lateCalls{0};
    std::atomic<long> factoryRounds{0};
    std::atomic<long> unloadQueries{0};
    std::atomic<long> failures{0};
};

bool TimeLeft(std::chrono::steady_clock::time_point end)
{
    return std::chrono::steady_clock::now() < end;
}

// Only counts and prints; the caller goes on. The code is printed as eight hex digits, and some
// callers pass S_OK or S_FALSE only as a marker.
void Fail(Counters& counters, const char* what, HRESULT code)
{
    ++counters.failures;
    std::fprintf(stderr, "%s: 0x%08X\n", what, unsigned(code));
}

// One object's life: created through the registry, called both ways, released.
void CreatorRound(int thread, int round, Counters& counters)
{
    IArithmetic* arithmetic = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_Arithmetic, nullptr, CLSCTX_INPROC_SERVER, IID_IArithmetic,
                                  reinterpret_cast<void**>(&arithmetic));
    if (FAILED(hr))
        return Fail(counters, "CoCreateInstance", hr);
    ++counters.objects;

    VARIANT left = TextVariant(u"1.10");
    // A different integer for every thread and round, e.g. thread 2, round 35 gives 2035.
    VARIANT right = IntegerVariant(thread * 1000 + round);
    BSTR sum = nullptr;
    hr = arithmetic->Add(left, right, &sum);
    const std::u16string expected = [&] {
        // Adding 1.10 to an integer n gives n + 1 with ".1" and no trailing zero, e.g. 2035 gives
        // "2036.1".
        std::string digits = std::to_string(thread * 1000 + round + 1) + ".1";
        return std::u16string(digits.begin(), digits.end());
    }();
    if (hr != S_OK || Text(sum) != expected)
        Fail(counters, "early-bound Add", hr);
    SysFreeString(sum);
    // Counted even when the call failed, so this counts attempts.
    ++counters.earlyCalls;

    IDispatch* dispatch = nullptr;
    hr = arithmetic->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
    if (SUCCEEDED(hr)) {
        // Odd rounds call Mul and even rounds call Sqrt.
        LPOLESTR name = const_cast<LPOLESTR>(round % 2 ? u"Mul" : u"Sqrt");
        DISPID member = 0;
        hr = dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0x409, &member);
        if (hr == S_OK) {
            // Arguments in reverse order: Mul(1.10, 3) = 3.3; Sqrt(-4) is a domain error.
            VARIANT arguments[2] = {IntegerVariant(round % 2 ? 3 : -4), left};
            // Sqrt passes a count of 1, so only arguments[0] (-4) is read and left is not.
            DISPPARAMS parameters = {arguments, nullptr, UINT(round % 2 ? 2 : 1), 0};
            VARIANT result;
            VariantInit(&result);
            EXCEPINFO exception{};
            hr = dispatch->Invoke(member, IID_NULL, 0x409, DISPATCH_METHOD, &parameters, &result, &exception, nullptr);
            if (round % 2) {
                if (hr != S_OK || result.vt != VT_BSTR || Text(result.bstrVal) != u"3.3")
                    Fail(counters, "late-bound Mul", hr);
            } else if (hr != DISP_E_EXCEPTION) {
                Fail(counters, "late-bound Sqrt of a negative number", hr);
            }
            // Deferred fill-in is run before the EXCEPINFO strings are freed, so strings it fills
            // in are released too.
            if (exception.pfnDeferredFillIn != nullptr)
                exception.pfnDeferredFillIn(&exception);
            SysFreeString(exception.bstrSource);
            SysFreeString(exception.bstrDescription);
            SysFreeString(exception.bstrHelpFile);
            VariantClear(&result);
            ++counters.lateCalls;
        } else {
            Fail(counters, "GetIDsOfNames", hr);
        }
        // Clears this thread's error object so an error from this round is not carried into the
        // next.
        SetErrorInfo(0, nullptr);
        dispatch->Release();
    } else {
        Fail(counters, "QueryInterface for IDispatch", hr);
    }
    // left's string is freed only here; the copies passed to Add and placed in arguments are plain
    // struct copies of the same pointer and are not cleared.
    VariantClear(&left);
    // A count above zero after this test's last Release means some other reference still holds the
    // object.
    if (arithmetic->Release() != 0)
        Fail(counters, "the object outlived its last reference", S_FALSE);
}

void LockerRound(Counters& counters)
{
    IClassFactory* factory = nullptr;
    // Goes to the module's export directly, without CoCreateInstance, so these threads need no COM
    // initialisation.
    HRESULT hr = Module().getClassObject(CLSID_Arithmetic, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return Fail(counters, "DllGetClassObject", hr);
    // Any factory handed out must keep the module from unloading; the same must hold while the
    // server is locked.
    if (Module().canUnloadNow() != S_FALSE)
        Fail(counters, "DllCanUnloadNow while a factory is held", S_OK);
    hr = factory->LockServer(TRUE);
    if (hr != S_OK)
        Fail(counters, "LockServer(TRUE)", hr);
    if (Module().canUnloadNow() != S_FALSE)
        Fail(counters, "DllCanUnloadNow while the server is locked", S_OK);
    hr = factory->LockServer(FALSE);
    if (hr != S_OK)
        Fail(counters, "LockServer(FALSE)", hr);
    factory->Release();
    ++counters.factoryRounds;
}

TEST(Stress, ThreadsCreatingCallingAndLockingTheModule)
{
    ASSERT_NE(Module().getClassObject, nullptr) << "cannot load " << NUMBREL_MODULE_PATH;
    ASSERT_FALSE(OpenFreshStore("stress").empty());
    ASSERT_EQ(Module().registerServer(), S_OK);
    // The lock count must start at zero, so the final check measures only what the threads left
    // behind.
    ASSERT_EQ(Module().canUnloadNow(), S_OK);

    Counters counters;
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + kTimeLimit;
    // Lockers and pollers run until every creator has finished or time is up, whichever comes
    // first.
    std::atomic<int> creatorsRunning{kCreators};
    std::vector<std::thread> threads;
    for (int t = 0; t < kCreators; ++t) {
        threads.emplace_back([t, end, &counters, &creatorsRunning] {
            // Each creator joins the multithreaded apartment before its first CoCreateInstance.
            if (CoInitializeEx(nullptr, COINIT_MULTITHREADED) != S_OK)
                Fail(counters, "CoInitializeEx", E_FAIL);
            for (int round = 0; round < kRoundsPerThread && TimeLeft(end); ++round)
                CreatorRound(t, round, counters);
            CoUninitialize();
            --creatorsRunning;
        });
    }
    for (int t = 0; t < kLockers; ++t) {
        threads.emplace_back([end, &counters, &creatorsRunning] {
            while (creatorsRunning > 0 && TimeLeft(end))
                LockerRound(counters);
        });
    }
    for (int t = 0; t < kPollers; ++t) {
        threads.emplace_back([end, &counters, &creatorsRunning] {
            while (creatorsRunning > 0 && TimeLeft(end)) {
                const HRESULT hr = Module().canUnloadNow();
                if (hr != S_OK && hr != S_FALSE)
                    Fail(counters, "DllCanUnloadNow", hr);
                ++counters.unloadQueries;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_EQ(counters.failures.load(), 0);
    // Checked only after every thread has joined, when every object and factory should have been
    // released.
    EXPECT_EQ(Module().canUnloadNow(), S_OK) << "the module's lock count is not back to 0";
    EXPECT_GT(counters.objects.load(), 0);
    std::printf("%d threads (%d creating, %d locking, %d polling) in %.1f s: %ld objects, %ld early-bound and "
                "%ld late-bound calls, %ld factory rounds, %ld unload queries\n",
                kCreators + kLockers + kPollers, kCreators, kLockers, kPollers, seconds, counters.objects.load(),
                counters.earlyCalls.load(), counters.lateCalls.load(), counters.factoryRounds.load(),
                counters.unloadQueries.load());
    // Removes the registration made at the start, so the store does not keep it.
    EXPECT_EQ(Module().unregisterServer(), S_OK);
}

}  // namespace
