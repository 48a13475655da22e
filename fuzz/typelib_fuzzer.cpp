// LoadTypeLib on arbitrary bytes: each input is offered as a type library file (as it is, and with
// the MSFT magic forced on so that the fuzzer reaches the reader quickly), and whatever loads is
// walked completely: every typeinfo in both views of a dual, every function, variable, name,
// documentation text and reference, and every type description reached that way (each once);
// then the host's `tlb dump` writes it as text.
// A malformed input must be refused with an error code; nothing may be read outside it, and
// nothing may leak.
#include "typelib_dump.h"
#include <numbrel_owners.h>
#include <temporary_folder.h>

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

namespace {

using numbrel::ComPtr;
using numbrel::UniqueBstr;

int inputFile = -1;
std::u16string inputPath;
std::string inputNarrowPath;

// How many references away from the library's own typeinfos the walk goes. A bound is needed:
// a file can import itself (by a name that leads back to its own file), and each import is a
// new library with new type descriptions.
constexpr int kMaxDepth = 2;

// The type descriptions still to walk, nearest first, and every one met so far: each is walked
// once, however many functions, parameters and implemented interfaces refer to it (a small file
// can refer to one type thousands of times).
struct Walk {
    std::deque<std::pair<ComPtr<ITypeInfo>, int>> pending;
    std::set<ITypeInfo*> seen;
};

void Visit(Walk& walk, ComPtr<ITypeInfo> info, int depth)
{
    if (depth <= kMaxDepth && walk.seen.insert(info.Get()).second)
        walk.pending.emplace_back(std::move(info), depth);
}

void WalkReference(Walk& walk, ITypeInfo* info, HREFTYPE href, int depth)
{
    ComPtr<ITypeInfo> target;
    if (SUCCEEDED(info->GetRefTypeInfo(href, target.Put())))
        Visit(walk, std::move(target), depth + 1);
}

void WalkType(Walk& walk, ITypeInfo* info, const TYPEDESC& desc, int depth)
{
    const TYPEDESC* t = &desc;
    while (t->vt == VT_PTR || t->vt == VT_SAFEARRAY)
        t = t->lptdesc;
    if (t->vt == VT_CARRAY)
        WalkType(walk, info, t->lpadesc->tdescElem, depth);
    else if (t->vt == VT_USERDEFINED)
        WalkReference(walk, info, t->hreftype, depth);
}

void WalkTypeInfo(Walk& walk, ITypeInfo* info, int depth)
{
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr)))
        return;
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* f = nullptr;
        if (FAILED(info->GetFuncDesc(i, &f)))
            continue;
        // What a call hands out is taken over only when it succeeds: a failure that leaves a text
        // behind shows as a leak.
        BSTR names[16] = {};
        UINT count = 0;
        if (SUCCEEDED(info->GetNames(f->memid, names, 16, &count)))
            const std::vector<UniqueBstr> owned(names, names + count);
        BSTR name = nullptr;
        BSTR doc = nullptr;
        BSTR file = nullptr;
        if (SUCCEEDED(info->GetDocumentation(f->memid, &name, &doc, nullptr, &file)))
            const UniqueBstr owned[] = {UniqueBstr(name), UniqueBstr(doc), UniqueBstr(file)};
        LPOLESTR wanted[2] = {const_cast<LPOLESTR>(u"Value"), const_cast<LPOLESTR>(u"x")};
        MEMBERID ids[2];
        info->GetIDsOfNames(wanted, 2, ids);
        WalkType(walk, info, f->elemdescFunc.tdesc, depth);
        for (SHORT p = 0; p < f->cParams; ++p)
            WalkType(walk, info, f->lprgelemdescParam[p].tdesc, depth);
        info->ReleaseFuncDesc(f);
    }
    for (UINT i = 0; i < attr->cVars; ++i) {
        VARDESC* v = nullptr;
        if (SUCCEEDED(info->GetVarDesc(i, &v))) {
            WalkType(walk, info, v->elemdescVar.tdesc, depth);
            info->ReleaseVarDesc(v);
        }
    }
    for (UINT i = 0; i < attr->cImplTypes; ++i) {
        HREFTYPE href = 0;
        INT flags = 0;
        info->GetImplTypeFlags(i, &flags);
        if (SUCCEEDED(info->GetRefTypeOfImplType(i, &href)))
            WalkReference(walk, info, href, depth);
    }
    HREFTYPE other = 0;
    if (SUCCEEDED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &other)))
        WalkReference(walk, info, other, depth);
    if (attr->typekind == TKIND_ALIAS)
        WalkType(walk, info, attr->tdescAlias, depth);
    info->ReleaseTypeAttr(attr);
}

void WalkLibrary(ITypeLib* lib)
{
    TLIBATTR* attr = nullptr;
    if (SUCCEEDED(lib->GetLibAttr(&attr)))
        lib->ReleaseTLibAttr(attr);
    Walk walk;
    for (INT i = -1; i < static_cast<INT>(lib->GetTypeInfoCount()); ++i) {
        BSTR name = nullptr;
        BSTR doc = nullptr;
        if (SUCCEEDED(lib->GetDocumentation(i, &name, &doc, nullptr, nullptr)))
            const UniqueBstr owned[] = {UniqueBstr(name), UniqueBstr(doc)};
        ComPtr<ITypeInfo> info;
        if (i >= 0 && SUCCEEDED(lib->GetTypeInfo(static_cast<UINT>(i), info.Put())))
            Visit(walk, std::move(info), 0);
    }
    while (!walk.pending.empty()) {
        const auto [info, depth] = std::move(walk.pending.front());
        walk.pending.pop_front();
        WalkTypeInfo(walk, info.Get(), depth);
    }
    OLECHAR name[] = u"value";
    BOOL found = FALSE;
    lib->IsName(name, 0, &found);
}

void LoadAndWalk(const uint8_t* data, size_t size)
{
    if (ftruncate(inputFile, 0) != 0 || pwrite(inputFile, data, size, 0) != static_cast<ssize_t>(size))
        abort();
    ComPtr<ITypeLib> lib;
    const HRESULT hr = LoadTypeLib(inputPath.c_str(), lib.Put());
    if (SUCCEEDED(hr) != bool(lib))
        __builtin_trap();
    if (lib) {
        WalkLibrary(lib.Get());
        lib.Reset();
    }
    std::string text;
    numbrel::CallFailure failure;
    const HRESULT dumped = numbrel::DumpTypeLibrary(inputNarrowPath, text, failure);
    if (FAILED(hr) && SUCCEEDED(dumped))
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Imports are looked up in a registry store of the fuzzer's own, which stays empty, in a
    // folder removed when the run ends. In memory-backed storage: the store syncs every
    // transaction.
    const std::filesystem::path& folder = test_support::ProgramFolder("numbrel-typelib-fuzz", "/dev/shm");
    setenv("NUMBREL_REGISTRY", (folder / "registry.db").c_str(), 1);
    inputFile = memfd_create("typelib-input", 0);
    if (inputFile < 0)
        abort();
    const std::string path = "/proc/self/fd/" + std::to_string(inputFile);
    inputPath.assign(path.begin(), path.end());
    inputNarrowPath = path;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LoadAndWalk(data, size);
    if (size >= 4 && memcmp(data, "MSFT", 4) != 0) {
        std::string forced(reinterpret_cast<const char*>(data), size);
        memcpy(forced.data(), "MSFT", 4);
        LoadAndWalk(reinterpret_cast<const uint8_t*>(forced.data()), size);
    }
    return 0;
}
