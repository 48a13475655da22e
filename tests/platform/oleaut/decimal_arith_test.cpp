// The observable rules of the decimal arithmetic, case by case: scales and trailing zeros,
// rounding ties, overflow, the sign and scale of zeros, aliasing of result and operands.
#include "decimal_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace {

using decimal_test::Dec;
using decimal_test::kMax;
using decimal_test::Text;

using BinaryOp = HRESULT(WINAPI*)(LPDECIMAL, LPDECIMAL, LPDECIMAL);

// One row of the binary table. Dec parses the operand texts and Text prints the result. Both tests
// that walk the table use the same rows.
struct BinaryCase {
    const char* name;
    BinaryOp op;
    std::string left, right;
    std::string expected;  // exact text, or empty when `code` is a failure
    HRESULT code;
};

// This is 2^96 - 2, one below the largest mantissa. It puts a tie in the last kept digit at the
// very top of the range.
const std::string kMaxMinus1 = "79228162514264337593543950334";

const BinaryCase kBinary[] = {
    {"add keeps trailing zeros", VarDecAdd, "1.10", "2", "3.10", S_OK},
    {"add zeros", VarDecAdd, "0.00", "0", "0.00", S_OK},
    {"add tie to even", VarDecAdd, kMaxMinus1, "0.5", kMaxMinus1, S_OK},
    {"add above half", VarDecAdd, kMaxMinus1, "0.51", kMax, S_OK},
    {"add below half", VarDecAdd, kMax, "0.49", kMax, S_OK},
    {"add rounds to 2^96", VarDecAdd, kMax, "0.5", "", DISP_E_OVERFLOW},
    {"add overflow", VarDecAdd, kMax, "1", "", DISP_E_OVERFLOW},
    {"add drops one digit", VarDecAdd, "7.9228162514264337593543950335", "0.0000000000000000000000000001",
     "7.922816251426433759354395034", S_OK},
    {"x + -x takes the left sign", VarDecAdd, "-1", "1", "-0", S_OK},
    {"x + -x, positive left", VarDecAdd, "1", "-1", "0", S_OK},
    {"x - x, negative", VarDecSub, "-1", "-1", "-0", S_OK},
    {"zero sum takes the smaller scale's sign", VarDecAdd, "1.0", "-1", "-0.0", S_OK},
    {"zero sum, smaller scale left", VarDecAdd, "-1", "1.0", "-0.0", S_OK},
    {"zero difference, subtrahend inverted", VarDecSub, "1.0", "1", "-0.0", S_OK},
    {"two zeros, scales 5 apart", VarDecAdd, "-0", "0.00000", "-0.00000", S_OK},
    {"two zeros, scales 10 apart", VarDecAdd, "-0", "0.0000000000", "0.0000000000", S_OK},
    {"two zeros, same scale", VarDecSub, "-0.0", "-0.0", "-0.0", S_OK},
    {"sub borrows the other sign", VarDecSub, "1.5", "2.25", "-0.75", S_OK},
    {"sub, smaller scale loses", VarDecSub, "2", "2.25", "-0.25", S_OK},
    {"add past 2^63 needs 64 bits", VarDecAdd, "4611686018427387905", "4611686018427387905", "9223372036854775810",
     S_OK},
    {"add just below 2^62", VarDecAdd, "4611686018427387903", "4611686018427387903", "9223372036854775806", S_OK},
    {"add scaled past 2^64", VarDecAdd, "461168601842738790.4", "4611686018427387904", "5072854620270126694.4", S_OK},
    {"sub of 2^63 magnitudes", VarDecSub, "9223372036854775808", "-1", "9223372036854775809", S_OK},
    {"add short beside full", VarDecAdd, "0.5", "0.3333333333333333333333333333", "0.8333333333333333333333333333",
     S_OK},
    {"add short beside full, signs differ", VarDecAdd, "-0.5", "0.9999999999999999999999999999",
     "0.4999999999999999999999999999", S_OK},
    {"sub full minus short, negative", VarDecSub, "0.3333333333333333333333333333", "0.5",
     "-0.1666666666666666666666666667", S_OK},
    {"add short beside full past 96 bits", VarDecAdd, "1.5", "7.9228162514264337593543950335",
     "9.422816251426433759354395034", S_OK},
    {"add scaled to just below 2^62", VarDecAdd, "461168601842738790", "0.1", "461168601842738790.1", S_OK},
    {"add scaled to just above 2^62", VarDecAdd, "461168601842738791", "0.1", "461168601842738791.1", S_OK},
    {"sub scaled to just above 2^62", VarDecSub, "461168601842738791", "0.1", "461168601842738790.9", S_OK},
    {"add scaled and summed past 2^63", VarDecAdd, "900000000000000000", "40000000000000000.0", "940000000000000000.0",
     S_OK},
    {"add one limb scaled by 10^28", VarDecAdd, "5", "0.0000000000000000000000000001", "5.0000000000000000000000000001",
     S_OK},
    {"add one limb scaled by 10^28, signs differ", VarDecAdd, "-5", "0.0000000000000000000000000001",
     "-4.9999999999999999999999999999", S_OK},
    {"add one limb scaled by 10^28 past 96 bits", VarDecAdd, "8", "0.0000000000000000000000000001",
     "8.000000000000000000000000000", S_OK},
    {"add one limb scaled past 128 bits", VarDecAdd, "18446744073709551615", "0.0000000000000000000000000001",
     "18446744073709551615.000000000", S_OK},
    {"add two limbs scaled by 10 (scales 27 and 28)", VarDecAdd, "0.123456789012345678901234567",
     "0.3333333333333333333333333333", "0.4567901223456790122345679003", S_OK},
    {"add two limbs scaled by 10, signs differ", VarDecAdd, "-0.123456789012345678901234567",
     "0.3333333333333333333333333333", "0.2098765443209876544320987663", S_OK},
    {"add two limbs scaled by 10 on the right, right wins", VarDecAdd, "0.3333333333333333333333333333",
     "-0.987654321098765432109876543", "-0.6543209877654320987765432097", S_OK},
    {"add two limbs scaled by 10 past 96 bits", VarDecAdd, "7.922816251426433759354395034",
     "0.0000000000000000000000000001", "7.922816251426433759354395034", S_OK},
    {"add two limbs scaled by 10^19, high limb's product past 128 bits", VarDecAdd, "39614081257132168796771975168",
     "0.0000000000000000001", "39614081257132168796771975168", S_OK},
    {"add two limbs scaled by 10^20, past 128 bits", VarDecAdd, "18446744073709551616", "0.00000000000000000001",
     "18446744073709551616.000000000", S_OK},
    {"add two limbs scaled by 10^19, carried past 128 bits", VarDecAdd, "36893488147419103231", "0.0000000000000000001",
     "36893488147419103231.000000000", S_OK},
    {"add two limbs scaled by 10^10 to just past 2^128", VarDecAdd, "34028236692093846346337460744", "0.0000000001",
     "34028236692093846346337460744", S_OK},
    {"add zero beside full", VarDecAdd, "-0", "0.3333333333333333333333333333", "0.3333333333333333333333333333", S_OK},
    {"sub full from zero", VarDecSub, "0", "0.3333333333333333333333333333", "-0.3333333333333333333333333333", S_OK},
    {"zero difference of short and full takes the short's sign", VarDecAdd, "-0.5", "0.5000000000000000000000000000",
     "-0.0000000000000000000000000000", S_OK},
    {"sub of equal scales, right wins", VarDecSub, "0.3333333333333333333333333333", "0.5555555555555555555555555555",
     "-0.2222222222222222222222222222", S_OK},
    {"sub of equal scales to zero", VarDecSub, "-0.3333333333333333333333333333", "-0.3333333333333333333333333333",
     "-0.0000000000000000000000000000", S_OK},
    {"sub of equal scales, right wins by 2^64", VarDecSub, "1", "18446744073709551617", "-18446744073709551616", S_OK},
    {"sub of equal scales, right wins by less", VarDecSub, "2", "18446744073709551617", "-18446744073709551615", S_OK},
    {"mul tie", VarDecMul, "1.2345678901234567890123456789", "1.1", "1.3580246791358024679135802468", S_OK},
    {"mul tie to even at scale 28", VarDecMul, "0.0000000000000000000000000005", "0.5",
     "0.0000000000000000000000000002", S_OK},
    {"mul rounds to zero at scale 28", VarDecMul, "0.0000000000000000000000000001", "0.5",
     "0.0000000000000000000000000000", S_OK},
    {"mul max by half", VarDecMul, kMax, "0.5", "39614081257132168796771975168", S_OK},
    {"mul zero keeps scale", VarDecMul, "5", "0.00", "0.00", S_OK},
    {"mul zero keeps sign", VarDecMul, "-5", "0.00", "-0.00", S_OK},
    {"mul zero by 2^32 or more is +0", VarDecMul, "0", "4295.000000", "0", S_OK},
    {"mul zero by less than 2^32", VarDecMul, "0", "4294.000000", "0.000000", S_OK},
    {"mul zero by -max", VarDecMul, "-79228162514264337593543950335", "0.00", "0", S_OK},
    {"mul scales 48 and up", VarDecMul, "0.0000000000000000000000000001", "-0.0000000000000000000000000001", "0", S_OK},
    {"mul negative underflow", VarDecMul, "-0.0000000000000000000000000001", "0.5", "-0.0000000000000000000000000000",
     S_OK},
    {"mul overflow", VarDecMul, kMax, "2", "", DISP_E_OVERFLOW},
    {"mul overflow by 1.1", VarDecMul, kMax, "1.1", "", DISP_E_OVERFLOW},
    {"div one third", VarDecDiv, "1", "3", "0.3333333333333333333333333333", S_OK},
    {"div two thirds", VarDecDiv, "2", "3", "0.6666666666666666666666666667", S_OK},
    {"div 29 digits", VarDecDiv, "10", "3", "3.3333333333333333333333333333", S_OK},
    {"div only 28 digits fit", VarDecDiv, "80", "9", "8.888888888888888888888888889", S_OK},
    {"div near one", VarDecDiv, "1", "0.9999999999999999999999999999", "1.0000000000000000000000000001", S_OK},
    {"div exact max", VarDecDiv, kMax, "3", "26409387504754779197847983445", S_OK},
    {"div appends digits", VarDecDiv, "10", "4", "2.5", S_OK},
    {"div drops zeros", VarDecDiv, "1", "1.00", "1", S_OK},
    {"div by a half", VarDecDiv, "100", "0.5", "200", S_OK},
    {"div exact at natural scale: no zeros", VarDecDiv, "1.00", "1", "1", S_OK},
    {"div 2.50 / 0.5", VarDecDiv, "2.50", "0.5", "5", S_OK},
    {"div 7.00 / 2", VarDecDiv, "7.00", "2", "3.5", S_OK},
    {"div zero dividend", VarDecDiv, "0.00", "1", "0", S_OK},
    {"div tiny quotient", VarDecDiv, "0.0000000000000000000000000001", "3", "0", S_OK},
    {"div by max", VarDecDiv, "1", kMax, "0", S_OK},
    {"div zero by negative", VarDecDiv, "0", "-5", "-0", S_OK},
    {"div negative zero", VarDecDiv, "-0", "5", "-0", S_OK},
    {"div overflow by half", VarDecDiv, kMax, "0.5", "", DISP_E_OVERFLOW},
    {"div overflow by a tenth", VarDecDiv, kMax, "0.1", "", DISP_E_OVERFLOW},
    {"div by zero", VarDecDiv, "1", "0", "", DISP_E_DIVBYZERO},
    {"div zero by zero", VarDecDiv, "0", "0", "", DISP_E_DIVBYZERO},
    {"div by negative zero with scale", VarDecDiv, "5", "-0.00", "", DISP_E_DIVBYZERO},
    {"div rounds to 2^96 at scale 1: one digit fewer", VarDecDiv, "55459713759985036315480765235", "7",
     "7922816251426433759354395034", S_OK},
    {"div by 2^64", VarDecDiv, "1", "18446744073709551616", "0.0000000000000000000542101086", S_OK},
    {"div by 2^64 - 1", VarDecDiv, "1", "18446744073709551615", "0.0000000000000000000542101086", S_OK},
    {"div max by 2^64 + 1", VarDecDiv, kMax, "18446744073709551617", "4294967295.9999999997671693563", S_OK},
    {"div by 2^64 + 3", VarDecDiv, "3", "18446744073709551619", "0.0000000000000000001626303259", S_OK},
    {"div exact by a two-limb divisor", VarDecDiv, "3689348814.7419103232", "18446744073709551616", "0.0000000002",
     S_OK},
    {"div by a two-limb divisor below 1", VarDecDiv, "1", "0.0000000018446744073709551615",
     "542101086.24275221703311375921", S_OK},
    {"div tie in the digit beyond 96 bits, down to even", VarDecDiv, "2130000001", "268435456",
     "7.934868339449167251586914062", S_OK},
    {"div tie in the digit beyond 96 bits, up to even", VarDecDiv, "4000000003", "268435456",
     "14.901161205023527145385742188", S_OK},
    {"div of two max mantissas", VarDecDiv, "7.9228162514264337593543950335", kMax, "0.0000000000000000000000000001",
     S_OK},
    // One-limb operands. Exact quotients lose their zeros as 4a + b at once, bounded by the
    // scale and by the factors of two and five.
    {"div exact, all 19 zeros of one limb go", VarDecDiv, "1.0000000000000000000", "1", "1", S_OK},
    {"div exact at scale 0 keeps its zeros", VarDecDiv, "5000", "0.5", "10000", S_OK},
    {"div exact integer", VarDecDiv, "1000", "8", "125", S_OK},
    {"div exact, ten digits by twos", VarDecDiv, "1", "1024", "0.0009765625", S_OK},
    {"div exact of full operands, 28 zeros go", VarDecDiv, "0.5000000000000000000000000000",
     "0.2500000000000000000000000000", "2", S_OK},
    {"div exact of full operands, 26 zeros go", VarDecDiv, "0.1000000000000000000000000000",
     "0.0800000000000000000000000000", "1.25", S_OK},
    {"div exact of full operands, 7 zeros go", VarDecDiv, "0.3000000000000000000003000000",
     "0.3000000000000000000000000000", "1.000000000000000000001", S_OK},
    {"div exact, by 5^7", VarDecDiv, "1", "78125", "0.0000128", S_OK},
    {"div exact, 1.10 / 2", VarDecDiv, "1.1", "2", "0.55", S_OK},
    {"div exact, one limb of digits ending in 0", VarDecDiv, "12345678901234567890", "1", "12345678901234567890", S_OK},
    {"div exact, zeros bounded by the scale", VarDecDiv, "123456789.0000000000", "0.0000000004", "308641972500000000",
     S_OK},
    {"div exact, scales 18 and 19", VarDecDiv, "0.000000000000000001", "0.0000000000000000004", "2.5", S_OK},
    // The digit beyond 96 bits taken into the remainder: a 5 with more after it rounds up, a 4 down.
    {"div dropped digit 5 and more", VarDecDiv, "1743275784", "95", "18350271.410526315789473684211", S_OK},
    {"div dropped digit 4", VarDecDiv, "192625239", "5546", "34732.282545979084024522178146", S_OK},
    {"div one limb, just fits at scale 0", VarDecDiv, "7922816251426433759", "0.0000000001",
     "79228162514264337590000000000", S_OK},
    {"div one limb, just over at scale 0", VarDecDiv, "7922816251426433760", "0.0000000001", "", DISP_E_OVERFLOW},
    {"div one limb, far over at scale 0", VarDecDiv, "18446744073709551615", "0.0000000001", "", DISP_E_OVERFLOW},
    {"div one limb rounds to 2^96: one digit fewer", VarDecDiv, "5087164796895564908", "64209046827",
     "79228162.51426433759354395034", S_OK},
    {"div one limb rounds to 2^96, negative, scaled", VarDecDiv, "-5087164796895564.908", "64209046.827",
     "-79228162.51426433759354395034", S_OK},
    {"div by a two-limb divisor, tie down to even", VarDecDiv, "68719476736", "36893488147419103232",
     "0.0000000018626451492309570312", S_OK},
    {"div by a two-limb divisor, tie up to even", VarDecDiv, "206158430208", "36893488147419103232",
     "0.0000000055879354476928710938", S_OK},
    // Rounded quotients of two limbs that end in zeros, which then go.
    {"div rounded quotient ends in 0", VarDecDiv, "8", "21", "0.380952380952380952380952381", S_OK},
    {"div rounded quotient ends in 00", VarDecDiv, "49", "201", "0.24378109452736318407960199", S_OK},
    {"div rounded quotient ends in 0, two-limb divisor", VarDecDiv, "8", "21.0000000000000000000",
     "0.380952380952380952380952381", S_OK},
    {"div rounded quotient ends in 00000", VarDecDiv, "9997933", "526954", "18.9730659602166413007587", S_OK},
};

