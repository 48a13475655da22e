// Time per early-bound call of each member of the Arithmetic object, with operands given as text
// and as integers. Each call includes its conversions and its result text (freed in the loop).
// The object made on the stack (TestArithmetic) and the member types are the arithmetic tests' own.
#include "../tests/arithmetic/arithmetic_test_support.h"

#include <benchmark/benchmark.h>
#include <numbrel_owners.h>

#include <forward_list>
#include <functional>
#include <string>

namespace {

using numbrel::UniqueBstr;
using numbrel::UniqueVariant;

void Assign(UniqueVariant& operand, const char16_t* text)
{
    operand->vt = VT_BSTR;
    operand->bstrVal = SysAllocString(text);
}
void Assign(UniqueVariant& operand, LONG number)
{
    operand->vt = VT_I4;
    operand->lVal = number;
}

void CheckCall(benchmark::State& state, HRESULT code)
{
    if (FAILED(code))
        state.SkipWithError("the member failed");
}

void RunUnary(benchmark::State& state, UnaryMember member, const UniqueVariant& input)
{
    TestArithmetic object;
    for (auto _ : state) {
        UniqueBstr result;
        CheckCall(state, (object.*member)(*input.Get(), result.Put()));
    }
}

void RunBinary(benchmark::State& state, BinaryMember member, const UniqueVariant& left, const UniqueVariant& right)
{
    TestArithmetic object;
    for (auto _ : state) {
        UniqueBstr result;
        CheckCall(state, (object.*member)(*left.Get(), *right.Get(), result.Put()));
    }
}

struct UnaryCase {
    const char* name;
    UnaryMember member;
    const char16_t* text;
    LONG integer;
};

const UnaryCase unaryCases[] = {
    {"Abs", &ArithmeticObject::Abs, u"-123.456", -123},
    {"Neg", &ArithmeticObject::Neg, u"123.456", 123},
    {"Floor", &ArithmeticObject::Floor, u"-123.456", -123},
    {"Int", &ArithmeticObject::Int, u"-123.456", -123},
    {"Inc", &ArithmeticObject::Inc, u"123.456", 123},
    {"Dec", &ArithmeticObject::Dec, u"123.456", 123},
    {"Sqrt", &ArithmeticObject::Sqrt, u"2.5", 2},
    {"Exp", &ArithmeticObject::Exp, u"2.5", 2},
    {"Log", &ArithmeticObject::Log, u"2.5", 2},
    {"Log10", &ArithmeticObject::Log10, u"2.5", 2},
};

struct BinaryCase {
    const char* name;
    BinaryMember member;
    const char16_t* leftText;
    const char16_t* rightText;
    LONG leftInteger;
    LONG rightInteger;
};

const BinaryCase binaryCases[] = {
    {"Add", &ArithmeticObject::Add, u"1.10", u"2.345", 110, 2345},
    {"Sub", &ArithmeticObject::Sub, u"1.10", u"2.345", 110, 2345},
    {"Mul", &ArithmeticObject::Mul, u"1.10", u"2.345", 110, 2345},
    {"Div", &ArithmeticObject::Div, u"1", u"3", 1, 3},
    {"Mod", &ArithmeticObject::Mod, u"-7.5", u"2", -75, 20},
    {"Min", &ArithmeticObject::Min, u"2.50", u"2.5", 250, 25},
    {"Max", &ArithmeticObject::Max, u"2.50", u"2.5", 250, 25},
    {"Power", &ArithmeticObject::Power, u"2.5", u"1.5", 3, 2},
};

void Cmp(benchmark::State& state, const UniqueVariant& left, const UniqueVariant& right)
{
    TestArithmetic object;
    for (auto _ : state) {
        short order = 0;
        benchmark::DoNotOptimize(object.Cmp(*left.Get(), *right.Get(), &order));
        benchmark::DoNotOptimize(order);
    }
}

void Round(benchmark::State& state, const UniqueVariant& input)
{
    TestArithmetic object;
    for (auto _ : state) {
        UniqueBstr result;
        CheckCall(state, object.Round(*input.Get(), 2, result.Put()));
    }
}

void Constant(benchmark::State& state, HRESULT (STDMETHODCALLTYPE ArithmeticObject::*getter)(BSTR*))
{
    TestArithmetic object;
    for (auto _ : state) {
        UniqueBstr result;
        CheckCall(state, (object.*getter)(result.Put()));
    }
}

void UseSystemSettings(benchmark::State& state)
{
    TestArithmetic object;
    VARIANT_BOOL setting = VARIANT_FALSE;
    for (auto _ : state) {
        object.put_UseSystemSettings(setting == VARIANT_FALSE ? VARIANT_TRUE : VARIANT_FALSE);
        object.get_UseSystemSettings(&setting);
        benchmark::DoNotOptimize(setting);
    }
}

// Operands live for the whole run: the registered benchmarks refer to them.
std::forward_list<UniqueVariant> operands;

template <typename Value>
const UniqueVariant& Keep(Value value)
{
    UniqueVariant& operand = operands.emplace_front();
    Assign(operand, value);
    return operand;
}

void RegisterAll()
{
    for (const UnaryCase& c : unaryCases) {
        const UniqueVariant& text = Keep(c.text);
        const UniqueVariant& integer = Keep(c.integer);
        benchmark::RegisterBenchmark((std::string(c.name) + "/text").c_str(), RunUnary, c.member, std::cref(text));
        benchmark::RegisterBenchmark((std::string(c.name) + "/integer").c_str(), RunUnary, c.member,
                                     std::cref(integer));
    }
    for (const BinaryCase& c : binaryCases) {
        const UniqueVariant& leftText = Keep(c.leftText);
        const UniqueVariant& rightText = Keep(c.rightText);
        const UniqueVariant& leftInteger = Keep(c.leftInteger);
        const UniqueVariant& rightInteger = Keep(c.rightInteger);
        benchmark::RegisterBenchmark((std::string(c.name) + "/text").c_str(), RunBinary, c.member, std::cref(leftText),
                                     std::cref(rightText));
        benchmark::RegisterBenchmark((std::string(c.name) + "/integer").c_str(), RunBinary, c.member,
                                     std::cref(leftInteger), std::cref(rightInteger));
    }
    const UniqueVariant& one = Keep(u"1.10");
    const UniqueVariant& two = Keep(u"2.345");
    const UniqueVariant& oneInteger = Keep(LONG(110));
    const UniqueVariant& twoInteger = Keep(LONG(2345));
    benchmark::RegisterBenchmark("Cmp/text", Cmp, std::cref(one), std::cref(two));
    benchmark::RegisterBenchmark("Cmp/integer", Cmp, std::cref(oneInteger), std::cref(twoInteger));
    benchmark::RegisterBenchmark("Round/text", Round, std::cref(two));
    benchmark::RegisterBenchmark("Round/integer", Round, std::cref(twoInteger));
    benchmark::RegisterBenchmark("E", Constant, &ArithmeticObject::get_E);
    benchmark::RegisterBenchmark("PI", Constant, &ArithmeticObject::get_PI);
    benchmark::RegisterBenchmark("LN2", Constant, &ArithmeticObject::get_LN2);
    benchmark::RegisterBenchmark("LN10", Constant, &ArithmeticObject::get_LN10);
    benchmark::RegisterBenchmark("UseSystemSettings/put+get", UseSystemSettings);
}

}  // namespace

int main(int argc, char** argv)
{
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
