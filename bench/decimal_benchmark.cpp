// Nanoseconds per decimal operation, over the operand files of the peer benchmarks
// (bench/peers/make_operands.py: small, full and mixed pairs, short and full texts, doubles).
// Each benchmark runs its operation over every slot of a file, storing every result, so that
// data-dependent branches are not learnt from a short repeating sequence.
//
//   NUMBREL_BENCH_DATA=<folder with small.txt ...> decimal_benchmark
#include <numbrel_owners.h>
#include <oleauto.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr LCID kEnglish = 0x10009;

std::string DataFolder()
{
    const char* folder = std::getenv("NUMBREL_BENCH_DATA");
    return folder != nullptr ? folder : "bench-data";
}

std::vector<std::string> Lines(const std::string& name)
{
    std::vector<std::string> lines;
    std::ifstream in(DataFolder() + "/" + name);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    if (lines.empty()) {
        std::fprintf(stderr, "no operands in %s/%s (set NUMBREL_BENCH_DATA)\n", DataFolder().c_str(), name.c_str());
        std::exit(2);
    }
    return lines;
}

std::u16string Wide(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

DECIMAL Parse(const std::string& s)
{
    std::u16string w = Wide(s);
    DECIMAL d{};
    if (FAILED(VarDecFromStr(w.data(), kEnglish, 0, &d))) {
        std::fprintf(stderr, "cannot read operand '%s'\n", s.c_str());
        std::exit(2);
    }
    return d;
}

struct Pairs {
    std::vector<DECIMAL> left, right, result;
};

const Pairs& PairsOf(const std::string& mix)
{
    static Pairs small, full, mixed;
    Pairs& p = mix == "small" ? small : mix == "full" ? full : mixed;
    if (p.left.empty()) {
        for (const std::string& line : Lines(mix + ".txt")) {
            const size_t sp = line.find(' ');
            p.left.push_back(Parse(line.substr(0, sp)));
            p.right.push_back(Parse(line.substr(sp + 1)));
        }
        p.result.resize(p.left.size());
    }
    return p;
}

// ns per operation: the rate counter inverted, per item.
void PerOperation(benchmark::State& state, size_t count)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(count));
    state.counters["ns_per_op"] = benchmark::Counter(double(state.iterations()) * double(count),
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

using BinaryOp = HRESULT(WINAPI*)(LPDECIMAL, LPDECIMAL, LPDECIMAL);

void Binary(benchmark::State& state, BinaryOp op, const char* mix)
{
    Pairs p = PairsOf(mix);
    const size_t n = p.left.size();
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i)
            op(&p.left[i], &p.right[i], &p.result[i]);
        benchmark::ClobberMemory();
    }
    PerOperation(state, n);
}

void Round(benchmark::State& state, const char* mix)
{
    Pairs p = PairsOf(mix);
    const size_t n = p.left.size();
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i)
            VarDecRound(&p.left[i], 2, &p.result[i]);
        benchmark::ClobberMemory();
    }
    PerOperation(state, n);
}

void Compare(benchmark::State& state, const char* mix)
{
    const Pairs& source = PairsOf(mix);
    Pairs p = source;
    const size_t n = p.left.size();
    std::vector<HRESULT> order(n);
    for (auto _ : state) {
        for (size_t i = 0; i < n; ++i)
            order[i] = VarDecCmp(&p.left[i], &p.right[i]);
        benchmark::ClobberMemory();
    }
    PerOperation(state, n);
}

// VarDecFromStr over the texts, in their order.
void ParseLines(benchmark::State& state, const std::vector<std::string>& lines)
{
    std::vector<numbrel::UniqueBstr> texts;
    for (const std::string& line : lines) {
        const std::u16string w = Wide(line);
        texts.emplace_back(SysAllocStringLen(w.data(), UINT(w.size())));
    }
    std::vector<DECIMAL> out(texts.size());
    for (auto _ : state) {
        for (size_t i = 0; i < texts.size(); ++i)
            VarDecFromStr(texts[i].Get(), kEnglish, 0, &out[i]);
        benchmark::ClobberMemory();
    }
    PerOperation(state, texts.size());
}

void ParseText(benchmark::State& state, const char* file)
{
    ParseLines(state, Lines(file));
}

// The short and the full texts together in one fixed pseudo-random order, so that branches on a
// text's length are not learnt from the order of a file.
void ParseMixedText(benchmark::State& state)
{
    std::vector<std::string> lines = Lines("parse_short.txt");
    for (const std::string& line : Lines("parse_full.txt"))
        lines.push_back(line);
    std::shuffle(lines.begin(), lines.end(), std::mt19937(20261215));
    ParseLines(state, lines);
}

