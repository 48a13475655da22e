// Time per early-bound call of each member of the Arithmetic object, with operands given as text
// and as integers. Each call includes its conversions and its result text (freed in the loop).
// The object made on the stack (TestArithmetic) and the member types are the arithmetic tests' own.
#include "../tests/arithmetic/arithmetic_test_support.h"

#include <benchmark/benchmark.h>
#include <numbrel_owners.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <forward_list>
#include <functional>
#include <string>

namespace {

using numbrel::UniqueBstr;
using numbrel::UniqueVariant;

// Text operands take the VarDecFromStr path of the operand rule and VT_I4 ones the general
// VariantChangeTypeEx conversion, so the two overloads time both paths.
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

// A failing member is reported through SkipWithError instead of aborting, so the run goes on to
// the other benchmarks.
void CheckCall(benchmark::State& state, HRESULT code)
{
    if (FAILED(code))
        state.SkipWithError("the member failed");
}

// One object serves every iteration, so its construction stays out of the time; the VARIANT goes
// by value as the interface takes it, and the member only reads it, so the kept operand is the
// same in each iteration.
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

// The operands each member is timed with, as text and as integers (the right ones for members of
// two operands); the members themselves come from the member list.
struct Operands {
    const char* member;
    const char16_t* leftText;
    LONG leftInteger;
    // These stay null and 0 for members of one operand; only the two-operand registrars read them.
    const char16_t* rightText = nullptr;
    LONG rightInteger = 0;
};

// Where the scales differ the integer is the text's digits without the point, as 110 for 1.10; Min
// and Max get 2.50 and 2.5 as text, equal in value but not in scale, so the equal case that
// formats the chosen operand's own scale is timed, while their integers 250 and 25 differ.
const Operands kOperands[] = {
    {"Abs", u"-123.456", -123},
    {"Add", u"1.10", 110, u"2.345", 2345},
    {"Cmp", u"1.10", 110, u"2.345", 2345},
    {"Div", u"1", 1, u"3", 3},
    {"Floor", u"-123.456", -123},
    {"Int", u"-123.456", -123},
    {"Mul", u"1.10", 110, u"2.345", 2345},
    {"Neg", u"123.456", 123},
    {"Round", u"2.345", 2345},
    {"Sub", u"1.10", 110, u"2.345", 2345},
    {"Min", u"2.50", 250, u"2.5", 25},
    {"Max", u"2.50", 250, u"2.5", 25},
    {"Mod", u"-7.5", -75, u"2", 20},
    {"Inc", u"123.456", 123},
    {"Dec", u"123.456", 123},
    {"Sqrt", u"2.5", 2},
    {"Exp", u"2.5", 2},
    {"Log", u"2.5", 2},
    {"Log10", u"2.5", 2},
    {"Power", u"2.5", 3, u"1.5", 2},
};

// A member of the list without operands here ends the program before anything is timed.
const Operands& OperandsOf(const char* member)
{
    for (const Operands& operands : kOperands) {
        if (std::strcmp(operands.member, member) == 0)
            return operands;
    }
    std::fprintf(stderr, "no operands for %s\n", member);
    std::exit(1);
}

using CompareMember = HRESULT (STDMETHODCALLTYPE ArithmeticObject::*)(VARIANT, VARIANT, short*);
using RoundMember = HRESULT (STDMETHODCALLTYPE ArithmeticObject::*)(VARIANT, short, BSTR*);
using ConstantMember = HRESULT (STDMETHODCALLTYPE ArithmeticObject::*)(BSTR*);

// Cmp answers a short, not text, so there is no result to free; the code and the order go to
// DoNotOptimize instead of being checked.
void RunCompare(benchmark::State& state, CompareMember member, const UniqueVariant& left, const UniqueVariant& right)
{
    TestArithmetic object;
    for (auto _ : state) {
        short order = 0;
        benchmark::DoNotOptimize((object.*member)(*left.Get(), *right.Get(), &order));
        benchmark::DoNotOptimize(order);
    }
}

// The decimal count is fixed at 2 for both operand forms, so only the conversion of Input differs.
void RunRound(benchmark::State& state, RoundMember member, const UniqueVariant& input)
{
    TestArithmetic object;
    for (auto _ : state) {
        UniqueBstr result;
        CheckCall(state, (object.*member)(*input.Get(), 2, result.Put()));
    }
}

// Constants take no operands, so their runner reads nothing from kOperands.
void RunConstant(benchmark::State& state, ConstantMember getter)
{
    TestArithmetic object;
    for (auto _ : state) {
        UniqueBstr result;
        CheckCall(state, (object.*getter)(result.Put()));
    }
}

// Each put flips the setting read back by the previous get: FALSE at the start, put TRUE gives
// locale 0, get answers TRUE, the next put selects FixedLocaleId, so every iteration changes
// localeId.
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
    // emplace_front never moves existing elements, so the references given to earlier
    // registrations stay valid as more operands are kept.
    UniqueVariant& operand = operands.emplace_front();
    Assign(operand, value);
    return operand;
}

