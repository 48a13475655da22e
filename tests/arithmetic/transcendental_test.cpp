/*
 * Tests how Sqrt, Exp, Log, Log10 and Power fail and succeed at the edges of their domains. A
 * domain error must return DISP_E_EXCEPTION, leave the out text as it was and put a fixed
 * description into the thread's error information. Any other failure returns its own code and must
 * keep whatever error information was set before the call. SetUp clears the spy's records and the
 * error information, and TearDown turns allocation failures off again, so no case sees what an
 * earlier one left behind. The spy's format records show the scale of a result, which its text
 * cannot.
 */
#include "arithmetic_test_support.h"
#include "library_spy.h"

#include <gtest/gtest.h>
#include <numbrel_platform.h>

namespace {

// What the thread's error information says, taken from it (which clears it).
struct ReportedError {
    bool present = false;
    GUID guid{};
    std::u16string source;
    std::u16string description;
    std::u16string helpFile;
    // 99 is a value no check expects, so a test can tell that GetHelpContext really wrote the
    // field; the domain tests expect 0.
    DWORD helpContext = 99;
};

ReportedError TakeReportedError()
{
    ReportedError reported;
    IErrorInfo* info = nullptr;
    // Any answer other than S_OK, such as when no error is set, returns a record whose present
    // stays false and whose other fields keep their defaults.
    if (GetErrorInfo(0, &info) != S_OK)
        return reported;
    reported.present = true;
    info->GetGUID(&reported.guid);
    // One BSTR variable serves all three getters, because TakeText turns each text into a
    // u16string before the next getter writes to it.
    BSTR text = nullptr;
    info->GetSource(&text);
    reported.source = TakeText(text);
    info->GetDescription(&text);
    reported.description = TakeText(text);
    info->GetHelpFile(&text);
    reported.helpFile = TakeText(text);
    info->GetHelpContext(&reported.helpContext);
    info->Release();
    return reported;
}

constexpr const char16_t* kNegativeRoot = u"Sqrt(): Argument cannot be negative";
constexpr const char16_t* kTooLarge = u"Exp(): Argument too large";
constexpr const char16_t* kNotPositive = u"Log(): Zero or negative used as argument";

class Transcendental : public ::testing::Test {
protected:
    void SetUp() override
    {
        Spy().Clear();
        // Clearing the error information here keeps an error that an earlier test left from making
        // TakeReportedError report present.
        SetErrorInfo(0, nullptr);
    }
    void TearDown() override
    {
        // This is the value ErrorObjectThatCannotBeMadeStillFailsTheCall uses to turn failures off
        // again, so a test that stops early at an assertion does not leave allocations failing for
        // the next test.
        PlatformFailAllocationsAfter(-1);
        SetErrorInfo(0, nullptr);
    }
    TestArithmetic object;
};

// Calls the member a case names, with one operand or two made for the call.
Answer CallCase(ArithmeticObject& object, UnaryMember unary, BinaryMember binary, Operand (*first)(),
                Operand (*second)())
{
    const Operand left = first();
    // A case with a unary member never calls second, so the table can leave it null for the
    // one-operand cases.
    if (unary != nullptr)
        return Call(object, unary, left);
    const Operand right = second();
    return Call(object, binary, left, right);
}

struct DomainCase {
    const char* name;
    UnaryMember unary;
    BinaryMember binary;
    Operand (*first)();
    Operand (*second)();
    const char16_t* message;
};

// Several cases sit right at a bound. A negative zero of scale 2 and the smallest negative decimal
// are both refused by Sqrt. For Log, 76000000000000000000000000000 is 7.6e28, just past e^66.5,
// whose digits start 75959 (see ExpAtTheBoundSucceeds). Power reports 10^29 and 10^-29 both as too
// large.
const DomainCase domainCases[] = {
    {"Sqrt of -1", &ArithmeticObject::Sqrt, nullptr, [] { return Integer(-1); }, nullptr, kNegativeRoot},
    {"Sqrt of -0", &ArithmeticObject::Sqrt, nullptr, [] { return Decimal(DecimalValue(0, 2, true)); }, nullptr,
     kNegativeRoot},
    {"Sqrt of a tiny negative", &ArithmeticObject::Sqrt, nullptr,
     [] { return Text(u"-0.0000000000000000000000000001"); }, nullptr, kNegativeRoot},
    {"Exp of 66.6", &ArithmeticObject::Exp, nullptr, [] { return Text(u"66.6"); }, nullptr, kTooLarge},
    {"Exp of -66.6", &ArithmeticObject::Exp, nullptr, [] { return Text(u"-66.6"); }, nullptr, kTooLarge},
    {"Exp just above the bound", &ArithmeticObject::Exp, nullptr, [] { return Text(u"66.5000000000000000000000001"); },
     nullptr, kTooLarge},
    {"Log of 0", &ArithmeticObject::Log, nullptr, [] { return Integer(0); }, nullptr, kNotPositive},
    {"Log of empty", &ArithmeticObject::Log, nullptr, Empty, nullptr, kNotPositive},
    {"Log of -2", &ArithmeticObject::Log, nullptr, [] { return Text(u"-2"); }, nullptr, kNotPositive},
    {"Log of the largest decimal", &ArithmeticObject::Log, nullptr, [] { return Decimal(LargestDecimal()); }, nullptr,
     kTooLarge},
    {"Log just above e^66.5", &ArithmeticObject::Log, nullptr, [] { return Text(u"76000000000000000000000000000"); },
     nullptr, kTooLarge},
    {"Log10 of 0", &ArithmeticObject::Log10, nullptr, [] { return Text(u"0"); }, nullptr, kNotPositive},
    {"Log10 of -10", &ArithmeticObject::Log10, nullptr, [] { return Integer(-10); }, nullptr, kNotPositive},
    {"Power with x 0 and y 0", nullptr, &ArithmeticObject::Power, [] { return Integer(0); }, [] { return Integer(0); },
     kNotPositive},
    {"Power with negative x", nullptr, &ArithmeticObject::Power, [] { return Integer(-8); }, [] { return Integer(2); },
     kNotPositive},
    {"Power too large", nullptr, &ArithmeticObject::Power, [] { return Integer(10); }, [] { return Integer(29); },
     kTooLarge},
    {"Power too small", nullptr, &ArithmeticObject::Power, [] { return Integer(10); }, [] { return Integer(-29); },
     kTooLarge},
};

// The class is not registered in these tests, so the error has no source.
TEST_F(Transcendental, DomainErrorsAreDescribedThroughTheThreadsErrorInformation)
{
    for (const DomainCase& c : domainCases) {
        SCOPED_TRACE(c.name);
        const Answer answer = CallCase(object, c.unary, c.binary, c.first, c.second);
        EXPECT_EQ(answer.code, DISP_E_EXCEPTION);
        // On a domain error the out parameter is not written, so it still holds kUntouched.
        EXPECT_EQ(answer.text, kUntouched);
        const ReportedError reported = TakeReportedError();
        ASSERT_TRUE(reported.present);
        EXPECT_EQ(reported.description, c.message);
        EXPECT_TRUE(reported.guid == GUID_NULL);
        // The object leaves the source, help file and help context unset. These tests expect such
        // texts to read as "(null)" through TakeText.
        EXPECT_EQ(reported.source, u"(null)");
        EXPECT_EQ(reported.helpFile, u"(null)");
        EXPECT_EQ(reported.helpContext, 0u);
    }
}

// Each case has an error object set beforehand. The failing call must return its own code and
// leave that same object in place.
TEST_F(Transcendental, OtherFailuresLeaveTheErrorInformationAlone)
{
    struct Case {
        const char* name;
        UnaryMember unary;
        BinaryMember binary;
        Operand (*first)();
        Operand (*second)();
        HRESULT code;
    } cases[] = {
        {"Sqrt of no number", &ArithmeticObject::Sqrt, nullptr, [] { return Text(u"-x"); }, nullptr,
         DISP_E_TYPEMISMATCH},
        {"Log of too large a text", &ArithmeticObject::Log, nullptr, [] { return Text(u"1e40"); }, nullptr,
         DISP_E_OVERFLOW},
        {"Power with y not a number", nullptr, &ArithmeticObject::Power, [] { return Integer(-1); },
         [] { return Text(u"y"); }, DISP_E_TYPEMISMATCH},
        {"Div by zero", nullptr, &ArithmeticObject::Div, [] { return Integer(1); }, [] { return Integer(0); },
         DISP_E_DIVBYZERO},
        {"Add overflow", nullptr, &ArithmeticObject::Add, [] { return Decimal(LargestDecimal()); },
         [] { return Decimal(LargestDecimal()); }, DISP_E_OVERFLOW},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier error, made by the platform: objects of this program are built without
        // run-time type information, which the sanitizers' checks of the platform's calls need.
        ICreateErrorInfo* earlier = nullptr;
        ASSERT_EQ(CreateErrorInfo(&earlier), S_OK);
        IErrorInfo* earlierInfo = nullptr;
        ASSERT_EQ(earlier->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&earlierInfo)), S_OK);
        earlier->Release();
        // SetErrorInfo takes its own reference, so the thread now holds earlierInfo alongside the
        // test's pointer.
        SetErrorInfo(0, earlierInfo);
        const Answer answer = CallCase(object, c.unary, c.binary, c.first, c.second);
        EXPECT_EQ(answer.code, c.code);
        EXPECT_EQ(answer.text, kUntouched);
        IErrorInfo* current = nullptr;
        EXPECT_EQ(GetErrorInfo(0, &current), S_OK);
        // Comparing the pointers proves the call neither cleared nor replaced the error set before
        // it.
        EXPECT_EQ(current, earlierInfo);
        if (current != nullptr)
            current->Release();
        // GetErrorInfo handed the thread's reference over and current released it. A count of 0
        // here proves the call kept no extra reference to the earlier error.
        EXPECT_EQ(earlierInfo->Release(), 0u);
    }
}

