/*
 * Table-driven tests of the ArithmeticObject members that are not transcendental, run on a
 * stack-made TestArithmetic. Each case checks the HRESULT and the text a member leaves in Result.
 * kUntouched in a case means the member must not have replaced the sentinel that Call puts there.
 * Spy() is read to see which conversions and formats reached the library, with what locale, flags
 * and decimal, which shows call order, the NULL shortcut and the locale setting. A few tests also
 * use PlatformFailAllocationsAfter to make allocations fail around one call.
 */
#include "arithmetic_test_support.h"
#include "library_spy.h"

#include <gtest/gtest.h>
#include <numbrel_platform.h>

namespace {

class Elementary : public ::testing::Test {
protected:
    // Spy() is one record shared by every test, so each test starts from no recorded conversions
    // or formats.
    void SetUp() override { Spy().Clear(); }
    // TearDown runs even when an ASSERT ends a test early, so -1, the value the allocation test
    // restores after its call, always comes back before the next test.
    void TearDown() override { PlatformFailAllocationsAfter(-1); }
    // A fresh object per test, so UseSystemSettings starts off (VARIANT_FALSE, as the locale test
    // checks) whatever an earlier test set.
    TestArithmetic object;
};

// The input is a function, not an Operand, because Operand cannot be copied into a constant table;
// each run builds its own and frees it when done.
struct UnaryCase {
    const char* name;
    UnaryMember member;
    Operand (*input)();
    HRESULT code;
    const char16_t* text;
};

// Empty converts to 0, so Abs and Inc of it give 0 and 1. The text 1e30 is beyond the largest
// decimal (about 7.9e28), so Dec overflows before subtracting. Negating the largest decimal only
// flips its sign, so it fits.
const UnaryCase unaryCases[] = {
    {"Abs negative", &ArithmeticObject::Abs, [] { return Text(u"-2.5"); }, S_OK, u"2.5"},
    {"Abs integer", &ArithmeticObject::Abs, [] { return Integer(-7); }, S_OK, u"7"},
    {"Abs empty", &ArithmeticObject::Abs, Empty, S_OK, u"0"},
    {"Abs not a number", &ArithmeticObject::Abs, [] { return Text(u"abc"); }, DISP_E_TYPEMISMATCH, kUntouched},
    {"Neg", &ArithmeticObject::Neg, [] { return Text(u"2.5"); }, S_OK, u"-2.5"},
    {"Neg largest", &ArithmeticObject::Neg, [] { return Decimal(LargestDecimal()); }, S_OK,
     u"-79228162514264337593543950335"},
    {"Floor negative", &ArithmeticObject::Floor, [] { return Text(u"-1.5"); }, S_OK, u"-2"},
    {"Floor positive", &ArithmeticObject::Floor, [] { return Text(u"1.5"); }, S_OK, u"1"},
    {"Int negative", &ArithmeticObject::Int, [] { return Text(u"-1.5"); }, S_OK, u"-1"},
    {"Int positive", &ArithmeticObject::Int, [] { return Real(2.75); }, S_OK, u"2"},
    {"Inc", &ArithmeticObject::Inc, [] { return Text(u"1.5"); }, S_OK, u"2.5"},
    {"Inc empty", &ArithmeticObject::Inc, Empty, S_OK, u"1"},
    {"Inc largest", &ArithmeticObject::Inc, [] { return Decimal(LargestDecimal()); }, DISP_E_OVERFLOW, kUntouched},
    {"Dec", &ArithmeticObject::Dec, [] { return Integer(0); }, S_OK, u"-1"},
    {"Dec fraction", &ArithmeticObject::Dec, [] { return Text(u"0.25"); }, S_OK, u"-0.75"},
    {"Dec too large text", &ArithmeticObject::Dec, [] { return Text(u"1e30"); }, DISP_E_OVERFLOW, kUntouched},
};

TEST_F(Elementary, OneOperandMembers)
{
    for (const UnaryCase& c : unaryCases) {
        SCOPED_TRACE(c.name);
        // The operand lives until the answer has been compared, since the member receives a copy
        // of its VARIANT.
        const Operand input = c.input();
        const Answer answer = Call(object, c.member, input);
        EXPECT_EQ(answer.code, c.code);
        EXPECT_EQ(answer.text, c.text);
    }
}

// As UnaryCase, with one maker per operand, called Left first.
struct BinaryCase {
    const char* name;
    BinaryMember member;
    Operand (*left)();
    Operand (*right)();
    HRESULT code;
    const char16_t* text;
};

// Mod takes the sign of Right, as a floor-based remainder: for -7.5 and 2 the floor of -3.75 is
// -4, and -7.5 - 2 × (-4) = 0.5. 1 divided by 3 keeps 28 places. An Empty divisor converts to
// zero, so it divides by zero like 0.00.
const BinaryCase binaryCases[] = {
    {"Add text and integer", &ArithmeticObject::Add, [] { return Text(u"1.10"); }, [] { return Integer(2); }, S_OK,
     u"3.1"},
    {"Add empty", &ArithmeticObject::Add, Empty, [] { return Real(0.5); }, S_OK, u"0.5"},
    {"Add overflow", &ArithmeticObject::Add, [] { return Decimal(LargestDecimal()); }, [] { return Integer(1); },
     DISP_E_OVERFLOW, kUntouched},
    {"Sub", &ArithmeticObject::Sub, [] { return Text(u"1"); }, [] { return Text(u"3.5"); }, S_OK, u"-2.5"},
    {"Mul", &ArithmeticObject::Mul, [] { return Text(u"1.5"); }, [] { return Integer(-4); }, S_OK, u"-6"},
    {"Mul overflow", &ArithmeticObject::Mul, [] { return Decimal(LargestDecimal()); }, [] { return Integer(2); },
     DISP_E_OVERFLOW, kUntouched},
    {"Div inexact", &ArithmeticObject::Div, [] { return Integer(1); }, [] { return Integer(3); }, S_OK,
     u"0.3333333333333333333333333333"},
    {"Div by zero", &ArithmeticObject::Div, [] { return Integer(1); }, [] { return Text(u"0.00"); }, DISP_E_DIVBYZERO,
     kUntouched},
    {"Div by empty", &ArithmeticObject::Div, [] { return Integer(1); }, Empty, DISP_E_DIVBYZERO, kUntouched},
    {"Mod positive", &ArithmeticObject::Mod, [] { return Integer(7); }, [] { return Integer(2); }, S_OK, u"1"},
    {"Mod takes the sign of Right", &ArithmeticObject::Mod, [] { return Integer(7); }, [] { return Integer(-2); }, S_OK,
     u"-1"},
    {"Mod negative Left", &ArithmeticObject::Mod, [] { return Integer(-7); }, [] { return Integer(2); }, S_OK, u"1"},
    {"Mod both negative", &ArithmeticObject::Mod, [] { return Integer(-7); }, [] { return Integer(-2); }, S_OK, u"-1"},
    {"Mod fractions", &ArithmeticObject::Mod, [] { return Text(u"-7.5"); }, [] { return Text(u"2"); }, S_OK, u"0.5"},
    {"Mod exact", &ArithmeticObject::Mod, [] { return Integer(6); }, [] { return Integer(-3); }, S_OK, u"0"},
    {"Mod by zero", &ArithmeticObject::Mod, [] { return Integer(7); }, [] { return Integer(0); }, DISP_E_DIVBYZERO,
     kUntouched},
    {"Min", &ArithmeticObject::Min, [] { return Text(u"-1"); }, [] { return Integer(2); }, S_OK, u"-1"},
    {"Max", &ArithmeticObject::Max, [] { return Text(u"-1"); }, [] { return Integer(2); }, S_OK, u"2"},
    {"Max empty", &ArithmeticObject::Max, Empty, [] { return Integer(-2); }, S_OK, u"0"},
    {"Min not a number", &ArithmeticObject::Min, [] { return Integer(1); }, [] { return Text(u"1..2"); },
     DISP_E_TYPEMISMATCH, kUntouched},
};

TEST_F(Elementary, TwoOperandMembers)
{
    for (const BinaryCase& c : binaryCases) {
        SCOPED_TRACE(c.name);
        const Operand left = c.left();
        const Operand right = c.right();
        const Answer answer = Call(object, c.member, left, right);
        EXPECT_EQ(answer.code, c.code);
        EXPECT_EQ(answer.text, c.text);
    }
}

// The expected decimal and code come from VarDecRound on the same parsed value, so Round must
// match the library for every count, including -1 and 40. On failure, the nullptr that Result
// starts with must stay.
TEST_F(Elementary, RoundPassesDecimalsOnAsASignedCount)
{
    struct Case {
        const char16_t* input;
        short decimals;
    } cases[] = {{u"2.5", 0}, {u"3.5", 0}, {u"1.996", 2}, {u"-1.005", 2}, {u"1.2", 5}, {u"1.5", -1}, {u"7", 40}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.decimals);
        const Operand input = Text(c.input);
        DECIMAL operand{};
        // Parsed under FixedLocaleId, the locale the object converts with while UseSystemSettings
        // is off.
        ASSERT_EQ(VarDecFromStr(input.value.bstrVal, FixedLocaleId, 0, &operand), S_OK);
        DECIMAL expected{};
        const HRESULT expectedCode = VarDecRound(&operand, c.decimals, &expected);

        BSTR result = nullptr;
        Spy().Clear();
        EXPECT_EQ(object.Round(input.value, c.decimals, &result), expectedCode);
        if (SUCCEEDED(expectedCode)) {
            // Exactly one format per successful case, and it is the rounded decimal bit for bit,
            // not text parsed back.
            ASSERT_EQ(Spy().formats.size(), 1u);
            EXPECT_TRUE(SameDecimal(Spy().formats[0].value, expected));
            EXPECT_EQ(TakeText(result), Formatted(expected));
        } else {
            EXPECT_EQ(result, nullptr);
        }
    }
    BSTR result = nullptr;
    const Operand null = Null();
    // A NULL operand answers before the count of decimals is looked at, so even -1 gives "NULL".
    EXPECT_EQ(object.Round(null.value, -1, &result), S_OK);
    EXPECT_EQ(TakeText(result), u"NULL");
}