// The result is compared only when the row expects success. Whatever an operation leaves in r
// after a failure is not checked.
TEST(DecimalArithmetic, BinaryOperationsFollowTheRules)
{
    for (const BinaryCase& c : kBinary) {
        // r starts zeroed, including its reserved word.
        DECIMAL a = Dec(c.left), b = Dec(c.right), r{};
        const HRESULT hr = c.op(&a, &b, &r);
        EXPECT_EQ(hr, c.code) << c.name;
        if (SUCCEEDED(c.code)) {
            EXPECT_EQ(Text(r), c.expected) << c.name;
        }
    }
}

// The result pointer aliases one operand. This passes only if each operation takes everything it
// needs from both operands before it writes the result.
TEST(DecimalArithmetic, ResultMayBeEitherOperand)
{
    for (const BinaryCase& c : kBinary) {
        if (FAILED(c.code))
            continue;
        DECIMAL a = Dec(c.left), b = Dec(c.right);
        ASSERT_EQ(c.op(&a, &b, &a), S_OK) << c.name;
        EXPECT_EQ(Text(a), c.expected) << c.name << " (into the left operand)";
        // The first call overwrote a, so a is parsed again. b is still intact because a was the
        // destination.
        a = Dec(c.left);
        ASSERT_EQ(c.op(&a, &b, &b), S_OK) << c.name;
        EXPECT_EQ(Text(b), c.expected) << c.name << " (into the right operand)";
    }
}

