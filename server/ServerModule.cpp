/*
 * Holds the one process-wide Module and the routines over it; InitModule must run first, as it
 * sets up both locks. GetClassObject makes each row's class object once, under classObjectLock,
 * and publishes it for reads without the lock. TermModule drops those objects, runs each
 * classInitTerm(FALSE), deletes the locks and then runs and frees the listed termination
 * callbacks.
 */
#include "ServerModule.h"

#include <atomic>
#include <cassert>
#include <new>

ServerModule Module;

namespace {

// A class object is published with release order so that a thread which finds it without
// taking classObjectLock also sees it fully made.
IUnknown* PublishedClassObject(ClassEntry& entry)
{
    return std::atomic_ref<IUnknown*>(entry.classObject).load(std::memory_order_acquire);
}

void PublishClassObject(ClassEntry& entry, IUnknown* classObject)
{
    std::atomic_ref<IUnknown*>(entry.classObject).store(classObject, std::memory_order_release);
}

}  // namespace

void IncrementModuleLockCount()
{
    InterlockedIncrement(&Module.lockCount);
}

void DecrementModuleLockCount()
{
    // Below zero, DllCanUnloadNow would let the module go while objects of it still live.
    [[maybe_unused]] const LONG left = InterlockedDecrement(&Module.lockCount);
    assert(left >= 0);
}

HRESULT InitModule(ServerModule* module, ClassEntry* classTable, HINSTANCE instance)
{
    if (module == nullptr || classTable == nullptr)
        return E_INVALIDARG;

    module->classTable = classTable;
    module->lockCount = 0;
    module->termCallbacks = nullptr;
    module->instance = instance;
    module->typeLibInstance = instance;
    InitializeCriticalSection(&module->moduleLock);
    InitializeCriticalSection(&module->classObjectLock);

    // Each row's classInitTerm(TRUE) runs in table order, up to the row with a null classId.
    for (ClassEntry* entry = classTable; entry->classId != nullptr; ++entry) {
        if (entry->classInitTerm != nullptr)
            entry->classInitTerm(TRUE);
    }
    return S_OK;
}

HRESULT TermModule(ServerModule* module)
{
    if (module == nullptr)
        return E_INVALIDARG;

    for (ClassEntry* entry = module->classTable; entry != nullptr && entry->classId != nullptr; ++entry) {
        // The module holds the first reference of each cached class object; once no client holds a
        // ClassFactory, this Release takes it from 1 to 0 and destroys it.
        if (entry->classObject != nullptr)
            entry->classObject->Release();
        entry->classObject = nullptr;
        if (entry->classInitTerm != nullptr)
            entry->classInitTerm(FALSE);
    }

    DeleteCriticalSection(&module->moduleLock);
    DeleteCriticalSection(&module->classObjectLock);

    // Most recent first; the locks are gone, so no callback may take one of them.
    TermCallback* node = module->termCallbacks;
    module->termCallbacks = nullptr;
    while (node != nullptr) {
        TermCallback* next = node->next;
        // Each callback gets the argument it was listed with; one listed twice runs twice.
        node->callback(node->argument);
        node->~TermCallback();
        CoTaskMemFree(node);
        node = next;
    }
    return S_OK;
}

HRESULT AddTermCallback(ServerModule* module, TermCallbackRoutine callback, DWORD_PTR argument)
{
    if (module == nullptr || callback == nullptr)
        return E_INVALIDARG;

    void* storage = CoTaskMemAlloc(sizeof(TermCallback));
    if (storage == nullptr)
        return E_OUTOFMEMORY;
    // Only the push onto the list's head is guarded; the node is allocated outside moduleLock.
    auto* node = new (storage) TermCallback{callback, argument, nullptr};

    EnterCriticalSection(&module->moduleLock);
    node->next = module->termCallbacks;
    module->termCallbacks = node;
    LeaveCriticalSection(&module->moduleLock);
    return S_OK;
}

HRESULT GetClassObject(ServerModule* module, REFCLSID classId, REFIID requestedId, void** out)
{
    if (module == nullptr)
        return E_INVALIDARG;
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;

    for (ClassEntry* entry = module->classTable; entry->classId != nullptr; ++entry) {
        if (entry->classObjectCreator == nullptr || !IsEqualCLSID(*entry->classId, classId))
            continue;

        HRESULT result = S_OK;
        // Once published, the class object is read without taking the lock.
        IUnknown* classObject = PublishedClassObject(*entry);
        if (classObject == nullptr) {
            EnterCriticalSection(&module->classObjectLock);
            // Checked again under the lock, so two threads that both saw null make only one class
            // object.
            classObject = entry->classObject;
            if (classObject == nullptr) {
                // The IUnknown reference asked for here becomes the module's cached one, kept
                // until TermModule.
                result = entry->classObjectCreator(entry->instanceCreator, IID_IUnknown,
                                                   reinterpret_cast<void**>(&classObject));
                if (classObject != nullptr)
                    PublishClassObject(*entry, classObject);
            }
            LeaveCriticalSection(&module->classObjectLock);
        }
        if (classObject != nullptr)
            result = classObject->QueryInterface(requestedId, out);
        // An S_OK that leaves no pointer becomes CLASS_E_CLASSNOTAVAILABLE; a creator's failure
        // without an object passes through unchanged.
        return (*out == nullptr && result == S_OK) ? CLASS_E_CLASSNOTAVAILABLE : result;
    }
    // No row with a classObjectCreator has this class id.
    return CLASS_E_CLASSNOTAVAILABLE;
}