// Every member that takes one operand, and every one that takes two (Round and Cmp have shapes of
// their own).
const UnaryMember unaryMembers[] = {&ArithmeticObject::Abs,  &ArithmeticObject::Floor, &ArithmeticObject::Int,
                                    &ArithmeticObject::Neg,  &ArithmeticObject::Inc,   &ArithmeticObject::Dec,
                                    &ArithmeticObject::Sqrt, &ArithmeticObject::Exp,   &ArithmeticObject::Log,
                                    &ArithmeticObject::Log10};
// Power belongs here with the other two-operand members, though it is transcendental.
const BinaryMember binaryMembers[] = {&ArithmeticObject::Add, &ArithmeticObject::Sub,  &ArithmeticObject::Mul,
                                      &ArithmeticObject::Div, &ArithmeticObject::Min,  &ArithmeticObject::Max,
                                      &ArithmeticObject::Mod, &ArithmeticObject::Power};

// Every member with operands, called with a NULL in each place: "NULL" and S_OK before anything is
// converted, so the other operand may be anything, even something that does not convert.
TEST_F(Elementary, NullOperandAnswersNullBeforeAnyConversion)
{
    const Operand null = Null();
    const Operand bad = Text(u"not a number");
    const Operand negative = Integer(-1);
    for (UnaryMember member : unaryMembers) {
        const Answer answer = Call(object, member, null);
        EXPECT_EQ(answer.code, S_OK);
        EXPECT_EQ(answer.text, u"NULL");
    }
    for (BinaryMember member : binaryMembers) {
        // The other operand is, in turn, one that does not convert, a plain number and a second
        // NULL, each put on both sides.
        for (const Operand* other : {&bad, &negative, &null}) {
            Answer answer = Call(object, member, null, *other);
            EXPECT_EQ(answer.code, S_OK);
            EXPECT_EQ(answer.text, u"NULL");
            answer = Call(object, member, *other, null);
            EXPECT_EQ(answer.code, S_OK);
            EXPECT_EQ(answer.text, u"NULL");
        }
    }
    // No recorded conversion or format shows that "NULL" was written without going through the
    // library's conversion or formatting.
    EXPECT_TRUE(Spy().conversions.empty());
    EXPECT_TRUE(Spy().formats.empty());
}