TEST(DecimalArithmetic, ResultLeavesTheReservedWordAlone)
{
    // Inside a VARIANT the reserved word is the type: arithmetic into decVal keeps it.
    VARIANT v;
    v.vt = VT_DECIMAL;
    DECIMAL a = Dec("1.5"), b = Dec("2");
    ASSERT_EQ(VarDecMul(&a, &b, &v.decVal), S_OK);
    EXPECT_EQ(v.vt, VT_DECIMAL);
    // The scales of a product add, 1 + 0, so 1.5 * 2 prints as "3.0" with its zero kept.
    EXPECT_EQ(Text(v.decVal), "3.0");
}

// places is read only by the VarDecRound cases.
struct UnaryCase {
    const char* name;
    std::string operand;
    int places;  // VarDecRound only
    std::string expected;
    HRESULT code;
};

// A dropped part of exactly one half goes to the even digit. For example, 1.005 to 2 places is a
// tie that stays at 1.00, while any digit beyond the 5 makes it more than half. Asking for more
// places than the scale, even 29, leaves the value unchanged. Negative places are refused with
// E_INVALIDARG.
TEST(DecimalArithmetic, RoundHalfToEven)
{
    const UnaryCase cases[] = {
        {"2.5", "2.5", 0, "2", S_OK},
        {"1.5", "1.5", 0, "2", S_OK},
        {"-2.5", "-2.5", 0, "-2", S_OK},
        {"sticky digits", "2.5000001", 0, "3", S_OK},
        {"keeps zeros", "1.996", 2, "2.00", S_OK},
        {"1.005", "1.005", 2, "1.00", S_OK},
        {"to zero at scale 27", "0.0000000000000000000000000005", 27, "0.000000000000000000000000000", S_OK},
        {"places beyond scale", "1.2", 5, "1.2", S_OK},
        {"places beyond 28", "1.25", 29, "1.25", S_OK},
        {"negative zero result", "-0.4", 0, "-0", S_OK},
        {"wide drop", "1234.5678901234567890123456789", 1, "1234.6", S_OK},
        {"negative places", "1.5", -1, "", E_INVALIDARG},
    };
    for (const UnaryCase& c : cases) {
        DECIMAL a = Dec(c.operand), r{};
        EXPECT_EQ(VarDecRound(&a, c.places, &r), c.code) << c.name;
        if (SUCCEEDED(c.code)) {
            EXPECT_EQ(Text(r), c.expected) << c.name;
        }
    }
}

