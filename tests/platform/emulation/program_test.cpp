// The C++ sample client (examples/cpp/arithmetic_client.cpp), built for Windows, run under the
// platform's emulation: CoCreateInstance finds the registered DLL of the same bitness through the
// registry, and the program prints what its comments promise.
#include "../../support/temporary_registry.h"

#include <gtest/gtest.h>
#include <numbrel_platform.h>
#include <numbrel_registry.h>
#include <windows.h>

#include <filesystem>

namespace {

struct ProgramCase {
    const char* name;
    const char* program;
    const char* dll;
};

void PrintTo(const ProgramCase& program, std::ostream* out)
{
    *out << program.name;
}

class SampleClient : public test_support::TemporaryRegistryTest, public ::testing::WithParamInterface<ProgramCase> {
protected:
    void TearDown() override { PlatformCloseRegistry(); }
};

TEST_P(SampleClient, PrintsTheResultsItsCommentsPromise)
{
    ASSERT_TRUE(std::filesystem::exists(GetParam().program)) << GetParam().program << " is missing";
    const HMODULE dll = LoadLibraryA(GetParam().dll);
    ASSERT_NE(dll, nullptr) << GetLastError();
    using RegisterFunction = HRESULT(STDAPICALLTYPE*)();
    const auto registerServer =
        reinterpret_cast<RegisterFunction>(reinterpret_cast<void*>(GetProcAddress(dll, "DllRegisterServer")));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), S_OK);
    FreeLibrary(dll);

    testing::internal::CaptureStdout();
    const int exitCode = PlatformRunProgram(GetParam().program);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(output, "Add(1.10, 2) = 3.1\n"
                      "Div(1, 3) = 0.3333333333333333333333333333\n"
                      "Cmp(2.50, 2.5) = 0\n"
                      "Sqrt(-1) failed: 0x80020009 Sqrt(): Argument cannot be negative (Numbrel.Arithmetic.1)\n");
}

TEST_P(SampleClient, ReportsAnUnregisteredClass)
{
    ASSERT_TRUE(std::filesystem::exists(GetParam().program)) << GetParam().program << " is missing";
    testing::internal::CaptureStdout();
    const int exitCode = PlatformRunProgram(GetParam().program);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(exitCode, 1);
    EXPECT_EQ(output, "Numbrel.Arithmetic is not registered: 0x80040154\n");
}

const ProgramCase programs[] = {
    {"win32", NUMBREL_WIN32_CLIENT, NUMBREL_WIN32_DLL},
    {"win64", NUMBREL_WIN64_CLIENT, NUMBREL_WIN64_DLL},
};

std::string ProgramName(const ::testing::TestParamInfo<ProgramCase>& program)
{
    return program.param.name;
}

INSTANTIATE_TEST_SUITE_P(Bitnesses, SampleClient, ::testing::ValuesIn(programs), ProgramName);

}  // namespace
