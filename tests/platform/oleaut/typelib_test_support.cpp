/*
 * Supports the type library tests: it locates sample .tlb and view files under build-set folders,
 * reads and writes files, loads a library from a narrow path, and walks a loaded library. A lazily
 * made temporary folder, shared by TempDir and WriteTemp, also points NUMBREL_REGISTRY at a store
 * inside it. kTempFolderReady forces that during static initialization. WalkLibrary calls
 * WalkTypeInfo for each type. Both treat a fixed set of HRESULTs as acceptable and report only the
 * first other failure.
 */
#include "typelib_test_support.h"

#include <temporary_folder.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace typelib_test {
namespace {

// Every test program of the type library gets its own registry store, set before the first
// registry call of the process, in a folder of its own that is removed at exit.
const std::string& TempFolder()
{
    // The lambda runs once, on first use, under C++'s thread-safe static initialization. The
    // variable is written before the path is returned, so any caller that gets the folder also
    // sees the store setting.
    static const std::string folder = [] {
        const std::string path = test_support::ProgramFolder("numbrel-typelib").string();
        // The overwrite flag 1 replaces any NUMBREL_REGISTRY value inherited from the environment.
        setenv("NUMBREL_REGISTRY", (path + "/registry.db").c_str(), 1);
        return path;
    }();
    return folder;
}

// Evaluated during static initialization of this file, so the folder and variable exist before
// main and before any test runs; the bool itself is never read.
const bool kTempFolderReady = !TempFolder().empty();

// These are codes a reader may return for data it does not carry. WalkTypeInfo's note accepts
// them, and WalkLibrary's per-type check skips over them.
bool Tolerated(HRESULT hr)
{
    return SUCCEEDED(hr) || hr == E_NOTIMPL || hr == TYPE_E_ELEMENTNOTFOUND || hr == TYPE_E_CANTLOADLIBRARY ||
           hr == TYPE_E_BADMODULEKIND || hr == TYPE_E_WRONGTYPEKIND;
}

HRESULT WalkTypeInfo(ITypeInfo* info)
{
    TYPEATTR* attr = nullptr;
    HRESULT hr = info->GetTypeAttr(&attr);
    if (FAILED(hr))
        return hr;
    // Keeps only the first failure that is not tolerated; later ones do not overwrite it. The walk
    // goes on so every descriptor is still visited and released.
    HRESULT first = S_OK;
    auto note = [&](HRESULT result) {
        if (!Tolerated(result) && SUCCEEDED(first))
            first = result;
    };
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* f = nullptr;
        hr = info->GetFuncDesc(i, &f);
        note(hr);
        if (FAILED(hr))
            continue;
        // GetNames fills at most 32 names and reports how many in count; only those are freed, and
        // the zero-initialized rest stay null.
        BSTR names[32] = {};
        UINT count = 0;
        note(info->GetNames(f->memid, names, 32, &count));
        for (UINT n = 0; n < count; ++n)
            SysFreeString(names[n]);
        BSTR name = nullptr;
        BSTR doc = nullptr;
        note(info->GetDocumentation(f->memid, &name, &doc, nullptr, nullptr));
        SysFreeString(name);
        SysFreeString(doc);
        for (SHORT p = 0; p < f->cParams; ++p) {
            const TYPEDESC* t = &f->lprgelemdescParam[p].tdesc;
            // Peels pointer and safearray wrappers down to the element type. For example, a
            // pointer to a pointer to a user type ends at VT_USERDEFINED, so its referenced type
            // is resolved.
            while (t->vt == VT_PTR || t->vt == VT_SAFEARRAY)
                t = t->lptdesc;
            if (t->vt == VT_USERDEFINED) {
                ITypeInfo* ref = nullptr;
                note(info->GetRefTypeInfo(t->hreftype, &ref));
                if (ref != nullptr)
                    ref->Release();
            }
        }
        info->ReleaseFuncDesc(f);
    }
    for (UINT i = 0; i < attr->cVars; ++i) {
        VARDESC* v = nullptr;
        hr = info->GetVarDesc(i, &v);
        note(hr);
        if (SUCCEEDED(hr))
            info->ReleaseVarDesc(v);
    }
    for (UINT i = 0; i < attr->cImplTypes; ++i) {
        HREFTYPE href = 0;
        hr = info->GetRefTypeOfImplType(i, &href);
        note(hr);
        if (SUCCEEDED(hr)) {
            ITypeInfo* ref = nullptr;
            note(info->GetRefTypeInfo(href, &ref));
            if (ref != nullptr)
                ref->Release();
        }
    }
    // For a dual interface, index -1 asks for the other half of the pair. A failure of that call
    // is neither noted nor returned.
    HREFTYPE other = 0;
    if (SUCCEEDED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &other))) {
        ITypeInfo* view = nullptr;
        note(info->GetRefTypeInfo(other, &view));
        if (view != nullptr)
            view->Release();
    }
    // Released only after all loops, since cFuncs, cVars and cImplTypes are read from this block.
    info->ReleaseTypeAttr(attr);
    return first;
}

}  // namespace

std::string SamplesDir()
{
    return TYPELIB_SAMPLES_DIR;
}

std::string SamplePath(const char* file)
{
    return SamplesDir() + "/" + file;
}

std::string ViewPath(const std::string& name)
{
    // Builds TYPELIB_VIEWS_DIR, a slash, the name and ".view"; no check is made that the file
    // exists.
    return std::string(TYPELIB_VIEWS_DIR) + "/" + name + ".view";
}

std::u16string Wide(const std::string& text)
{
    // Widens byte by byte, so only ASCII converts faithfully; each byte of a multi-byte UTF-8
    // sequence becomes its own char16_t.
    return std::u16string(text.begin(), text.end());
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file yields an empty vector rather than an error.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string TempDir()
{
    return TempFolder();
}

std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes)
{
    const std::string path = TempFolder() + "/" + name;
    // Truncates any existing file of that name, so repeated calls with one name keep only the last
    // bytes.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

HRESULT Load(const std::string& path, ITypeLib** lib)
{
    const std::u16string wide = Wide(path);
    return LoadTypeLib(wide.c_str(), lib);
}

HRESULT WalkLibrary(ITypeLib* lib)
{
    TLIBATTR* attr = nullptr;
    HRESULT hr = lib->GetLibAttr(&attr);
    if (FAILED(hr))
        return hr;
    // The attributes are fetched only to show the call works, then released at once.
    lib->ReleaseTLibAttr(attr);
    BSTR name = nullptr;
    // Index -1 asks for the library's own name rather than one type's.
    hr = lib->GetDocumentation(-1, &name, nullptr, nullptr, nullptr);
    if (FAILED(hr))
        return hr;
    SysFreeString(name);
    const UINT count = lib->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
        ITypeInfo* info = nullptr;
        hr = lib->GetTypeInfo(i, &info);
        // A tolerated failure skips just this type; any other failure ends the walk with that
        // code.
        if (!Tolerated(hr))
            return hr;
        if (FAILED(hr))
            continue;
        hr = WalkTypeInfo(info);
        info->Release();
        if (FAILED(hr))
            return hr;
    }
    // Also reached when every GetTypeInfo failure was a tolerated one.
    return S_OK;
}

}  // namespace typelib_test