// Fix cuts toward zero and Int toward minus infinity, so -0.5 gives -0 and -1 respectively. Both
// drop the scale, as in 12.00 to 12 and -0.00 to -0, but keep a negative zero's sign. Neg and Abs
// only flip or clear the sign and keep the scale. Each row runs twice, the second time with the
// operand as the result.
TEST(DecimalArithmetic, IntFixNegAbs)
{
    struct Case {
        HRESULT(WINAPI* op)(LPDECIMAL, LPDECIMAL);
        std::string operand, expected;
    };
    const Case cases[] = {
        {VarDecFix, "-0.5", "-0"},  {VarDecFix, "-1.5", "-1"},
        {VarDecFix, "12.00", "12"}, {VarDecFix, "-7", "-7"},
        {VarDecInt, "-0.5", "-1"},  {VarDecInt, "-1.5", "-2"},
        {VarDecInt, "-1.0", "-1"},  {VarDecInt, "-0.00", "-0"},
        {VarDecInt, "1.9", "1"},    {VarDecInt, "-0.0000000000000000000000000001", "-1"},
        {VarDecNeg, "0", "-0"},     {VarDecNeg, "0.00", "-0.00"},
        {VarDecNeg, "-1.5", "1.5"}, {VarDecAbs, "-1.50", "1.50"},
        {VarDecAbs, "-0", "0"},
    };
    for (const Case& c : cases) {
        DECIMAL a = Dec(c.operand), r{};
        ASSERT_EQ(c.op(&a, &r), S_OK) << c.operand;
        EXPECT_EQ(Text(r), c.expected) << c.operand;
        ASSERT_EQ(c.op(&a, &a), S_OK) << c.operand;
        EXPECT_EQ(Text(a), c.expected) << c.operand << " in place";
    }
}

// Order is by value, not representation. 1.0 equals 1, and 0 equals -0.000. The last row compares
// a value with one about a tenth of it, where aligning the left to scale 1 would need more than 96
// bits.
TEST(DecimalArithmetic, CompareByValue)
{
    struct Case {
        std::string left, right;
        HRESULT order;
    };
    const Case cases[] = {
        {"1.0", "1", VARCMP_EQ},
        {"2.50", "2.5", VARCMP_EQ},
        {kMax, "7.9228162514264337593543950335", VARCMP_GT},
        {"0", "-0.000", VARCMP_EQ},
        {"0", "-0.0000000000000000000000000001", VARCMP_GT},
        {"-0", "0.0000000000000000000000000001", VARCMP_LT},
        {"-2", "-10", VARCMP_GT},
        {"-0.0000000000000000000000000001", "-79228162514264337593543950335", VARCMP_GT},
        {"79228162514264337593543950335", "7922816251426433759354395033.6", VARCMP_GT},
    };
    for (const Case& c : cases) {
        DECIMAL a = Dec(c.left), b = Dec(c.right);
        EXPECT_EQ(VarDecCmp(&a, &b), c.order) << c.left << " vs " << c.right;
    }
}

