/*
 * Checks how a thread enters and leaves a COM apartment. Entries in the same mode are counted, and
 * an entry in the other mode is refused without being counted. Activation fails with
 * CO_E_NOTINITIALIZED on a thread in no apartment, unless some thread holds the process's
 * multithreaded apartment. Each case runs on a fresh thread so that apartment state cannot pass
 * from one case to the next.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

namespace {

// {0F0E0D0C-0B0A-0908-0706-050403020100}: registered nowhere.
constexpr CLSID unregistered = {0x0F0E0D0C, 0x0B0A, 0x0908, {0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00}};

// Runs `body` on a thread of its own, so that each case starts outside any apartment.
template <typename Body>
void OnNewThread(Body body)
{
    // Joining blocks until the body ends, so all of its expectations are checked before the test
    // returns.
    std::thread(body).join();
}

TEST(Apartment, RepeatedInitialisationCountsAndAModeChangeIsRefused)
{
    OnNewThread([] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        // The refused entry is not counted. Three entries have been counted so far, so after the
        // two CoUninitialize calls below the thread is still inside once.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
        CoUninitialize();
        CoUninitialize();
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);  // still entered once
        CoUninitialize();
        // Left: the mode may change now.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // Adding COINIT_DISABLE_OLE1DDE keeps the multithreaded mode, so this call counts as a
        // second entry and is not a mode change.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE), S_FALSE);
        EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
        CoUninitialize();
        CoUninitialize();
        // Only two entries were counted, so this third call finds the thread already outside.
        CoUninitialize();  // one more than entered: nothing happens
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        CoUninitialize();
    });
}

TEST(Apartment, ReservedArgumentsAndUnknownFlagsAreInvalid)
{
    OnNewThread([] {
        int reserved = 0;
        EXPECT_EQ(CoInitialize(&reserved), E_INVALIDARG);
        EXPECT_EQ(CoInitializeEx(&reserved, COINIT_MULTITHREADED), E_INVALIDARG);
        EXPECT_EQ(CoInitializeEx(nullptr, 0x100), E_INVALIDARG);
        // None of them entered an apartment.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
    });
}

TEST(Apartment, ActivationNeedsAnApartmentOrAProcessWideMultithreadedOne)
{
    OnNewThread([] {
        // The out-pointer starts non-null, pointing at itself, so the null check below shows that
        // a failed activation clears it.
        void* object = &object;
        EXPECT_EQ(CoCreateInstance(unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
                  CO_E_NOTINITIALIZED);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(CoGetClassObject(unregistered, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &object),
                  CO_E_NOTINITIALIZED);

        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        // Inside an apartment the lookup reaches the registry and finds the class unknown, which
        // separates the apartment check from the lookup.
        EXPECT_EQ(CoCreateInstance(unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
                  REGDB_E_CLASSNOTREG);
        CoUninitialize();
    });

    // While one thread is in the multithreaded apartment, threads that never initialised are in it too.
    std::thread member([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // This nested thread never initialises, yet it reaches the registry lookup because the
        // outer thread holds the multithreaded apartment.
        OnNewThread([] {
            void* object = nullptr;
            EXPECT_EQ(CoCreateInstance(unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
                      REGDB_E_CLASSNOTREG);
        });
        CoUninitialize();
    });
    member.join();
    // Once that thread has left, no multithreaded apartment remains, so a thread that never
    // initialised is refused again.
    OnNewThread([] {
        void* object = nullptr;
        EXPECT_EQ(CoCreateInstance(unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
                  CO_E_NOTINITIALIZED);
    });
}

}  // namespace
