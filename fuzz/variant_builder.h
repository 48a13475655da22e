// Variants built from fuzzer input, for the fuzzers that hand variants to the platform or to
// the Arithmetic object: every base type, VT_BYREF forms pointing at storage that lives as long as
// the input (chains of VT_BYREF|VT_VARIANT, loops included), BSTRs with any content, objects whose
// default value is another such variant or a failure, arrays that are never read, and any type
// number with nothing it could point at. No pointer in a built variant ever dangles.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace fuzzing {

[[noreturn]] inline void Fail(const char* what, HRESULT code)
{
    std::fprintf(stderr, "%s (0x%08X)\n", what, static_cast<unsigned>(code));
    std::abort();
}

// Reads the input from the front; past its end every read gives zeros.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }
    template <typename T>
    T Value()
    {
        T value{};
        uint8_t bytes[sizeof(T)];
        for (uint8_t& b : bytes)
            b = Byte();
        std::memcpy(&value, bytes, sizeof value);
        return value;
    }
    bool Empty() const { return position_ >= size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

// An object whose default value (DISPID_VALUE, property get) is a copy of `value`, or `failure`.
class ValueObject final : public IDispatch {
public:
    VARIANT value;
    HRESULT failure = S_OK;
    LONG count = 1;

    ValueObject() { VariantInit(&value); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IDispatch)) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++count); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        if (count <= 0)
            Fail("an object is released more often than it was referenced", S_OK);
        return ULONG(--count);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* infoCount) override
    {
        *infoCount = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override
    {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                     UINT*) override
    {
        if (member != DISPID_VALUE || (flags & DISPATCH_PROPERTYGET) == 0)
            return DISP_E_MEMBERNOTFOUND;
        if (FAILED(failure))
            return failure;
        if (result == nullptr)
            return E_INVALIDARG;
        VariantInit(result);
        return VariantCopy(result, &value);
    }
};

inline const VARTYPE kBaseTypes[] = {VT_EMPTY,   VT_NULL,    VT_I2,      VT_I4,       VT_R4,    VT_R8,
                                     VT_CY,      VT_DATE,    VT_BSTR,    VT_DISPATCH, VT_ERROR, VT_BOOL,
                                     VT_VARIANT, VT_UNKNOWN, VT_DECIMAL, VT_I1,       VT_UI1,   VT_UI2,
                                     VT_UI4,     VT_I8,      VT_UI8,     VT_INT,      VT_UINT,  VT_RECORD};

// Releases what a variant owns (its BSTR or object), whatever its type number.
inline void ClearOwned(VARIANT& v)
{
    if (v.vt == VT_BSTR || v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN)
        VariantClear(&v);
    v.vt = VT_EMPTY;
}

// Everything a built variant may point at, alive until the input is done. Deques, so that
// addresses handed out stay valid while more is added.
struct Storage {
    std::deque<VARIANT> variants;
    std::deque<DECIMAL> decimals;
    std::deque<LONGLONG> numbers;   // 8 bytes: room for every scalar a VT_BYREF points at
    std::deque<BSTR> texts;         // BSTRs held through VT_BYREF|VT_BSTR
    std::deque<IUnknown*> objects;  // object pointers held through VT_BYREF|VT_DISPATCH/VT_UNKNOWN
    std::deque<ValueObject> valueObjects;
    std::deque<SAFEARRAY*> arrays;  // always empty pointers: arrays are refused unread

    ~Storage()
    {
        for (VARIANT& v : variants)
            ClearOwned(v);
        for (BSTR text : texts)
            SysFreeString(text);
        // Values held by the objects go first, since they may refer to other objects.
        for (ValueObject& object : valueObjects)
            ClearOwned(object.value);
        for (ValueObject& object : valueObjects) {
            if (object.count != 1)
                Fail("an object's references are not all given back", S_OK);
        }
    }
};

inline BSTR MakeText(Input& input)
{
    const size_t length = input.Byte() % 48;
    std::vector<OLECHAR> text(length);
    for (OLECHAR& c : text) {
        // Mostly characters that numbers are made of, sometimes any UTF-16 unit.
        const uint8_t pick = input.Byte();
        static const char16_t common[] = u"0123456789.,-+ $()eE&Hh\t\u00A0TrueFals";
        c = pick < 200 ? common[pick % (sizeof common / sizeof common[0] - 1)] : input.Value<char16_t>();
    }
    return SysAllocStringLen(text.data(), UINT(length));
}

IDispatch* MakeObject(Input& input, Storage& storage, int depth);