// Each member is registered as "<name>/text" and "<name>/integer" (a constant by its name alone),
// and the setting as one put and get.
void RegisterUnary(const char* name, UnaryMember member)
{
    const Operands& o = OperandsOf(name);
    // std::cref makes the benchmark hold a reference to the kept operand rather than a copy of it.
    benchmark::RegisterBenchmark((std::string(name) + "/text").c_str(), RunUnary, member, std::cref(Keep(o.leftText)));
    benchmark::RegisterBenchmark((std::string(name) + "/integer").c_str(), RunUnary, member,
                                 std::cref(Keep(o.leftInteger)));
}

void RegisterBinary(const char* name, BinaryMember member)
{
    const Operands& o = OperandsOf(name);
    benchmark::RegisterBenchmark((std::string(name) + "/text").c_str(), RunBinary, member, std::cref(Keep(o.leftText)),
                                 std::cref(Keep(o.rightText)));
    benchmark::RegisterBenchmark((std::string(name) + "/integer").c_str(), RunBinary, member,
                                 std::cref(Keep(o.leftInteger)), std::cref(Keep(o.rightInteger)));
}

void RegisterCompare(const char* name, CompareMember member)
{
    const Operands& o = OperandsOf(name);
    benchmark::RegisterBenchmark((std::string(name) + "/text").c_str(), RunCompare, member, std::cref(Keep(o.leftText)),
                                 std::cref(Keep(o.rightText)));
    benchmark::RegisterBenchmark((std::string(name) + "/integer").c_str(), RunCompare, member,
                                 std::cref(Keep(o.leftInteger)), std::cref(Keep(o.rightInteger)));
}

void RegisterRound(const char* name, RoundMember member)
{
    const Operands& o = OperandsOf(name);
    benchmark::RegisterBenchmark((std::string(name) + "/text").c_str(), RunRound, member, std::cref(Keep(o.leftText)));
    benchmark::RegisterBenchmark((std::string(name) + "/integer").c_str(), RunRound, member,
                                 std::cref(Keep(o.leftInteger)));
}

void RegisterConstant(const char* name, ConstantMember member)
{
    benchmark::RegisterBenchmark(name, RunConstant, member);
}

// The getter pointer is unused; the one benchmark times a put and a get together.
void RegisterSetting(const char* name, HRESULT (STDMETHODCALLTYPE ArithmeticObject::*)(VARIANT_BOOL*))
{
    benchmark::RegisterBenchmark((std::string(name) + "/put+get").c_str(), UseSystemSettings);
}

// The put shares its name and dispid with the setting, whose benchmark already times it; this
// empty registrar lets the member list name a Register function for every shape.
void RegisterSettingPut(const char*, HRESULT (STDMETHODCALLTYPE ArithmeticObject::*)(VARIANT_BOOL))
{
}

// Register##shape picks the registrar by shape, and the member pointer must match its parameter
// type, so a member of a shape without a registrar fails to compile.
#define REGISTER_MEMBER(name, dispid, shape)                                                                           \
    Register##shape(#name, &ArithmeticObject::NUMBREL_ARITHMETIC_FUNCTION(shape, name));

// Expands to one Register call per entry of the member list, in its order, UseSystemSettings
// twice.
void RegisterAll()
{
    NUMBREL_ARITHMETIC_MEMBERS(REGISTER_MEMBER)
}

}  // namespace

int main(int argc, char** argv)
{
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    // Arguments left after Initialize consumed the library's own are unrecognised, and the run
    // ends with 1 before anything is timed.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