TEST_F(Elementary, NullTextThatCannotBeAllocatedStillAnswersSuccess)
{
    const Operand null = Null();
    // Result already holds a text, so the test can see whether the member replaces it.
    BSTR result = SysAllocString(u"old");
    BSTR old = result;
    // Allocations fail only around this one call, so the test's own allocations before and after
    // still succeed.
    PlatformFailAllocationsAfter(0);
    EXPECT_EQ(object.Abs(null.value, &result), S_OK);
    PlatformFailAllocationsAfter(-1);
    // The NULL text could not be allocated, yet the call succeeds with an empty Result. The test
    // frees old itself, so the member is expected to overwrite Result without freeing what it
    // held.
    EXPECT_EQ(result, nullptr);
    SysFreeString(old);
}

TEST_F(Elementary, OperandsAreConvertedFirstThenSecondAndTheFirstFailureWins)
{
    // Each operand fails with a different code, so the code returned tells which conversion ran
    // first.
    const Operand notANumber = Text(u"abc");  // DISP_E_TYPEMISMATCH
    const Operand tooLarge = Text(u"1e30");   // DISP_E_OVERFLOW
    EXPECT_EQ(Call(object, &ArithmeticObject::Add, notANumber, tooLarge).code, DISP_E_TYPEMISMATCH);
    // Only one conversion is recorded: after the first fails, the second operand is never
    // converted.
    ASSERT_EQ(Spy().conversions.size(), 1u);  // the second is not converted after the first failed
    Spy().Clear();
    EXPECT_EQ(Call(object, &ArithmeticObject::Add, tooLarge, notANumber).code, DISP_E_OVERFLOW);
    ASSERT_EQ(Spy().conversions.size(), 1u);

    Spy().Clear();
    const Operand left = Integer(3);
    const Operand right = Text(u"4");
    // 3 to the power 4 converts an integer, then a text. The recorded source types prove Left is
    // converted before Right.
    EXPECT_EQ(Call(object, &ArithmeticObject::Power, left, right).code, S_OK);
    ASSERT_EQ(Spy().conversions.size(), 2u);
    EXPECT_EQ(Spy().conversions[0].sourceType, VT_I4);
    EXPECT_EQ(Spy().conversions[1].sourceType, VT_BSTR);
    // Every conversion asks for VT_DECIMAL under the fixed locale with flags 0.
    for (const ConversionCall& call : Spy().conversions) {
        EXPECT_EQ(call.localeId, FixedLocaleId);
        EXPECT_EQ(call.flags, 0);
        EXPECT_EQ(call.targetType, VT_DECIMAL);
    }
    ASSERT_EQ(Spy().formats.size(), 1u);
    EXPECT_EQ(Spy().formats[0].localeId, FixedLocaleId);
    EXPECT_EQ(Spy().formats[0].flags, 0u);
}

