#include "TypeLibraryRegistration.h"

#include "LastErrorResult.h"

namespace {

// The signature of the Automation library's UnRegisterTypeLib, looked up by name at run time.
typedef HRESULT(STDAPICALLTYPE* UnRegisterTypeLibRoutine)(REFGUID libraryId, WORD majorVersion, WORD minorVersion,
                                                          LCID locale, SYSKIND target);

// Room for the module path and the ".tlb" that may replace its tail.
constexpr int PathBufferLength = MAX_PATH + 4;

HRESULT LoadFromNarrowPath(LPCSTR narrowPath, BSTR* path, ITypeLib** library)
{
    OLECHAR widePath[PathBufferLength];
    if (MultiByteToWideChar(CP_ACP, 0, narrowPath, -1, widePath, PathBufferLength) == 0)
        return HresultFromLastError();
    HRESULT result = LoadTypeLib(widePath, library);
    if (FAILED(result))
        return result;
    *path = SysAllocString(widePath);
    if (*path == nullptr) {
        (*library)->Release();
        *library = nullptr;
        return E_OUTOFMEMORY;
    }
    return result;
}

// Replaces the text from the last '.' of the whole path (or appends, without one) by ".tlb",
// walking by characters so that the second byte of a double-byte character is never taken for
// a dot.
void ReplaceExtensionWithTlb(LPSTR path)
{
    LPSTR cut = nullptr;
    LPSTR position = path;
    while (*position != '\0') {
        if (*position == '.')
            cut = position;
        position = CharNextA(position);
    }
    if (cut == nullptr)
        cut = position;
    lstrcpynA(cut, ".tlb", 5);
}

}  // namespace

int DirectoryPartLength(LPCOLESTR path)
{
    int length = 0;
    for (int i = 0; path[i] != 0; ++i) {
        if (path[i] == OLECHAR('\\') || path[i] == OLECHAR('/') || path[i] == OLECHAR(':'))
            length = i + 1;
    }
    return length;
}

HRESULT LoadModuleTypeLibrary(HINSTANCE module, BSTR* path, ITypeLib** library)
{
    *path = nullptr;
    *library = nullptr;

    CHAR narrowPath[PathBufferLength];
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetModuleFileNameA(module, narrowPath, MAX_PATH);
    if (length == 0)
        return HresultFromLastError();
    if (length >= MAX_PATH)
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);

    // The module's own TYPELIB resource first; then a type library file beside the module.
    HRESULT result = LoadFromNarrowPath(narrowPath, path, library);
    if (SUCCEEDED(result))
        return result;
    ReplaceExtensionWithTlb(narrowPath);
    return LoadFromNarrowPath(narrowPath, path, library);
}

HRESULT RegisterModuleTypeLibrary(HINSTANCE module)
{
    BSTR path = nullptr;
    ITypeLib* library = nullptr;
    HRESULT result = LoadModuleTypeLibrary(module, &path, &library);
    if (SUCCEEDED(result)) {
        // The help folder is the path cut after its last separator; without one it is an empty
        // text, not a missing one.
        BSTR helpDirectory = SysAllocStringLen(path, UINT(DirectoryPartLength(path)));
        if (helpDirectory == nullptr)
            result = E_OUTOFMEMORY;
        else
            result = RegisterTypeLib(library, path, helpDirectory);
        SysFreeString(helpDirectory);
    }
    if (library != nullptr)
        library->Release();
    SysFreeString(path);
    return result;
}

HRESULT UnregisterModuleTypeLibrary(HINSTANCE module)
{
    BSTR path = nullptr;
    ITypeLib* library = nullptr;
    const HRESULT result = LoadModuleTypeLibrary(module, &path, &library);
    if (SUCCEEDED(result)) {
        TLIBATTR* attributes = nullptr;
        if (SUCCEEDED(library->GetLibAttr(&attributes))) {
            HMODULE automation = LoadLibraryA("oleaut32.dll");
            if (automation != nullptr) {
                auto unregister = reinterpret_cast<UnRegisterTypeLibRoutine>(
                    reinterpret_cast<void*>(GetProcAddress(automation, "UnRegisterTypeLib")));
                if (unregister != nullptr)
                    unregister(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum, attributes->lcid,
                               attributes->syskind);
                FreeLibrary(automation);
            }
            library->ReleaseTLibAttr(attributes);
        }
    }
    if (library != nullptr)
        library->Release();
    SysFreeString(path);
    return result;
}
