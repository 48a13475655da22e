// Throughput of the host's batch engine (`numbrel batch`): a 1,000,000-line file of mixed calls,
// output to /dev/null, run through one Numbrel.Arithmetic object late-bound by name and early
// through the vtable, and early-bound with --jobs 1, 2, 4 and 8 (an object per thread). The module
// is registered into a registry file of the benchmark's own.
#include "batch_stream.h"

#include <temporary_folder.h>

#include <numbrel_owners.h>
#include <numbrel_registry.h>
#include <windows.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr long kLineCount = 1000000;

// A registry of its own with the module registered, an apartment, and the input file.
class BatchEnvironment {
public:
    BatchEnvironment()
    {
        if (folder_.Path().empty())
            std::abort();
        PlatformOpenRegistry((folder_.Path() / "registry.db").c_str());
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        module_ = LoadLibraryA(NUMBREL_MODULE_PATH);
        using Entry = HRESULT(STDAPICALLTYPE*)();
        const auto registerServer =
            module_ != nullptr
                ? reinterpret_cast<Entry>(reinterpret_cast<void*>(GetProcAddress(module_, "DllRegisterServer")))
                : nullptr;
        if (registerServer == nullptr || FAILED(registerServer())) {
            std::fprintf(stderr, "cannot register %s\n", NUMBREL_MODULE_PATH);
            std::abort();
        }
        WriteInput();
    }
    ~BatchEnvironment()
    {
        FreeLibrary(module_);
        CoUninitialize();
        PlatformCloseRegistry();
    }

    std::string InputPath() const { return (folder_.Path() / "calls.txt").string(); }

private:
    // Mixed members and operands: texts with and without decimals, negative numbers, typed
    // operands, a comparison and a constant, as a script's data would bring them.
    void WriteInput()
    {
        static const char* const kMembers[] = {"Add", "Sub", "Mul", "Div", "Add", "Cmp", "Max", "Round"};
        std::ofstream file(InputPath(), std::ios::binary);
        std::string line;
        for (long i = 0; i < kLineCount; ++i) {
            const char* member = kMembers[i % 8];
            const long a = (i * 7919) % 100000;
            const long b = (i * 104729) % 1000 + 1;
            line = member;
            line += ' ';
            line += std::to_string(a / 100) + "." + std::to_string(a % 100);
            line += ' ';
            if (i % 8 == 7)
                line += "i2:2";
            else if (i % 3 == 0)
                line += "-" + std::to_string(b);
            else
                line += std::to_string(b) + ".5";
            line += '\n';
            file << line;
        }
    }

    const test_support::TemporaryFolder folder_{"numbrel-batch"};
    HMODULE module_ = nullptr;
};

BatchEnvironment& Environment()
{
    static BatchEnvironment environment;
    return environment;
}

void RunBatch(benchmark::State& state, numbrel::Binding binding, unsigned jobs)
{
    BatchEnvironment& environment = Environment();
    numbrel::ArithmeticClient client;
    numbrel::CallFailure failure;
    if (FAILED(client.Create(binding, failure))) {
        state.SkipWithError(failure.description.c_str());
        return;
    }
    numbrel::BatchRunner runner(client);
    const numbrel::BatchObjectMaker makeObject = [binding](numbrel::ArithmeticClient& other,
                                                           numbrel::CallFailure& otherFailure) {
        return other.Create(binding, otherFailure);
    };
    const int output = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    numbrel::BatchOutcome outcome;
    for (auto _ : state) {
        const int input = ::open(environment.InputPath().c_str(), O_RDONLY | O_CLOEXEC);
        outcome = numbrel::RunBatchStream(input, output, runner, jobs, makeObject);
        ::close(input);
    }
    ::close(output);
    if (outcome.stop != numbrel::BatchOutcome::Stop::None || outcome.failedLines != 0)
        state.SkipWithError("lines failed");
    state.SetItemsProcessed(state.iterations() * kLineCount);
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kLineCount), benchmark::Counter::kIsRate);
}

void BM_BatchLateBound(benchmark::State& state)
{
    RunBatch(state, numbrel::Binding::Late, 1);
}
void BM_BatchEarlyBound(benchmark::State& state)
{
    RunBatch(state, numbrel::Binding::Early, 1);
}
// The argument is the number of jobs; compare lines/s with N times the one-thread row, on N cores.
void BM_BatchEarlyBoundJobs(benchmark::State& state)
{
    RunBatch(state, numbrel::Binding::Early, static_cast<unsigned>(state.range(0)));
}

// The same call without the batch engine around it: what the object and the dispatch path cost
// on their own, for comparison with the lines above.
void RunAddOnly(benchmark::State& state, numbrel::Binding binding)
{
    Environment();
    numbrel::ArithmeticClient client;
    numbrel::CallFailure failure;
    if (FAILED(client.Create(binding, failure))) {
        state.SkipWithError(failure.description.c_str());
        return;
    }
    VARIANT operands[2];
    operands[0].vt = VT_BSTR;
    operands[0].bstrVal = SysAllocString(OLESTR("123.45"));
    operands[1].vt = VT_BSTR;
    operands[1].bstrVal = SysAllocString(OLESTR("67.5"));
    numbrel::UniqueVariant result;
    for (auto _ : state) {
        if (FAILED(client.Call("Add", operands, 2, result.Get(), failure)))
            state.SkipWithError(failure.description.c_str());
        result.Clear();
    }
    VariantClear(&operands[0]);
    VariantClear(&operands[1]);
    state.SetItemsProcessed(state.iterations());
}

void BM_AddCallLateBound(benchmark::State& state)
{
    RunAddOnly(state, numbrel::Binding::Late);
}
void BM_AddCallEarlyBound(benchmark::State& state)
{
    RunAddOnly(state, numbrel::Binding::Early);
}

BENCHMARK(BM_AddCallLateBound);
BENCHMARK(BM_AddCallEarlyBound);
BENCHMARK(BM_BatchLateBound)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BatchEarlyBound)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_BatchEarlyBoundJobs)
    ->ArgName("jobs")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