TEST_F(Elementary, CallersTextOperandIsLeftAsItWas)
{
    // The BSTR pointers are kept to check that the operands still hold the same strings, not only
    // the same text.
    Operand left = Text(u"1.10");
    Operand bad = Text(u"1,2,x");
    const BSTR leftText = left.value.bstrVal;
    const BSTR badText = bad.value.bstrVal;
    for (int pass = 0; pass < 2; ++pass) {
        // Pass 0 gives the same operand as both Left and Right and succeeds; pass 1 fails on
        // Right. Neither may change, free or convert the caller's VARIANTs in place.
        const Answer answer = pass == 0 ? Call(object, &ArithmeticObject::Add, left, left)
                                        : Call(object, &ArithmeticObject::Add, left, bad);
        EXPECT_EQ(answer.code, pass == 0 ? S_OK : DISP_E_TYPEMISMATCH);
        EXPECT_EQ(left.value.vt, VT_BSTR);
        EXPECT_EQ(left.value.bstrVal, leftText);
        EXPECT_EQ(std::u16string(leftText, SysStringLen(leftText)), u"1.10");
        EXPECT_EQ(bad.value.vt, VT_BSTR);
        EXPECT_EQ(bad.value.bstrVal, badText);
        EXPECT_EQ(std::u16string(badText, SysStringLen(badText)), u"1,2,x");
    }
}