TEST_F(Transcendental, ErrorObjectThatCannotBeMadeStillFailsTheCall)
{
    const Operand negative = Integer(-4);
    BSTR result = nullptr;
    // With allocations made to fail, the error object cannot be built. The call must still fail
    // with DISP_E_EXCEPTION, write no result and leave no error information.
    PlatformFailAllocationsAfter(0);
    EXPECT_EQ(object.Sqrt(negative.value, &result), DISP_E_EXCEPTION);
    // Failures are turned off before the checks, which may allocate.
    PlatformFailAllocationsAfter(-1);
    EXPECT_EQ(result, nullptr);
    EXPECT_FALSE(TakeReportedError().present);
}

TEST_F(Transcendental, ExpOfZeroIsOneOfScaleZero)
{
    // The four zeros are an integer, a text with scale 3, a negative zero with scale 5, and an
    // empty value. Each must give 1 with scale 0, which only the spy's format record shows.
    for (const Operand& zero : {Integer(0), Text(u"0.000"), Decimal(DecimalValue(0, 5, true)), Empty()}) {
        Spy().Clear();
        const Answer answer = Call(object, &ArithmeticObject::Exp, zero);
        EXPECT_EQ(answer.code, S_OK);
        EXPECT_EQ(answer.text, u"1");
        // Exactly one formatting is expected, so its record is the result's decimal.
        ASSERT_EQ(Spy().formats.size(), 1u);
        EXPECT_TRUE(SameDecimal(Spy().formats[0].value, DecimalValue(1, 0)));
    }
}

