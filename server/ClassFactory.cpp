/*
 * Implements the class factory of a creatable class, built in place in CoTaskMemAlloc storage by
 * CreateClassFactory. Its first reference, from the query in CreateClassFactory, is the one the
 * module caches. AddRef and Release tie further references to the module lock count under refLock,
 * and the last Release destroys the factory. CreateInstance checks the aggregation rule and hands
 * the rest to the stored instance creator.
 */
#include "ClassFactory.h"

#include "InterfaceTable.h"

#include <cassert>
#include <new>

namespace {

const InterfaceEntry ClassFactoryInterfaces[] = {
    {&IID_IClassFactory, 0, INTERFACE_ENTRY_SIMPLE},
    {nullptr, 0, nullptr},
};

}  // namespace

ClassFactory::ClassFactory(InstanceCreator creator) : refCount(0), instanceCreator(creator)
{
    InitializeCriticalSection(&refLock);
}

void ClassFactory::Destroy()
{
    DeleteCriticalSection(&refLock);
    this->~ClassFactory();
    CoTaskMemFree(this);
}

HRESULT STDMETHODCALLTYPE ClassFactory::QueryInterface(REFIID requestedId, void** out)
{
    return FindInterface(this, ClassFactoryInterfaces, requestedId, out);
}

ULONG STDMETHODCALLTYPE ClassFactory::AddRef()
{
    EnterCriticalSection(&refLock);
    LONG count = InterlockedIncrement(&refCount);
    // Only the step from 1 to 2 takes a lock unit: the first reference is the module's cached one,
    // and counts of 3 or more share the unit already taken.
    if (count == 2)
        IncrementModuleLockCount();
    LeaveCriticalSection(&refLock);
    return static_cast<ULONG>(count);
}

ULONG STDMETHODCALLTYPE ClassFactory::Release()
{
    // The step back to 1 is made under refLock too, so that a concurrent AddRef from 1 to 2 and
    // this Release are each one indivisible change of the count and the lock count.
    EnterCriticalSection(&refLock);
    LONG count = InterlockedDecrement(&refCount);
    assert(count >= 0);  // a Release without its AddRef
    if (count == 1)
        DecrementModuleLockCount();
    LeaveCriticalSection(&refLock);
    if (count == 0)
        Destroy();
    return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE ClassFactory::CreateInstance(IUnknown* outer, REFIID requestedId, void** out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    // An aggregated object may only be asked for its IUnknown; for example, an outer unknown with
    // IID_IDispatch gets CLASS_E_NOAGGREGATION and the creator is never called.
    if (outer != nullptr && !IsEqualIID(requestedId, IID_IUnknown))
        return CLASS_E_NOAGGREGATION;
    return instanceCreator(outer, requestedId, out);
}

HRESULT STDMETHODCALLTYPE ClassFactory::LockServer(BOOL lock)
{
    if (lock)
        IncrementModuleLockCount();
    else
        DecrementModuleLockCount();
    return S_OK;
}

HRESULT WINAPI CreateClassFactory(InstanceCreator instanceCreator, REFIID requestedId, void** out)
{
    void* storage = CoTaskMemAlloc(sizeof(ClassFactory));
    if (storage == nullptr)
        return E_OUTOFMEMORY;
    auto* factory = new (storage) ClassFactory(instanceCreator);

    HRESULT result = factory->QueryInterface(requestedId, out);
    // Any result but S_OK frees the new factory; its count is still 0, since FindInterface adds a
    // reference only on success.
    if (result != S_OK)
        factory->Destroy();
    return result;
}