// In Cmp, NULL orders below any value, even one that would not convert, and two NULLs are equal;
// neither case converts anything. Otherwise both operands are converted, Left first, and a failed
// conversion leaves Result alone.
TEST_F(Elementary, CmpHasItsOwnNullRule)
{
    struct Case {
        const char* name;
        Operand (*left)();
        Operand (*right)();
        HRESULT code;
        short result;
        size_t conversions;
    } cases[] = {
        {"NULL and NULL", Null, Null, S_OK, 0, 0},
        {"NULL and 5", Null, [] { return Integer(5); }, S_OK, -1, 0},
        {"5 and NULL", [] { return Integer(5); }, Null, S_OK, 1, 0},
        {"NULL and no number", Null, [] { return Text(u"abc"); }, S_OK, -1, 0},
        {"no number and NULL", [] { return Text(u"abc"); }, Null, S_OK, 1, 0},
        {"less", [] { return Text(u"-3"); }, [] { return Integer(2); }, S_OK, -1, 2},
        {"equal at different scales", [] { return Decimal(DecimalValue(250, 2)); },
         [] { return Decimal(DecimalValue(25, 1)); }, S_OK, 0, 2},
        {"zero and negative zero", Empty, [] { return Decimal(DecimalValue(0, 3, true)); }, S_OK, 0, 2},
        {"greater", [] { return Text(u"2.0000000000000000000000000001"); }, [] { return Integer(2); }, S_OK, 1, 2},
        {"Left does not convert", [] { return Text(u"abc"); }, [] { return Integer(1); }, DISP_E_TYPEMISMATCH, 99, 1},
        {"Right does not convert", [] { return Integer(1); }, [] { return Text(u"abc"); }, DISP_E_TYPEMISMATCH, 99, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Spy().Clear();
        const Operand left = c.left();
        const Operand right = c.right();
        // 99 is not a comparison result, so seeing it afterward shows that Cmp left Result as it
        // was.
        short result = 99;
        EXPECT_EQ(object.Cmp(left.value, right.value, &result), c.code);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(Spy().conversions.size(), c.conversions);
    }
}

// Equal values: Min answers with Right and Max with Left, each with its own scale. The text
// cannot tell 2.50 from 2.5 (the formatter drops trailing zeros), so the test looks at the
// decimal that was formatted.
TEST_F(Elementary, MinAndMaxFormatTheChosenOperandItself)
{
    // 2.50 (250 at scale 2) and 2.5 (25 at scale 1) are equal in value but not in bits, so the
    // formatted decimal shows which operand was chosen.
    const DECIMAL twoFifty = DecimalValue(250, 2);
    const DECIMAL twoFive = DecimalValue(25, 1);
    const Operand left = Decimal(twoFifty);
    const Operand right = Decimal(twoFive);

    Answer answer = Call(object, &ArithmeticObject::Min, left, right);
    EXPECT_EQ(answer.code, S_OK);
    ASSERT_EQ(Spy().formats.size(), 1u);
    EXPECT_TRUE(SameDecimal(Spy().formats[0].value, twoFive));
    EXPECT_EQ(answer.text, Formatted(twoFive));

    Spy().Clear();
    answer = Call(object, &ArithmeticObject::Max, left, right);
    EXPECT_EQ(answer.code, S_OK);
    ASSERT_EQ(Spy().formats.size(), 1u);
    EXPECT_TRUE(SameDecimal(Spy().formats[0].value, twoFifty));
    EXPECT_EQ(answer.text, Formatted(twoFifty));

    // Unequal values: the smaller and the larger, again as given.
    const DECIMAL small = DecimalValue(1000, 3, true);
    const Operand smaller = Decimal(small);
    Spy().Clear();
    answer = Call(object, &ArithmeticObject::Max, smaller, left);
    ASSERT_EQ(Spy().formats.size(), 1u);
    EXPECT_TRUE(SameDecimal(Spy().formats[0].value, twoFifty));
    Spy().Clear();
    answer = Call(object, &ArithmeticObject::Min, left, smaller);
    ASSERT_EQ(Spy().formats.size(), 1u);
    EXPECT_TRUE(SameDecimal(Spy().formats[0].value, small));
    EXPECT_EQ(answer.text, u"-1");
}

// One of scale zero is added or taken away, so 1.50 becomes 2.50 and 0.50, keeping scale 2
// (mantissas 250 and 50).
TEST_F(Elementary, IncAndDecStepByOneOfScaleZero)
{
    const Operand input = Decimal(DecimalValue(150, 2));
    EXPECT_EQ(Call(object, &ArithmeticObject::Inc, input).code, S_OK);
    EXPECT_EQ(Call(object, &ArithmeticObject::Dec, input).code, S_OK);
    ASSERT_EQ(Spy().formats.size(), 2u);
    EXPECT_TRUE(SameDecimal(Spy().formats[0].value, DecimalValue(250, 2)));
    EXPECT_TRUE(SameDecimal(Spy().formats[1].value, DecimalValue(50, 2)));
}

// Each constant has 28 places and the same decimal whatever the setting; only the locale handed to
// the formatter changes.
TEST_F(Elementary, ConstantsAreTheSameUnderEveryLocale)
{
    using Getter = HRESULT (STDMETHODCALLTYPE ArithmeticObject::*)(BSTR*);
    struct Case {
        Getter getter;
        const char16_t* text;
    } cases[] = {{&ArithmeticObject::get_E, u"2.7182818284590452353602874714"},
                 {&ArithmeticObject::get_PI, u"3.1415926535897932384626433833"},
                 {&ArithmeticObject::get_LN2, u"0.6931471805599453094172321215"},
                 {&ArithmeticObject::get_LN10, u"2.3025850929940456840179914547"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text, c.text + 6));
        Spy().Clear();
        BSTR text = nullptr;
        ASSERT_EQ((object.*c.getter)(&text), S_OK);
        EXPECT_EQ(TakeText(text), c.text);
        // The text made under the system locale is freed without being checked, since that locale
        // may format differently. The setting is turned off again so the next case starts on the
        // fixed locale.
        object.put_UseSystemSettings(VARIANT_TRUE);
        ASSERT_EQ((object.*c.getter)(&text), S_OK);
        SysFreeString(text);
        object.put_UseSystemSettings(VARIANT_FALSE);
        ASSERT_EQ(Spy().formats.size(), 2u);
        EXPECT_EQ(Spy().formats[0].localeId, FixedLocaleId);
        // Locale id 0 is what the object passes while UseSystemSettings is on.
        EXPECT_EQ(Spy().formats[1].localeId, 0u);
        EXPECT_TRUE(SameDecimal(Spy().formats[0].value, Spy().formats[1].value));
        EXPECT_EQ(Spy().formats[0].value.scale, 28);
    }
}

