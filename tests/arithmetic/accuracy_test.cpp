// Results of the transcendental members against exact values (transcendental_reference.inc,
// written by make_reference_table.py), within the error that the way each member computes allows
// (decimal_reference.py gives the reasoning), counted in units in the last place that a DECIMAL
// of the reference's magnitude can hold.
#include "arithmetic_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string_view>

namespace {

struct ReferenceRow {
    const char* function;
    const char16_t* x;
    const char16_t* y;
    const char16_t* reference;
    ULONG allowedUnits;  // error allowed, in units in the last place of the reference
};

const ReferenceRow referenceRows[] = {
#include "transcendental_reference.inc"
};

DECIMAL Parse(const std::u16string& text)
{
    DECIMAL value{};
    std::u16string copy = text;
    EXPECT_EQ(VarDecFromStr(copy.data(), FixedLocaleId, 0, &value), S_OK) << std::string(text.begin(), text.end());
    return value;
}

// One unit in the last place of the reference text: 10 to the minus its number of places.
DECIMAL LastPlaceUnits(const std::u16string_view reference, ULONG units)
{
    const size_t point = reference.find(u'.');
    const BYTE places = point == std::u16string_view::npos ? 0 : BYTE(reference.size() - point - 1);
    return DecimalValue(units, places);
}

TEST(Accuracy, TranscendentalResultsAreCloseToTheExactValues)
{
    TestArithmetic object;
    for (const ReferenceRow& row : referenceRows) {
        const std::string label = std::string(row.function) + "(" +
                                  std::string(row.x, row.x + std::char_traits<char16_t>::length(row.x)) + ")";
        SCOPED_TRACE(label);
        const Operand x = Text(row.x);
        Answer answer;
        if (std::strcmp(row.function, "Power") == 0) {
            const Operand y = Text(row.y);
            answer = Call(object, &ArithmeticObject::Power, x, y);
        } else {
            const UnaryMember member = std::strcmp(row.function, "Sqrt") == 0  ? &ArithmeticObject::Sqrt
                                       : std::strcmp(row.function, "Exp") == 0 ? &ArithmeticObject::Exp
                                       : std::strcmp(row.function, "Log") == 0 ? &ArithmeticObject::Log
                                                                               : &ArithmeticObject::Log10;
            answer = Call(object, member, x);
        }
        ASSERT_EQ(answer.code, S_OK);

        DECIMAL result = Parse(answer.text);
        DECIMAL reference = Parse(row.reference);
        DECIMAL error{};
        ASSERT_EQ(VarDecSub(&result, &reference, &error), S_OK);
        ASSERT_EQ(VarDecAbs(&error, &error), S_OK);
        DECIMAL bound = LastPlaceUnits(row.reference, row.allowedUnits);
        EXPECT_NE(VarDecCmp(&error, &bound), VARCMP_GT)
            << "result " << std::string(answer.text.begin(), answer.text.end()) << ", exact "
            << std::string(row.reference, row.reference + std::char_traits<char16_t>::length(row.reference));
    }
}

}  // namespace
