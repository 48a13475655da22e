/*
 * Implements the aggregated form of the Arithmetic object. CreateAggregatedInstance builds an
 * AggregatedArithmeticObject in task memory, takes a module lock and hands out only its inner
 * IUnknown. That object's own count governs the aggregate's life: its last Release drops the lock
 * and destroys it. The embedded ContainedArithmeticObject forwards AddRef and Release to the outer
 * unknown and asks the outer unknown first on QueryInterface.
 */
#include "AggregatedArithmeticObject.h"

#include "ArithmeticInstance.h"
#include "ServerModule.h"

#include <cassert>
#include <new>

ContainedArithmeticObject::ContainedArithmeticObject(IUnknown* outer)
{
    outerUnknown = outer;  // not counted: the outer object owns the aggregate
}

HRESULT STDMETHODCALLTYPE ContainedArithmeticObject::QueryInterface(REFIID requestedId, void** out)
{
    HRESULT result = outerUnknown->QueryInterface(requestedId, out);
    if (SUCCEEDED(result))
        return result;
    // The object's identity is the interface at the first table entry's offset; when the outer
    // pointer is that interface, the outer's failed answer stands.
    IUnknown* ownIdentity = reinterpret_cast<IUnknown*>(reinterpret_cast<BYTE*>(this) + ArithmeticInterfaces[0].data);
    if (outerUnknown == ownIdentity)
        return result;
    return FindInterface(this, ArithmeticInterfaces, requestedId, out);
}

ULONG STDMETHODCALLTYPE ContainedArithmeticObject::AddRef()
{
    return outerUnknown->AddRef();
}

ULONG STDMETHODCALLTYPE ContainedArithmeticObject::Release()
{
    return outerUnknown->Release();
}

AggregatedArithmeticObject::AggregatedArithmeticObject(IUnknown* outer) : refCount(0), contained(outer)
{
}

// Pairs with the placement new in CreateAggregatedInstance: runs the destructor, then returns the
// block to task memory.
void AggregatedArithmeticObject::Destroy()
{
    this->~AggregatedArithmeticObject();
    CoTaskMemFree(this);
}

HRESULT STDMETHODCALLTYPE AggregatedArithmeticObject::QueryInterface(REFIID requestedId, void** out)
{
    if (IsEqualIID(requestedId, IID_IUnknown)) {
        if (out == nullptr)
            return E_POINTER;
        *out = static_cast<IUnknown*>(this);
        AddRef();
        return S_OK;
    }
    // Every other interface comes from the contained object, so it counts on the outer object.
    return FindInterface(&contained, ArithmeticInterfaces, requestedId, out);
}

ULONG STDMETHODCALLTYPE AggregatedArithmeticObject::AddRef()
{
    return static_cast<ULONG>(++refCount);
}

ULONG STDMETHODCALLTYPE AggregatedArithmeticObject::Release()
{
    LONG count = --refCount;
    assert(count >= 0);  // a Release without its AddRef
    // Zero releases the module lock taken at creation and frees the aggregate.
    if (count == 0) {
        DecrementModuleLockCount();
        Destroy();
    }
    return static_cast<ULONG>(count);
}

HRESULT CreateAggregatedInstance(IUnknown* outer, REFIID requestedId, void** out)
{
    // Only the inner unknown may leave here: a contained interface handed out now would be counted
    // on the outer object while nothing held the aggregate, which could then never be freed.
    if (!IsEqualIID(requestedId, IID_IUnknown)) {
        if (out != nullptr)
            *out = nullptr;
        return CLASS_E_NOAGGREGATION;
    }

    void* storage = CoTaskMemAlloc(sizeof(AggregatedArithmeticObject));
    if (storage == nullptr)
        return E_OUTOFMEMORY;
    auto* aggregate = new (storage) AggregatedArithmeticObject(outer);
    // The count starts at 0; the QueryInterface below brings it to 1 on success.
    IncrementModuleLockCount();

    HRESULT result = aggregate->QueryInterface(requestedId, out);
    // With IUnknown requested, only a null out (E_POINTER) gets here, and the lock and the
    // allocation are undone.
    if (result != S_OK) {
        DecrementModuleLockCount();
        aggregate->Destroy();
    }
    return result;
}