TEST_F(Elementary, UseSystemSettingsChoosesTheLocaleOfEveryConversion)
{
    // 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so reading VARIANT_FALSE shows that the getter
    // wrote the default.
    VARIANT_BOOL setting = 7;
    EXPECT_EQ(object.get_UseSystemSettings(&setting), S_OK);
    EXPECT_EQ(setting, VARIANT_FALSE);

    const struct {
        VARIANT_BOOL put;
        VARIANT_BOOL read;
        LCID localeId;
    } steps[] = {{VARIANT_TRUE, VARIANT_TRUE, 0},
                 {VARIANT_FALSE, VARIANT_FALSE, FixedLocaleId},
                 {1, VARIANT_TRUE, 0},
                 {0, VARIANT_FALSE, FixedLocaleId},
                 {0x100, VARIANT_TRUE, 0}};
    const Operand operand = Text(u"2");
    for (const auto& step : steps) {
        SCOPED_TRACE(step.put);
        EXPECT_EQ(object.put_UseSystemSettings(step.put), S_OK);
        EXPECT_EQ(object.get_UseSystemSettings(&setting), S_OK);
        EXPECT_EQ(setting, step.read);
        Spy().Clear();
        EXPECT_EQ(Call(object, &ArithmeticObject::Add, operand, operand).text, u"4");
        ASSERT_EQ(Spy().conversions.size(), 2u);
        EXPECT_EQ(Spy().conversions[0].localeId, step.localeId);
        EXPECT_EQ(Spy().conversions[1].localeId, step.localeId);
        ASSERT_EQ(Spy().formats.size(), 1u);
        EXPECT_EQ(Spy().formats[0].localeId, step.localeId);
    }

    // A failing call leaves the setting alone.
    const Operand bad = Text(u"abc");
    // The last step left the setting on; a failing Neg must not reset it.
    EXPECT_EQ(Call(object, &ArithmeticObject::Neg, bad).code, DISP_E_TYPEMISMATCH);
    EXPECT_EQ(object.get_UseSystemSettings(&setting), S_OK);
    EXPECT_EQ(setting, VARIANT_TRUE);
}

