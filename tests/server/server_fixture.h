// The one ServerModule set up as DllMain would set it up, for each test, and checked at the end:
// every object made during the test must have returned its unit of the lock count.
#pragma once

#include <ArithmeticInstance.h>
#include <ClassFactory.h>
#include <IArithmetic.h>
#include <ServerModule.h>

#include <gtest/gtest.h>
#include <numbrel_owners.h>

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(InitModule(&Module, ClassTable, reinterpret_cast<HINSTANCE>(this)), S_OK); }

    void TearDown() override
    {
        EXPECT_EQ(Module.lockCount, 0) << "an object or a server lock was left behind";
        EXPECT_EQ(TermModule(&Module), S_OK);
    }
};

using numbrel::ComPtr;

// The count of an object as its AddRef/Release pair reports it.
inline ULONG CountOf(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}
