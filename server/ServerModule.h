// The library's process-wide state: instance handles, the table of creatable classes, the module
// lock count, two locks and the termination list. There is one per loaded library (Module).
#pragma once

#include <windows.h>

#include <ClassCategories.h>

// Makes one instance of a class: (outer unknown or none, requested id, place for the result).
typedef HRESULT(WINAPI* InstanceCreator)(IUnknown* outer, REFIID requestedId, void** out);
// Makes the class object of a class, handing it the class's instance creator.
typedef HRESULT(WINAPI* ClassObjectCreator)(InstanceCreator instanceCreator, REFIID requestedId, void** out);
// Writes (non-zero) or removes (zero) the class's registry entries.
typedef HRESULT(WINAPI* UpdateRegistryRoutine)(BOOL doRegister);

typedef LPCOLESTR(WINAPI* DescriptionRoutine)();
typedef const CategoryEntry*(WINAPI* CategoriesRoutine)();
typedef void(WINAPI* ClassInitTermRoutine)(BOOL starting);

struct ClassEntry {
    const CLSID* classId;  // absent in the row that ends the table
    UpdateRegistryRoutine updateRegistry;
    ClassObjectCreator classObjectCreator;
    InstanceCreator instanceCreator;
    IUnknown* classObject;  // the cached class object; the only field written at run time
    DescriptionRoutine getDescription;
    CategoriesRoutine getCategories;
    ClassInitTermRoutine classInitTerm;
};

typedef void(WINAPI* TermCallbackRoutine)(DWORD_PTR argument);

struct TermCallback {
    TermCallbackRoutine callback;
    DWORD_PTR argument;
    TermCallback* next;
};

struct ServerModule {
    HINSTANCE instance;
    HINSTANCE typeLibInstance;
    ClassEntry* classTable;
    LONG lockCount;                    // changed only by InterlockedIncrement/InterlockedDecrement
    CRITICAL_SECTION moduleLock;       // guards termCallbacks and the loading of type information
    CRITICAL_SECTION classObjectLock;  // guards the lazy creation of class objects
    TermCallback* termCallbacks;       // most recent first
};

// The one module of this library, and its class table.
extern ServerModule Module;
extern ClassEntry ClassTable[];

HRESULT InitModule(ServerModule* module, ClassEntry* classTable, HINSTANCE instance);
HRESULT TermModule(ServerModule* module);
HRESULT AddTermCallback(ServerModule* module, TermCallbackRoutine callback, DWORD_PTR argument);
HRESULT GetClassObject(ServerModule* module, REFCLSID classId, REFIID requestedId, void** out);

// Steps of Module's lock count: each live object, each client-held class factory and each
// LockServer(TRUE) holds one unit; DllCanUnloadNow answers S_OK only at 0.
void IncrementModuleLockCount();
void DecrementModuleLockCount();