// A missing place for the result is refused before any work.
TEST_F(Elementary, MissingResultPlaceIsRefused)
{
    const Operand one = Integer(1);
    const Operand null = Null();
    for (UnaryMember member : unaryMembers) {
        EXPECT_EQ((object.*member)(one.value, nullptr), E_POINTER);
        EXPECT_EQ((object.*member)(null.value, nullptr), E_POINTER);
    }
    for (BinaryMember member : binaryMembers) {
        EXPECT_EQ((object.*member)(one.value, one.value, nullptr), E_POINTER);
        EXPECT_EQ((object.*member)(null.value, one.value, nullptr), E_POINTER);
    }
    EXPECT_EQ(object.Round(one.value, 0, nullptr), E_POINTER);
    EXPECT_EQ(object.Cmp(one.value, one.value, nullptr), E_POINTER);
    EXPECT_EQ(object.Cmp(null.value, null.value, nullptr), E_POINTER);
    EXPECT_EQ(object.get_UseSystemSettings(nullptr), E_POINTER);
    EXPECT_EQ(object.get_E(nullptr), E_POINTER);
    EXPECT_EQ(object.get_PI(nullptr), E_POINTER);
    EXPECT_EQ(object.get_LN2(nullptr), E_POINTER);
    EXPECT_EQ(object.get_LN10(nullptr), E_POINTER);
    EXPECT_TRUE(Spy().conversions.empty());
    EXPECT_TRUE(Spy().formats.empty());
}

}  // namespace
