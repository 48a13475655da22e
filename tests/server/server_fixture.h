// The one ServerModule set up as DllMain would set it up, for each test, and checked at the end:
// every object made during the test must have returned its unit of the lock count.
#pragma once

#include <ArithmeticInstance.h>
#include <ClassFactory.h>
#include <IArithmetic.h>
#include <ServerModule.h>

#include <gtest/gtest.h>

#include <utility>

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(InitModule(&Module, ClassTable, reinterpret_cast<HINSTANCE>(this)), S_OK); }

    void TearDown() override
    {
        EXPECT_EQ(Module.lockCount, 0) << "an object or a server lock was left behind";
        EXPECT_EQ(TermModule(&Module), S_OK);
    }
};

// Owns one reference to an interface for the length of a test.
template <typename Interface>
class Held {
public:
    Held() = default;
    explicit Held(Interface* pointer) : pointer_(pointer) {}
    Held(Held&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() { Reset(); }

    Interface* get() const { return pointer_; }
    Interface* operator->() const { return pointer_; }
    void** out()
    {
        Reset();
        return reinterpret_cast<void**>(&pointer_);
    }
    void Reset()
    {
        if (pointer_ != nullptr)
            std::exchange(pointer_, nullptr)->Release();
    }

private:
    Interface* pointer_ = nullptr;
};

// The count of an object as its AddRef/Release pair reports it.
inline ULONG CountOf(IUnknown* object)
{
    object->AddRef();
    return object->Release();
}