// VarDecFromStr under the process's regional settings (locale 0), German here: the short texts
// with a decimal comma ("1234,5678"). What a system object with UseSystemSettings pays.
void ParseRegionalText(benchmark::State& state)
{
    const char* old = std::getenv("LC_ALL");
    const std::string saved = old != nullptr ? old : "";
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    std::vector<numbrel::UniqueBstr> texts;
    for (std::string line : Lines("parse_short.txt")) {
        std::replace(line.begin(), line.end(), '.', ',');
        const std::u16string w = Wide(line);
        texts.emplace_back(SysAllocStringLen(w.data(), UINT(w.size())));
    }
    std::vector<DECIMAL> out(texts.size());
    for (auto _ : state) {
        for (size_t i = 0; i < texts.size(); ++i)
            VarDecFromStr(texts[i].Get(), 0, 0, &out[i]);
        benchmark::ClobberMemory();
    }
    PerOperation(state, texts.size());
    if (old != nullptr)
        setenv("LC_ALL", saved.c_str(), 1);
    else
        unsetenv("LC_ALL");
}

// VarUI4FromStr over the short texts under the English locale (negative ones are refused with
// DISP_E_OVERFLOW after being read).
void UnsignedFromText(benchmark::State& state)
{
    std::vector<numbrel::UniqueBstr> texts;
    for (const std::string& line : Lines("parse_short.txt")) {
        const std::u16string w = Wide(line);
        texts.emplace_back(SysAllocStringLen(w.data(), UINT(w.size())));
    }
    std::vector<ULONG> out(texts.size());
    for (auto _ : state) {
        for (size_t i = 0; i < texts.size(); ++i)
            VarUI4FromStr(texts[i].Get(), kEnglish, 0, &out[i]);
        benchmark::ClobberMemory();
    }
    PerOperation(state, texts.size());
}

// VarBstrFromDec makes a new BSTR each time: the figure includes allocating and freeing it.
void FormatText(benchmark::State& state, const char* file)
{
    std::vector<DECIMAL> values;
    for (const std::string& line : Lines(file))
        values.push_back(Parse(line));
    size_t length = 0;
    for (auto _ : state) {
        for (DECIMAL& d : values) {
            BSTR s = nullptr;
            VarBstrFromDec(&d, kEnglish, 0, &s);
            length += SysStringLen(s);
            SysFreeString(s);
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(length);
    PerOperation(state, values.size());
}

// The part of the figure above that is not the conversion: a short text made and freed (the
// thread's block cache hit on both sides) and its length read.
void MakeAndFreeText(benchmark::State& state)
{
    const OLECHAR text[] = u"1234.5678";
    size_t length = 0;
    constexpr int kTexts = 16384;
    for (auto _ : state) {
        for (int i = 0; i < kTexts; ++i) {
            BSTR s = SysAllocStringLen(text, 9);
            length += SysStringLen(s);
            SysFreeString(s);
        }
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(length);
    PerOperation(state, kTexts);
}

void FromDouble(benchmark::State& state)
{
    std::vector<double> values;
    for (const std::string& line : Lines("doubles.txt"))
        values.push_back(std::strtod(line.c_str(), nullptr));
    std::vector<DECIMAL> out(values.size());
    for (auto _ : state) {
        for (size_t i = 0; i < values.size(); ++i)
            VarDecFromR8(values[i], &out[i]);
        benchmark::ClobberMemory();
    }
    PerOperation(state, values.size());
}

}  // namespace

BENCHMARK_CAPTURE(Binary, add_small, VarDecAdd, "small");
BENCHMARK_CAPTURE(Binary, sub_small, VarDecSub, "small");
BENCHMARK_CAPTURE(Binary, mul_small, VarDecMul, "small");
BENCHMARK_CAPTURE(Binary, div_small, VarDecDiv, "small");
BENCHMARK_CAPTURE(Binary, add_full, VarDecAdd, "full");
BENCHMARK_CAPTURE(Binary, sub_full, VarDecSub, "full");
BENCHMARK_CAPTURE(Binary, mul_full, VarDecMul, "full");
BENCHMARK_CAPTURE(Binary, div_full, VarDecDiv, "full");
BENCHMARK_CAPTURE(Binary, add_mixed, VarDecAdd, "mixed");
BENCHMARK_CAPTURE(Binary, sub_mixed, VarDecSub, "mixed");
BENCHMARK_CAPTURE(Binary, mul_mixed, VarDecMul, "mixed");
BENCHMARK_CAPTURE(Binary, div_mixed, VarDecDiv, "mixed");
BENCHMARK_CAPTURE(Round, round_full, "full");
BENCHMARK_CAPTURE(Round, round_mixed, "mixed");
BENCHMARK_CAPTURE(Compare, compare_full, "full");
BENCHMARK_CAPTURE(Compare, compare_mixed, "mixed");
BENCHMARK_CAPTURE(ParseText, parse_short, "parse_short.txt");
BENCHMARK_CAPTURE(ParseText, parse_full, "parse_full.txt");
BENCHMARK(ParseMixedText)->Name("ParseText/parse_mixed");
BENCHMARK(ParseRegionalText)->Name("ParseText/parse_short_regional_de");
BENCHMARK(UnsignedFromText)->Name("ui4_from_text_short");
BENCHMARK_CAPTURE(FormatText, tostring_short, "parse_short.txt");
BENCHMARK_CAPTURE(FormatText, tostring_full, "parse_full.txt");
BENCHMARK(MakeAndFreeText)->Name("bstr_make_free");
BENCHMARK(FromDouble)->Name("fromdouble_mixed");

BENCHMARK_MAIN();