// The double is first made a decimal of 15 significant digits, the same as VarDecFromR8. So 1e-28
// compares equal to one unit at scale 28, and 0.0 compares smaller. NaN and infinity cannot
// convert, so the call returns DISP_E_OVERFLOW instead of an order.
TEST(DecimalArithmetic, CompareWithDoubleConvertsItFirst)
{
    DECIMAL a = Dec("0.1000000000000000055511151231");
    EXPECT_EQ(VarDecCmpR8(&a, 0.1), VARCMP_GT);  // 0.1 becomes 0.1 exactly, 15 digits
    DECIMAL b = Dec("66.5");
    EXPECT_EQ(VarDecCmpR8(&b, 66.5), VARCMP_EQ);
    DECIMAL tiny = Dec("0.0000000000000000000000000001");
    EXPECT_EQ(VarDecCmpR8(&tiny, 1e-28), VARCMP_EQ);
    EXPECT_EQ(VarDecCmpR8(&tiny, 0.0), VARCMP_GT);
    EXPECT_EQ(VarDecCmpR8(&tiny, std::nan("")), DISP_E_OVERFLOW);
    EXPECT_EQ(VarDecCmpR8(&tiny, HUGE_VAL), DISP_E_OVERFLOW);
}

// Scale 29 is one above the largest, and sign 0x81 has a bit besides DECIMAL_NEG. Arithmetic,
// rounding, comparison and conversion refuse them with E_INVALIDARG. Null operand and result
// pointers are refused the same way.
TEST(DecimalArithmetic, MalformedOperandsAreRefused)
{
    DECIMAL bad = Dec("1"), one = Dec("1"), r{};
    bad.scale = 29;
    EXPECT_EQ(VarDecAdd(&bad, &one, &r), E_INVALIDARG);
    EXPECT_EQ(VarDecSub(&one, &bad, &r), E_INVALIDARG);
    EXPECT_EQ(VarDecMul(&bad, &one, &r), E_INVALIDARG);
    EXPECT_EQ(VarDecDiv(&one, &bad, &r), E_INVALIDARG);
    EXPECT_EQ(VarDecRound(&bad, 0, &r), E_INVALIDARG);
    EXPECT_EQ(VarDecFix(&bad, &r), E_INVALIDARG);
    EXPECT_EQ(VarDecCmp(&bad, &one), E_INVALIDARG);
    double d;
    EXPECT_EQ(VarR8FromDec(&bad, &d), E_INVALIDARG);
    DECIMAL badSign = Dec("1");
    badSign.sign = 0x81;
    EXPECT_EQ(VarR8FromDec(&badSign, &d), E_INVALIDARG);
    EXPECT_EQ(VarDecAdd(nullptr, &one, &r), E_INVALIDARG);
    EXPECT_EQ(VarDecDiv(&one, &one, nullptr), E_INVALIDARG);

    // Sums check the scale on each of their paths: one-limb, wide and zero mantissas, on either
    // side and on both at once (equal scales).
    for (const char* text : {"1", "0", "79228162514264337593543950335"}) {
        DECIMAL a = Dec(text), b = Dec(text);
        a.scale = 29;
        EXPECT_EQ(VarDecAdd(&a, &b, &r), E_INVALIDARG) << text;
        EXPECT_EQ(VarDecSub(&b, &a, &r), E_INVALIDARG) << text;
        // With both scales bad, the operands have equal scales and take the equal-scale path,
        // which must check as well.
        b.scale = 29;
        EXPECT_EQ(VarDecAdd(&a, &b, &r), E_INVALIDARG) << text;
        EXPECT_EQ(VarDecSub(&a, &b, &r), E_INVALIDARG) << text;
    }
}

