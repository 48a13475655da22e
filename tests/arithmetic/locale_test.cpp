// Runs with the process's regional settings set to German (see CMakeLists.txt): decimal comma,
// full stop as the group separator.
#include "arithmetic_test_support.h"

#include <gtest/gtest.h>

namespace {

TEST(RegionalSettings, TwoObjectsReadTheSameTextDifferently)
{
    TestArithmetic fixed;
    TestArithmetic regional;
    ASSERT_EQ(regional.put_UseSystemSettings(VARIANT_TRUE), S_OK);

    const Operand comma = Text(u"1,5");
    const Operand stop = Text(u"2.25");
    const Operand zero = Integer(0);
    EXPECT_EQ(Call(fixed, &ArithmeticObject::Add, comma, zero).text, u"15");
    EXPECT_EQ(Call(regional, &ArithmeticObject::Add, comma, zero).text, u"1,5");
    EXPECT_EQ(Call(fixed, &ArithmeticObject::Add, stop, zero).text, u"2.25");
    EXPECT_EQ(Call(regional, &ArithmeticObject::Add, stop, zero).text, u"225");

    BSTR pi = nullptr;
    ASSERT_EQ(regional.get_PI(&pi), S_OK);
    EXPECT_EQ(TakeText(pi), u"3,1415926535897932384626433833");

    // Back to the fixed locale.
    ASSERT_EQ(regional.put_UseSystemSettings(VARIANT_FALSE), S_OK);
    EXPECT_EQ(Call(regional, &ArithmeticObject::Add, comma, zero).text, u"15");
}

}  // namespace