TEST_F(Transcendental, ExpAtTheBoundSucceeds)
{
    // Both bounds are inclusive: plus and minus 66.5 succeed, while the table above refuses
    // anything past them.
    for (const char16_t* bound : {u"66.5", u"-66.5"}) {
        const Operand input = Text(bound);
        const Answer answer = Call(object, &ArithmeticObject::Exp, input);
        EXPECT_EQ(answer.code, S_OK);
        if (bound[0] == u'-')
            EXPECT_EQ(answer.text, u"0");  // about 1.3e-29, below the 28th place
        else
            EXPECT_EQ(answer.text.substr(0, 5), u"75959");
        EXPECT_FALSE(TakeReportedError().present);
    }
}

// These results are exact. For example, the square root of 10^28 is 10^14, a 1 followed by 14
// zeros, and the square root of 0.0625 is 0.25.
TEST_F(Transcendental, ExactCases)
{
    struct Case {
        const char* name;
        UnaryMember member;
        Operand (*input)();
        const char16_t* text;
    } cases[] = {
        {"Log of 1", &ArithmeticObject::Log, [] { return Integer(1); }, u"0"},
        {"Log10 of 1", &ArithmeticObject::Log10, [] { return Text(u"1.000"); }, u"0"},
        {"Sqrt of 0", &ArithmeticObject::Sqrt, [] { return Integer(0); }, u"0"},
        {"Sqrt of 0.00", &ArithmeticObject::Sqrt, [] { return Decimal(DecimalValue(0, 2)); }, u"0"},
        {"Sqrt of empty", &ArithmeticObject::Sqrt, Empty, u"0"},
        {"Sqrt of 4", &ArithmeticObject::Sqrt, [] { return Integer(4); }, u"2"},
        {"Sqrt of 0.0625", &ArithmeticObject::Sqrt, [] { return Text(u"0.0625"); }, u"0.25"},
        {"Sqrt of 10^28", &ArithmeticObject::Sqrt, [] { return Text(u"1e28"); }, u"100000000000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Operand input = c.input();
        const Answer answer = Call(object, c.member, input);
        EXPECT_EQ(answer.code, S_OK);
        EXPECT_EQ(answer.text, c.text);
    }
    const Operand x = Text(u"123.456");
    const Operand zero = Integer(0);
    // Any nonzero x raised to 0 gives 1, unlike 0 to the 0, which the domain table refuses.
    const Answer power = Call(object, &ArithmeticObject::Power, x, zero);
    EXPECT_EQ(power.code, S_OK);
    EXPECT_EQ(power.text, u"1");
}

}  // namespace
