// The class object of a creatable class. The module keeps the first reference to it; the count
// is tied to the module lock count so that only references held by clients keep the library
// loaded (the step from 1 to 2 takes one unit, the step from 2 to 1 returns it).
#pragma once

#include "ServerModule.h"

class ClassFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID requestedId, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID requestedId, void** out) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

private:
    explicit ClassFactory(InstanceCreator creator);
    void Destroy();

    friend HRESULT WINAPI CreateClassFactory(InstanceCreator, REFIID, void**);

    LONG refCount;  // changed only by InterlockedIncrement/InterlockedDecrement, under refLock
    InstanceCreator instanceCreator;
    CRITICAL_SECTION refLock;
};

// The classObjectCreator of the Arithmetic row: a new factory queried for requestedId.
HRESULT WINAPI CreateClassFactory(InstanceCreator instanceCreator, REFIID requestedId, void** out);