// Fills `v` (an owned variant) with a value of base type `base`; BSTRs and objects in it are owned
// by `v` itself.
inline void FillValue(VARIANT& v, VARTYPE base, Input& input, Storage& storage, int depth)
{
    v.vt = base;
    v.llVal = 0;
    switch (base) {
    case VT_BSTR: v.bstrVal = input.Byte() == 0xFF ? nullptr : MakeText(input); break;
    case VT_DISPATCH:
    case VT_UNKNOWN: v.pdispVal = input.Byte() == 0xFF ? nullptr : MakeObject(input, storage, depth + 1); break;
    case VT_DECIMAL: {
        DECIMAL d = input.Value<DECIMAL>();
        v.decVal = d;
        v.vt = VT_DECIMAL;
        break;
    }
    case VT_RECORD: v.brecVal = {nullptr, nullptr}; break;
    default: v.llVal = input.Value<LONGLONG>(); break;
    }
}

void BuildVariant(VARIANT& v, Input& input, Storage& storage, int depth);

// A VT_BYREF form of `base`, pointing at storage that lives as long as the input.
inline void FillReference(VARIANT& v, VARTYPE base, Input& input, Storage& storage, int depth)
{
    v.vt = VT_BYREF | base;
    switch (base) {
    case VT_VARIANT: {
        const uint8_t pick = input.Byte();
        if (pick % 8 == 0 && !storage.variants.empty()) {
            v.pvarVal = &storage.variants[pick % storage.variants.size()];  // may close a loop
        } else {
            VARIANT& inner = storage.variants.emplace_back();
            VariantInit(&inner);
            if (depth < 6)
                BuildVariant(inner, input, storage, depth + 1);
            v.pvarVal = &inner;
        }
        break;
    }
    case VT_BSTR: v.pbstrVal = &storage.texts.emplace_back(input.Byte() == 0xFF ? nullptr : MakeText(input)); break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        v.ppdispVal = reinterpret_cast<IDispatch**>(&storage.objects.emplace_back(
            input.Byte() == 0xFF ? nullptr : static_cast<IUnknown*>(MakeObject(input, storage, depth + 1))));
        if (*v.ppdispVal != nullptr)
            (*v.ppdispVal)->Release();  // the object stays alive in storage; the pointer owns nothing
        break;
    case VT_DECIMAL: v.pdecVal = &storage.decimals.emplace_back(input.Value<DECIMAL>()); break;
    case VT_RECORD: v.byref = &storage.numbers.emplace_back(0); break;
    default: v.pllVal = &storage.numbers.emplace_back(input.Value<LONGLONG>()); break;
    }
}

inline void BuildVariant(VARIANT& v, Input& input, Storage& storage, int depth)
{
    const uint8_t shape = input.Byte();
    const VARTYPE base = kBaseTypes[input.Byte() % (sizeof kBaseTypes / sizeof kBaseTypes[0])];
    switch (shape % 8) {
    case 0:
    case 1:
    case 2:
    case 3:
        if (base == VT_VARIANT)  // VT_VARIANT alone is not a valid variant type
            FillReference(v, base, input, storage, depth);
        else
            FillValue(v, base, input, storage, depth);
        break;
    case 4:
    case 5: FillReference(v, base, input, storage, depth); break;
    case 6:
        // An array, alone or by reference: refused without its descriptor being read.
        if (shape & 0x10) {
            v.vt = VT_BYREF | VT_ARRAY | base;
            v.pparray = &storage.arrays.emplace_back(nullptr);
        } else {
            v.vt = VT_ARRAY | (base == VT_EMPTY || base == VT_NULL ? VT_I4 : base);
            v.parray = nullptr;
        }
        break;
    default:
        // Any type number, with nothing it could point at.
        v.vt = input.Value<VARTYPE>() & ~VT_BYREF;
        v.llVal = 0;
        break;
    }
}

inline IDispatch* MakeObject(Input& input, Storage& storage, int depth)
{
    ValueObject& object = storage.valueObjects.emplace_back();
    const uint8_t pick = input.Byte();
    if (pick % 5 == 0) {
        static const HRESULT failures[] = {DISP_E_MEMBERNOTFOUND, E_FAIL, DISP_E_EXCEPTION, E_OUTOFMEMORY};
        object.failure = failures[pick / 5 % 4];
    } else if (depth < 6) {
        // A value that VariantCopy refuses (an array, an invalid type) makes Invoke fail with
        // VariantCopy's code, which the conversion passes back.
        BuildVariant(object.value, input, storage, depth + 1);
    }
    object.AddRef();  // the caller's reference; the storage keeps the object's own
    return &object;
}

}  // namespace fuzzing
