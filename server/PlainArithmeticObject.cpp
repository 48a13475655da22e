/*
 * Implements the stand-alone Arithmetic object. CreatePlainInstance builds it in CoTaskMemAlloc
 * storage, takes one module lock unit for it and returns its first interface; the last Release
 * gives the unit back and frees the object.
 */
#include "PlainArithmeticObject.h"

#include "ArithmeticInstance.h"
#include "ServerModule.h"

#include <cassert>
#include <new>

void PlainArithmeticObject::Destroy()
{
    this->~PlainArithmeticObject();
    CoTaskMemFree(this);
}

HRESULT STDMETHODCALLTYPE PlainArithmeticObject::QueryInterface(REFIID requestedId, void** out)
{
    return FindInterface(this, ArithmeticInterfaces, requestedId, out);
}

ULONG STDMETHODCALLTYPE PlainArithmeticObject::AddRef()
{
    return static_cast<ULONG>(++refCount);
}

ULONG STDMETHODCALLTYPE PlainArithmeticObject::Release()
{
    LONG count = --refCount;
    assert(count >= 0);  // a Release without its AddRef
    if (count == 0) {
        DecrementModuleLockCount();
        Destroy();
    }
    return static_cast<ULONG>(count);
}

HRESULT CreatePlainInstance(REFIID requestedId, void** out)
{
    void* storage = CoTaskMemAlloc(sizeof(PlainArithmeticObject));
    if (storage == nullptr)
        return E_OUTOFMEMORY;
    auto* object = new (storage) PlainArithmeticObject;
    IncrementModuleLockCount();

    HRESULT result = object->QueryInterface(requestedId, out);
    // A failed query leaves no reference, so the unit taken above is returned and the object is
    // freed here.
    if (result != S_OK) {
        DecrementModuleLockCount();
        object->Destroy();
    }
    return result;
}
