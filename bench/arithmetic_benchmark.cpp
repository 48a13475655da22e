// Time per early-bound call of each member of the Arithmetic object, with operands given as text
// and as integers. Each call includes its conversions and its result text (freed in the loop).
// The object made on the stack (TestArithmetic) and the member types are the arithmetic tests' own.
#include "../tests/arithmetic/arithmetic_test_support.h"

#include <benchmark/benchmark.h>

#include <forward_list>
#include <functional>
#include <string>

namespace {

class OwnedVariant {
public:
    explicit OwnedVariant(const char16_t* text)
    {
        value.vt = VT_BSTR;
        value.bstrVal = SysAllocString(text);
    }
    explicit OwnedVariant(LONG number)
    {
        value.vt = VT_I4;
        value.lVal = number;
    }
    ~OwnedVariant() { VariantClear(&value); }
    OwnedVariant(const OwnedVariant&) = delete;
    OwnedVariant& operator=(const OwnedVariant&) = delete;
    VARIANT value;
};

void CheckCall(benchmark::State& state, HRESULT code, BSTR result)
{
    if (FAILED(code))
        state.SkipWithError("the member failed");
    SysFreeString(result);
}

void RunUnary(benchmark::State& state, UnaryMember member, const OwnedVariant& input)
{
    TestArithmetic object;
    for (auto _ : state) {
        BSTR result = nullptr;
        const HRESULT code = (object.*member)(input.value, &result);
        CheckCall(state, code, result);
    }
}

void RunBinary(benchmark::State& state, BinaryMember member, const OwnedVariant& left, const OwnedVariant& right)
{
    TestArithmetic object;
    for (auto _ : state) {
        BSTR result = nullptr;
        const HRESULT code = (object.*member)(left.value, right.value, &result);
        CheckCall(state, code, result);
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

void Cmp(benchmark::State& state, const OwnedVariant& left, const OwnedVariant& right)
{
    TestArithmetic object;
    for (auto _ : state) {
        short order = 0;
        benchmark::DoNotOptimize(object.Cmp(left.value, right.value, &order));
        benchmark::DoNotOptimize(order);
    }
}

void Round(benchmark::State& state, const OwnedVariant& input)
{
    TestArithmetic object;
    for (auto _ : state) {
        BSTR result = nullptr;
        const HRESULT code = object.Round(input.value, 2, &result);
        CheckCall(state, code, result);
    }
}

void Constant(benchmark::State& state, HRESULT (STDMETHODCALLTYPE ArithmeticObject::*getter)(BSTR*))
{
    TestArithmetic object;
    for (auto _ : state) {
        BSTR result = nullptr;
        const HRESULT code = (object.*getter)(&result);
        CheckCall(state, code, result);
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
std::forward_list<OwnedVariant> operands;

template <typename Value>
const OwnedVariant& Keep(Value value)
{
    return operands.emplace_front(value);
}

void RegisterAll()
{
    for (const UnaryCase& c : unaryCases) {
        const OwnedVariant& text = Keep(c.text);
        const OwnedVariant& integer = Keep(c.integer);
        benchmark::RegisterBenchmark((std::string(c.name) + "/text").c_str(), RunUnary, c.member, std::cref(text));
        benchmark::RegisterBenchmark((std::string(c.name) + "/integer").c_str(), RunUnary, c.member,
                                     std::cref(integer));
    }
    for (const BinaryCase& c : binaryCases) {
        const OwnedVariant& leftText = Keep(c.leftText);
        const OwnedVariant& rightText = Keep(c.rightText);
        const OwnedVariant& leftInteger = Keep(c.leftInteger);
        const OwnedVariant& rightInteger = Keep(c.rightInteger);
        benchmark::RegisterBenchmark((std::string(c.name) + "/text").c_str(), RunBinary, c.member, std::cref(leftText),
                                     std::cref(rightText));
        benchmark::RegisterBenchmark((std::string(c.name) + "/integer").c_str(), RunBinary, c.member,
                                     std::cref(leftInteger), std::cref(rightInteger));
    }
    const OwnedVariant& one = Keep(u"1.10");
    const OwnedVariant& two = Keep(u"2.345");
    const OwnedVariant& oneInteger = Keep(LONG(110));
    const OwnedVariant& twoInteger = Keep(LONG(2345));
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