// Doubles keep 15 significant digits, rounded half to even at the fifteenth, and then lose their
// trailing zeros. For example, 1000000000000005 has 16 digits, so 100000000000000.5 rounds to the
// even ...000; 1000000000000015 gives ...001.5, which rounds to ...002, shown as 1000000000000020.
// Magnitudes under half of 1e-28 become +0, even when negative.
TEST(DecimalConversions, FromDoubleKeepsFifteenDigits)
{
    struct Case {
        double value;
        std::string expected;
    };
    const Case cases[] = {
        {0.1, "0.1"},
        {1.5, "1.5"},
        {100.0, "100"},
        {1e20, "100000000000000000000"},
        {123456789012345678.0, "123456789012346000"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {1234567.890123456789, "1234567.89012346"},
        {9.5e-15, "0.0000000000000095"},
        {1e-28, "0.0000000000000000000000000001"},
        {2.5e-28, "0.0000000000000000000000000002"},
        {1.5e-28, "0.0000000000000000000000000002"},
        {5e-29, "0"},
        {-1e-29, "0"},
        {-0.0, "0"},
        {1000000000000005.0, "1000000000000000"},
        {1000000000000015.0, "1000000000000020"},
        {7.92281625142643e28, "79228162514264300000000000000"},
        {-66.5, "-66.5"},
        // Either side of 2^-44 and 2^49, where the scaling by 10^p changes from a clamped p or a
        // division to a plain product.
        {5.684341886080802e-14, "0.000000000000056843418860808"},
        {5.684341886080801e-14, "0.000000000000056843418860808"},
        {562949953421312.0, "562949953421312"},
        {562949953421311.94, "562949953421312"},
        // Ties at the fifteenth digit, after the step that adds a digit and without it.
        {0.5342597172261185, "0.534259717226118"},
        {-0.5342597172261185, "-0.534259717226118"},
        {9158.081162727365, "9158.08116272736"},
        {81134495536.00075, "81134495536.0008"},
        {82573197551344.84, "82573197551344.8"},
        {0.0001956483210040715, "0.000195648321004072"},
        {6.287509738963655, "6.28750973896366"},
        {26.08518313822475, "26.0851831382248"},
        // More trailing zeros than places: at most p of them go, and at most 14 (the largest
        // double below 1 rounds to 10^15 with p = 15, and keeps one zero).
        {100000.0, "100000"},
        {123000.0, "123000"},
        {100000000000000.0, "100000000000000"},
        {500000000000000.0, "500000000000000"},
        {0.9999999999999999, "1.0"},
        {-2.0, "-2"},
    };
    for (const Case& c : cases) {
        DECIMAL r{};
        ASSERT_EQ(VarDecFromR8(c.value, &r), S_OK) << c.expected;
        EXPECT_EQ(Text(r), c.expected);
    }
    DECIMAL r{};
    // 2^96 itself is just past the largest mantissa. NaN and infinity overflow as well.
    EXPECT_EQ(VarDecFromR8(79228162514264337593543950336.0, &r), DISP_E_OVERFLOW);
    EXPECT_EQ(VarDecFromR8(std::nan(""), &r), DISP_E_OVERFLOW);
    EXPECT_EQ(VarDecFromR8(-HUGE_VAL, &r), DISP_E_OVERFLOW);
}

// VarDecFromR8's documented steps, each written out plainly: the reference for the check below.
HRESULT FifteenDigitsStepByStep(double x, DECIMAL* out)
{
    // Indexed by p from 0 to 28.
    static const double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,
                                     1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19,
                                     1e20, 1e21, 1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28};
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    // For a normal double, e is its exponent plus one, so |x| lies in [2^(e-1), 2^e). For 1.5 the
    // raw field is 1023 and e = 1. Zero and subnormals have a raw field of 0, giving e = -1022.
    // NaN and infinity have 0x7FF, giving e = 1025, which overflows.
    const int e = int((bits >> 52) & 0x7FF) - 1022;
    // Each early return leaves +0 at scale 0. wReserved is left alone, and the caller compares the
    // whole struct.
    out->Hi32 = 0;
    out->sign = 0;
    out->scale = 0;
    out->Lo64 = 0;
    // e < -94 means |x| < 2^-95, about 2.5e-29, which is below half of 1e-28 and so rounds to
    // zero.
    if (e < -94)
        return S_OK;
    // e > 96 means |x| >= 2^96, which no mantissa holds.
    if (e > 96)
        return DISP_E_OVERFLOW;
    // 19728 / 65536 is about 0.30103, close to log10(2), so the floor estimates the decimal
    // exponent of 2^e. Then p is the power of ten that brings |x| to about 15 integer digits. For
    // 1.5, floor(0.30) = 0 and p = 14.
    int p = 14 - int(std::floor(e * 19728 / 65536.0));
    double y = std::fabs(x);
    // p is capped at 28, the most places a decimal has. A negative p divides instead.
    if (p >= 0) {
        p = std::min(p, 28);
        y = y * kPowers[p];
    } else if (p != -1 || y >= 1e15) {
        y = y / kPowers[-p];
    } else {
        p = 0;
    }
    // The estimate can leave only 14 integer digits. One more digit is then taken if the cap
    // allows. For 1.5, y = 1.5e14 is not below 10^14, so nothing changes.
    if (y < 1e14 && p < 28) {
        y = y * 10;
        p = p + 1;
    }
    uint64_t n = uint64_t(y);
    const double f = y - double(n);
    // The fraction decides the rounding. Exactly one half goes up only from an odd n, which is
    // half to even.
    if (f > 0.5 || (f == 0.5 && n % 2 == 1))
        n = n + 1;
    // A value that rounds to zero returns +0, even when negative.
    if (n == 0)
        return S_OK;
    // For negative p, the 15 digits are multiplied back by 10^-p in 128 bits. Any result of 2^96
    // or more overflows.
    if (p < 0) {
        unsigned __int128 m = n;
        for (int i = 0; i < -p; ++i)
            m *= 10;
        if (m >> 96 != 0)
            return DISP_E_OVERFLOW;
        out->Lo64 = uint64_t(m);
        out->Hi32 = ULONG(uint64_t(m >> 64));
    } else {
        // Trailing zeros go by trying 10^8, 10^4, 10^2 and 10^1 once each. No more zeros than the
        // scale p, and never more than 14, may go. For 1.5: n = 150000000000000 at p = 14 becomes
        // 1500000 at p = 6, then 150 at p = 2, then 15 at p = 1, which prints 1.5.
        int budget = std::min(p, 14);
        for (int k : {8, 4, 2, 1}) {
            const uint64_t power = uint64_t(kPowers[k]);
            if (k <= budget && n % power == 0) {
                n /= power;
                p -= k;
                budget -= k;
            }
        }
        out->Lo64 = n;
        out->scale = BYTE(p);
    }
    // The sign bit is applied only here, so every zero returned earlier is positive.
    out->sign = (bits >> 63) != 0 ? DECIMAL_NEG : 0;
    return S_OK;
}

