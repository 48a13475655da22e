#include "ScriptLoading.h"

#include "LastErrorResult.h"
#include <RegistryScriptParser.h>
#include <ReplacementMap.h>

#include <cstring>

namespace {

// The module's path as the platform reports it, narrow (ANSI code page) and wide. A path that
// does not fit MAX_PATH would be registered cut short, so it is refused instead.
HRESULT GetModulePath(HINSTANCE instance, CHAR (&narrow)[MAX_PATH], OLECHAR (&wide)[MAX_PATH])
{
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetModuleFileNameA(instance, narrow, MAX_PATH);
    if (length == 0)
        return HresultFromLastError();
    if (length >= MAX_PATH)
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    if (MultiByteToWideChar(CP_ACP, 0, narrow, -1, wide, MAX_PATH) == 0)
        return HresultFromLastError();
    return S_OK;
}

}  // namespace

void EscapeApostrophes(LPCOLESTR text, LPOLESTR out)
{
    for (; *text != 0; ++text) {
        *out++ = *text;
        if (*text == OLECHAR('\''))
            *out++ = OLECHAR('\'');
    }
    *out = 0;
}

HRESULT RunScriptResource(LPCOLESTR modulePath, UINT scriptId, LPCSTR resourceType, BOOL doRegister,
                          ReplacementMap* map)
{
    CHAR narrowPath[MAX_PATH];
    if (WideCharToMultiByte(CP_ACP, 0, modulePath, -1, narrowPath, MAX_PATH, nullptr, nullptr) == 0)
        return HresultFromLastError();

    // The script is read from the file on disk through a handle of its own; none of its code runs.
    HMODULE dataFile = LoadLibraryExA(narrowPath, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (dataFile == nullptr)
        return HresultFromLastError();

    HRESULT result = S_OK;
    HRSRC resource = FindResourceA(dataFile, MAKEINTRESOURCEA(scriptId), resourceType);
    HGLOBAL loaded = resource != nullptr ? LoadResource(dataFile, resource) : nullptr;
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr) {
        result = HresultFromLastError();
        FreeLibrary(dataFile);
        return result;
    }
    const DWORD size = SizeofResource(dataFile, resource);

    // The resource carries no terminator: the text is exactly its bytes and a NUL.
    auto* script = static_cast<CHAR*>(CoTaskMemAlloc(SIZE_T(size) + 1));
    if (script == nullptr) {
        FreeLibrary(dataFile);
        return E_OUTOFMEMORY;
    }
    memcpy(script, bytes, size);
    script[size] = '\0';

    RegistryScriptParser parser(map);
    result = parser.RunScript(script, doRegister);

    CoTaskMemFree(script);
    FreeLibrary(dataFile);
    return result;
}

HRESULT ApplyRegistryScript(HINSTANCE module, UINT scriptId, BOOL doRegister)
{
    ReplacementMap map;
    CHAR narrowPath[MAX_PATH];
    OLECHAR modulePath[MAX_PATH];
    HRESULT result = GetModulePath(module, narrowPath, modulePath);
    if (SUCCEEDED(result)) {
        // The script writes %MODULE% inside an apostrophe-quoted string, where two apostrophes
        // read as one: doubling them here brings the path to the registry unchanged.
        OLECHAR escaped[2 * MAX_PATH + 1];
        EscapeApostrophes(modulePath, escaped);
        // A failed addition leaves the map empty, and the script's first %MODULE% then fails as an
        // unknown variable.
        map.AddVariable(OLESTR("Module"), escaped);

        OLECHAR wideType[] = OLESTR("REGISTRY");
        CHAR resourceType[sizeof wideType];
        if (WideCharToMultiByte(CP_ACP, 0, wideType, -1, resourceType, sizeof resourceType, nullptr, nullptr) == 0)
            result = HresultFromLastError();
        else
            result = RunScriptResource(modulePath, scriptId, resourceType, doRegister, &map);
    }
    map.ClearVariables();
    return result;
}
