// The calling thread's apartment, entered for the owner's lifetime: an apartment-threaded object
// is made and called on the thread that entered it.
#pragma once

#include <windows.h>

namespace numbrel {

class Apartment {
public:
    Apartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~Apartment()
    {
        if (SUCCEEDED(result_))
            CoUninitialize();
    }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;

    HRESULT Result() const { return result_; }

private:
    HRESULT result_;
};

}  // namespace numbrel