// VarDecFromR8 is checked byte for byte against the reference on 3.2 million doubles, eight per
// iteration. The fixed seed draws the same doubles on every run.
TEST(DecimalConversions, FromDoubleFollowsTheStepsOnMillionsOfDoubles)
{
    std::mt19937_64 random(20261214);
    std::vector<double> values;
    const auto add = [&](double v) {
        values.push_back(v);
        values.push_back(std::nextafter(v, 0.0));
        values.push_back(std::nextafter(v, HUGE_VAL));
    };
    for (int i = 0; i < 400000; ++i) {
        // Any bit pattern: every exponent, NaNs, infinities, subnormals, both signs.
        uint64_t bits = random();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
        // Exponents around the converted range, any mantissa.
        bits = (bits & 0x800FFFFFFFFFFFFF) | (uint64_t(1022 - 100 + int(random() % 200)) << 52);
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
        // Decimal-looking values: 1 to 17 digits, a power of ten from 10^-22 to 10^22.
        const uint64_t digits = random() % 100000000000000000 / uint64_t(std::pow(10.0, double(random() % 17)));
        const int shift = int(random() % 45) - 22;
        // add also pushes the two neighbouring doubles, so ties and range boundaries are tried
        // from both sides.
        add(shift < 0 ? double(digits) / std::pow(10.0, -shift) : double(digits) * std::pow(10.0, shift));
        // Ratios k/m, as from a division.
        add(double(random() % 1000000 + 1) / double(random() % 1000000 + 1));
    }
    int mismatches = 0;
    for (double v : values) {
        DECIMAL expected{}, actual{};
        // Both outputs get the same nonzero reserved word, so memcmp also catches a conversion
        // that writes into it.
        expected.wReserved = actual.wReserved = 0x5AA5;
        const HRESULT expectedCode = FifteenDigitsStepByStep(v, &expected);
        const HRESULT actualCode = VarDecFromR8(v, &actual);
        // After a failure only the codes are compared. After a success all 16 bytes are compared
        // too.
        if (actualCode != expectedCode ||
            (SUCCEEDED(expectedCode) && std::memcmp(&actual, &expected, sizeof actual) != 0)) {
            uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            // Only the first 20 mismatches are described, but all of them are counted.
            if (++mismatches <= 20)
                ADD_FAILURE() << std::hex << "double bits " << bits << ": expected " << Text(expected) << " (code "
                              << expectedCode << "), got " << Text(actual) << " (code " << actualCode << ")";
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << values.size() << " doubles";
}

TEST(DecimalConversions, FloatCurrencyAndIntegers)
{
    // Floats keep 7 significant digits. 16777217 has no float and is stored as 16777216, which
    // rounds to 1677722 and prints as 16777220. 3e38 is far beyond 2^96.
    DECIMAL r{};
    ASSERT_EQ(VarDecFromR4(0.1f, &r), S_OK);
    EXPECT_EQ(Text(r), "0.1");
    ASSERT_EQ(VarDecFromR4(16777217.0f, &r), S_OK);
    EXPECT_EQ(Text(r), "16777220");
    ASSERT_EQ(VarDecFromR4(3e38f, &r), DISP_E_OVERFLOW);

    // CY is an integer scaled by 10^4, so its four places are kept as the scale: 15000 gives
    // 1.5000. INT64_MIN converts without overflow.
    CY cy;
    cy.int64 = 15000;
    ASSERT_EQ(VarDecFromCy(cy, &r), S_OK);
    EXPECT_EQ(Text(r), "1.5000");
    cy.int64 = -1;
    ASSERT_EQ(VarDecFromCy(cy, &r), S_OK);
    EXPECT_EQ(Text(r), "-0.0001");
    cy.int64 = INT64_MIN;
    ASSERT_EQ(VarDecFromCy(cy, &r), S_OK);
    EXPECT_EQ(Text(r), "-922337203685477.5808");

    ASSERT_EQ(VarDecFromI8(INT64_MIN, &r), S_OK);
    EXPECT_EQ(Text(r), "-9223372036854775808");
    ASSERT_EQ(VarDecFromUI8(UINT64_MAX, &r), S_OK);
    EXPECT_EQ(Text(r), "18446744073709551615");
    // VARIANT_TRUE is -1.
    ASSERT_EQ(VarDecFromBool(VARIANT_TRUE, &r), S_OK);
    EXPECT_EQ(Text(r), "-1");
    ASSERT_EQ(VarDecFromI1(-128, &r), S_OK);
    EXPECT_EQ(Text(r), "-128");
}

TEST(DecimalConversions, ToDoubleAndIntegers)
{
    DECIMAL a = Dec("7.9228162514264337593543950335");
    double d = 0;
    ASSERT_EQ(VarR8FromDec(&a, &d), S_OK);
    EXPECT_EQ(d, 7.9228162514264344);  // not the nearest double: the library's own formula
    DECIMAL negativeZero = Dec("-0");
    // A negative zero converts to a double -0.0 with the sign kept.
    ASSERT_EQ(VarR8FromDec(&negativeZero, &d), S_OK);
    EXPECT_TRUE(d == 0 && std::signbit(d));

    struct Case {
        std::string value;
        HRESULT i2Code;
        SHORT i2;
    };
    // Each value is rounded half to even before the range is checked. So 32766.5 gives 32766, but
    // 32767.5 rounds to 32768 and overflows. -32768.5 gives -32768, 2.5 gives 2, and -0.5 gives 0.
    const Case cases[] = {{"32766.5", S_OK, 32766},   {"32767.5", DISP_E_OVERFLOW, 0},
                          {"-32768.5", S_OK, -32768}, {"-32769", DISP_E_OVERFLOW, 0},
                          {"2.5", S_OK, 2},           {"-0.5", S_OK, 0}};
    for (const Case& c : cases) {
        DECIMAL v = Dec(c.value);
        SHORT s = 0;
        EXPECT_EQ(VarI2FromDec(&v, &s), c.i2Code) << c.value;
        if (SUCCEEDED(c.i2Code)) {
            EXPECT_EQ(s, c.i2) << c.value;
        }
    }
    // -0.4 rounds to 0, so the unsigned conversion succeeds.
    DECIMAL v = Dec("-0.4");
    ULONG u = 7;
    EXPECT_EQ(VarUI4FromDec(&v, &u), S_OK);
    EXPECT_EQ(u, 0u);
    // 4294967295.5 is a tie that rounds up to the even 4294967296, which is beyond ULONG.
    v = Dec("4294967295.5");
    EXPECT_EQ(VarUI4FromDec(&v, &u), DISP_E_OVERFLOW);
    v = Dec("1.23456");
    // CY keeps four places, so 1.23456 rounds to 1.2346 and is stored as 12346.
    CY cy;
    ASSERT_EQ(VarCyFromDec(&v, &cy), S_OK);
    EXPECT_EQ(cy.int64, 12346);
    v = Dec(kMax);
    EXPECT_EQ(VarCyFromDec(&v, &cy), DISP_E_OVERFLOW);
    LONG l;
    // -2147483648.4 rounds to INT32_MIN, which is still in range.
    v = Dec("-2147483648.4");
    ASSERT_EQ(VarI4FromDec(&v, &l), S_OK);
    EXPECT_EQ(l, INT32_MIN);
    VARIANT_BOOL b;
    // A zero of any scale is false, and any nonzero value, however small, is true.
    v = Dec("0.000");
    ASSERT_EQ(VarBoolFromDec(&v, &b), S_OK);
    EXPECT_EQ(b, VARIANT_FALSE);
    v = Dec("-0.001");
    ASSERT_EQ(VarBoolFromDec(&v, &b), S_OK);
    EXPECT_EQ(b, VARIANT_TRUE);
}

// VariantChangeTypeEx of decimal `d` to `vt`, its code; a failure leaves the destination empty.
HRESULT DecimalAs(DECIMAL d, VARTYPE vt)
{
    VARIANT src, dest;
    VariantInit(&dest);
    src.decVal = d;
    // vt is set after decVal because the decimal's reserved word overlays vt. Setting vt first
    // would be overwritten by the copy.
    src.vt = VT_DECIMAL;
    const HRESULT hr = VariantChangeTypeEx(&dest, &src, 0x409, 0, vt);
    if (FAILED(hr)) {
        EXPECT_EQ(dest.vt, VT_EMPTY) << vt;
    }
    // This frees the string left by a successful conversion to VT_BSTR.
    VariantClear(&dest);
    return hr;
}

// The code of a conversion of decimal `d` to a `Result`.
template <typename Result, HRESULT(WINAPI* kConvert)(DECIMAL*, Result*)>
HRESULT Through(DECIMAL d)
{
    // d is taken by value, so each conversion reads a local copy through a pointer.
    Result out{};
    return kConvert(&d, &out);
}

HRESULT BstrOf(DECIMAL d)
{
    BSTR out = nullptr;
    const HRESULT hr = VarBstrFromDec(&d, 0x409, 0, &out);
    // After a failure out may still be null, which SysFreeString accepts.
    SysFreeString(out);
    return hr;
}

// Every conversion out of a decimal refuses one whose sign byte holds more than DECIMAL_NEG or
// whose scale is above 28, also when the mantissa is zero and the value would not matter.
TEST(DecimalConversions, MalformedDecimalsAreRefusedByEveryConversion)
{
    struct Malformed {
        BYTE sign, scale;
        ULONG64 low;
    } const malformed[] = {{0x01, 0, 0}, {0x40, 0, 0},  {0x7F, 0, 0},         {0x81, 0, 0},
                           {0xFF, 2, 5}, {0x00, 29, 0}, {DECIMAL_NEG, 29, 1}, {0x00, 255, 7}};
    struct Conversion {
        const char* name;
        // Lambdas without captures convert to this plain pointer, so typed and VARIANT conversions
        // share one table.
        HRESULT (*convert)(DECIMAL);
    };
    const Conversion conversions[] = {
        {"VarR8FromDec", Through<DOUBLE, VarR8FromDec>},
        {"VarR4FromDec", Through<FLOAT, VarR4FromDec>},
        {"VarI2FromDec", Through<SHORT, VarI2FromDec>},
        {"VarI4FromDec", Through<LONG, VarI4FromDec>},
        {"VarI8FromDec", Through<LONG64, VarI8FromDec>},
        {"VarUI4FromDec", Through<ULONG, VarUI4FromDec>},
        {"VarCyFromDec", Through<CY, VarCyFromDec>},
        {"VarBoolFromDec", Through<VARIANT_BOOL, VarBoolFromDec>},
        {"VarBstrFromDec", BstrOf},
        {"to VT_I2", [](DECIMAL d) { return DecimalAs(d, VT_I2); }},
        {"to VT_BOOL", [](DECIMAL d) { return DecimalAs(d, VT_BOOL); }},
        {"to VT_BSTR", [](DECIMAL d) { return DecimalAs(d, VT_BSTR); }},
    };
    for (const Malformed& m : malformed) {
        // Zero-initialising leaves Hi32 and the reserved word at 0. Only the sign, scale and low
        // mantissa of each row are set.
        DECIMAL d{};
        d.sign = m.sign;
        d.scale = m.scale;
        d.Lo64 = m.low;
        for (const Conversion& c : conversions)
            EXPECT_EQ(c.convert(d), E_INVALIDARG) << c.name << " sign " << int(m.sign) << " scale " << int(m.scale);
    }
}

// A boolean becomes -1 for every negative value, as VARIANT_TRUE; 0 and the positive values keep
// their value. VariantChangeTypeEx takes the same way.
TEST(DecimalConversions, NegativeBooleansBecomeMinusOne)
{
    struct Case {
        VARIANT_BOOL value;
        const char* expected;
    } const cases[] = {{VARIANT_TRUE, "-1"}, {-2, "-1"}, {-32768, "-1"}, {0, "0"}, {1, "1"}, {2, "2"},
                       {32767, "32767"}};
    for (const Case& c : cases) {
        // d starts as 99, so a conversion that left it untouched could not pass as "0".
        DECIMAL d = Dec("99");
        ASSERT_EQ(VarDecFromBool(c.value, &d), S_OK) << c.value;
        EXPECT_EQ(Text(d), c.expected) << c.value;

        // The same value through VariantChangeTypeEx must give the same text.
        VARIANT src, dest;
        VariantInit(&dest);
        src.vt = VT_BOOL;
        src.boolVal = c.value;
        ASSERT_EQ(VariantChangeTypeEx(&dest, &src, 0x409, 0, VT_DECIMAL), S_OK) << c.value;
        ASSERT_EQ(dest.vt, VT_DECIMAL);
        EXPECT_EQ(Text(dest.decVal), c.expected) << "VariantChangeTypeEx " << c.value;
    }
}

}  // namespace
