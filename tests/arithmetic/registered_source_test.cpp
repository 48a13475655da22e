// The source of a domain error is the ProgID registered for the class. Every test of this program
// uses a registry store of its own, in a temporary folder, so that what a machine has registered
// does not show here and tests running at once do not see each other's keys.
#include "arithmetic_test_support.h"

#include <temporary_folder.h>

#include <gtest/gtest.h>
#include <numbrel_registry.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace {

class TemporaryRegistry : public ::testing::Environment {
public:
    void SetUp() override
    {
        folder = std::make_unique<test_support::TemporaryFolder>("numbrel-arithmetic");
        ASSERT_FALSE(folder->Path().empty());
        ASSERT_EQ(PlatformOpenRegistry((folder->Path() / "registry.db").c_str()), ERROR_SUCCESS);
    }
    void TearDown() override { folder.reset(); }

private:
    std::unique_ptr<test_support::TemporaryFolder> folder;
};

const auto* const temporaryRegistry = ::testing::AddGlobalTestEnvironment(new TemporaryRegistry);

constexpr const char* kProgIdKey = "CLSID\\{3F6A2C81-57D4-4E0B-9A1C-6B2E8D4F7A35}\\ProgID";

TEST(RegisteredClass, DomainErrorNamesTheRegisteredProgIdAsItsSource)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, kProgIdKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const char progId[] = "Numbrel.Arithmetic.1";
    ASSERT_EQ(RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(progId), sizeof progId),
              ERROR_SUCCESS);
    RegCloseKey(key);

    TestArithmetic object;
    const Operand negative = Integer(-1);
    const Answer answer = Call(object, &ArithmeticObject::Sqrt, negative);
    EXPECT_EQ(answer.code, DISP_E_EXCEPTION);

    IErrorInfo* info = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    BSTR text = nullptr;
    EXPECT_EQ(info->GetSource(&text), S_OK);
    EXPECT_EQ(TakeText(text), u"Numbrel.Arithmetic.1");
    EXPECT_EQ(info->GetDescription(&text), S_OK);
    EXPECT_EQ(TakeText(text), u"Sqrt(): Argument cannot be negative");
    GUID guid{};
    EXPECT_EQ(info->GetGUID(&guid), S_OK);
    EXPECT_TRUE(guid == GUID_NULL);
    info->Release();

    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, kProgIdKey), ERROR_SUCCESS);
}

}  // namespace
