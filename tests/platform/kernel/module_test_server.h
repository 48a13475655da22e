// The test module's one class: an object with a single member that answers a fixed value,
// made by a class factory that counts its locks as an in-process server does.
#pragma once

#include <windows.h>

// {6E1D1B0A-2F4C-4B8E-9C3D-5A7B8C9D0E1F}
inline constexpr CLSID CLSID_TestValue = {0x6E1D1B0A, 0x2F4C, 0x4B8E, {0x9C, 0x3D, 0x5A, 0x7B, 0x8C, 0x9D, 0x0E, 0x1F}};
// {0B7C3E52-9A41-4D6F-8E20-13C5D7F9A2B4}
inline constexpr IID IID_ITestValue = {0x0B7C3E52, 0x9A41, 0x4D6F, {0x8E, 0x20, 0x13, 0xC5, 0xD7, 0xF9, 0xA2, 0xB4}};

inline constexpr LONG kTestValueAnswer = 42;

struct ITestValue : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetValue(LONG* value) = 0;
};
