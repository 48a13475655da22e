// ITypeLib over a parsed library: typeinfo lookup, documentation, names, and the libraries it
// imports (by registration, beside its own file, or the platform's stdole2 description).
#include "oleaut/typelib/typelib_objects.h"

#include <numbrel_owners.h>

#include <cassert>
#include <cstring>

namespace platform::typelib {

// Returns null when the text is absent, so an absent string and an empty one stay apart: absent
// gives no BSTR, while empty gives a zero-length BSTR. An allocation failure becomes
// std::bad_alloc, so callers catch it together with their other allocation failures.
BSTR NewBstr(const Text& text, bool present)
{
    if (!present)
        return nullptr;
    BSTR result = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (result == nullptr)
        throw std::bad_alloc();
    return result;
}

namespace {

// Stores a new BSTR in each requested place, or none at all.
HRESULT StoreTexts(std::initializer_list<std::pair<BSTR*, const OptionalText*>> places)
{
    // All strings are made before any place is written. If one allocation throws, the owners
    // already in made free the earlier strings and every output keeps its old value.
    Vector<numbrel::UniqueBstr> made;
    try {
        made.reserve(places.size());
        for (const auto& [place, text] : places)
            made.emplace_back(place != nullptr ? NewBstr(text->text, text->present) : nullptr);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // This pass cannot fail. made holds one entry per place, null for places not asked for, so i
    // walks both lists in step.
    size_t i = 0;
    for (const auto& place : places) {
        if (place.first != nullptr)
            *place.first = made[i].Detach();
        ++i;
    }
    return S_OK;
}

// Wraps a name that always exists, the library's or a type's, so StoreTexts can take it beside the
// optional texts.
OptionalText Named(const Text& text)
{
    OptionalText result;
    result.text = text;
    result.present = true;
    return result;
}

}  // namespace

// Moves the model out of *model, which leaves the caller's model emptied. Create is what sizes the
// caches this object needs.
TypeLibrary::TypeLibrary(LibModel* model, Text&& path) : model_(std::move(*model)), path_(std::move(path))
{
}

TypeLibrary::~TypeLibrary()
{
    // Views are built with placement new in CoTaskMemAlloc storage (see GetView), so each is
    // destroyed explicitly and its memory freed. Slots that were never built stay null.
    for (TypeInfoView* view : views_) {
        if (view != nullptr) {
            view->~TypeInfoView();
            CoTaskMemFree(view);
        }
    }
    for (TypeInfoView* view : interfaceViews_) {
        if (view != nullptr) {
            view->~TypeInfoView();
            CoTaskMemFree(view);
        }
    }
    // Each loaded import holds the one reference LoadImport received when it loaded that library.
    for (TypeLibrary* import : imports_) {
        if (import != nullptr)
            import->Release();
    }
}

HRESULT TypeLibrary::Create(LibModel* model, const OLECHAR* path, TypeLibrary** result)
{
    *result = nullptr;
    // The object lives in COM task memory so that Release can destroy it in place and free it with
    // CoTaskMemFree.
    void* storage = CoTaskMemAlloc(sizeof(TypeLibrary));
    if (storage == nullptr)
        return E_OUTOFMEMORY;
    TypeLibrary* lib = nullptr;
    try {
        Text pathText(path != nullptr ? path : u"");
        lib = new (storage) TypeLibrary(model, std::move(pathText));
        // The caches are sized once here: one slot per type for each view kind and one per import
        // file. Later lookups index them without growing them.
        lib->views_.assign(lib->model_.types.size(), nullptr);
        lib->interfaceViews_.assign(lib->model_.types.size(), nullptr);
        lib->imports_.assign(lib->model_.importFiles.size(), nullptr);
    } catch (const std::bad_alloc&) {
        // Once the object exists, Release tears it down and frees the storage; before that, only
        // the raw storage needs freeing.
        if (lib != nullptr)
            lib->Release();
        else
            CoTaskMemFree(storage);
        return E_OUTOFMEMORY;
    }
    *result = lib;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TypeLibrary::QueryInterface(REFIID riid, void** ppvObject)
{
    if (ppvObject == nullptr)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ITypeLib) {
        *ppvObject = static_cast<ITypeLib*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE TypeLibrary::AddRef()
{
    // A relaxed increment is enough here, because the acq_rel decrement in Release orders teardown
    // after every thread's last use.
    return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG STDMETHODCALLTYPE TypeLibrary::Release()
{
    const ULONG before = refs_.fetch_sub(1, std::memory_order_acq_rel);
    assert(before != 0);  // a Release without its AddRef
    const ULONG left = before - 1;
    // The last reference destroys the object in place and frees the storage from Create. Only the
    // local left is used after that.
    if (left == 0) {
        this->~TypeLibrary();
        CoTaskMemFree(this);
    }
    return left;
}

UINT STDMETHODCALLTYPE TypeLibrary::GetTypeInfoCount()
{
    return static_cast<UINT>(model_.types.size());
}

HRESULT TypeLibrary::GetView(uint32_t index, ViewKind kind, TypeInfoView** result)
{
    *result = nullptr;
    if (index >= model_.types.size())
        return TYPE_E_ELEMENTNOTFOUND;
    // A non-dual type has one view, so every kind maps to Plain. A dual type has two, and a Plain
    // request means the dispatch side. For example, Plain on a dual type becomes DualDispatch and
    // is cached in views_, while DualInterface is cached in interfaceViews_.
    const bool dual = model_.types[index].IsDual();
    if (!dual)
        kind = ViewKind::Plain;
    else if (kind == ViewKind::Plain)
        kind = ViewKind::DualDispatch;
    // The lock makes each slot be built and stored once, even with concurrent callers. The cached
    // view stays owned by the library and is returned without AddRef; callers that hand it out add
    // the reference.
    std::lock_guard guard(lock_);
    TypeInfoView*& slot = kind == ViewKind::DualInterface ? interfaceViews_[index] : views_[index];
    if (slot == nullptr) {
        void* storage = CoTaskMemAlloc(sizeof(TypeInfoView));
        if (storage == nullptr)
            return E_OUTOFMEMORY;
        auto* view = new (storage) TypeInfoView(this, index, kind);
        // A view whose Build fails is destroyed and not cached, so the next request tries again.
        const HRESULT hr = view->Build();
        if (FAILED(hr)) {
            view->~TypeInfoView();
            CoTaskMemFree(storage);
            return hr;
        }
        slot = view;
    }
    *result = slot;
    return S_OK;
}

HRESULT TypeLibrary::ResolveHref(HREFTYPE href, bool interfaceSide, TypeInfoView** result)
{
    *result = nullptr;
    const ViewKind kind = interfaceSide ? ViewKind::DualInterface : ViewKind::DualDispatch;
    // The low two bits and the token bits pick what the href names: 0 with no token bits is a type
    // of this library, and 1 with no token bits is an entry of the import table. Any other form is
    // not found.
    if ((href & 3) == 0 && (href & kTokenMask) == 0) {
        const int32_t index = model_.TypeIndexOfHref(href);
        if (index < 0)
            return TYPE_E_ELEMENTNOTFOUND;
        return GetView(static_cast<uint32_t>(index), kind, result);
    }
    const ImportRefModel* ref = (href & 3) == 1 && (href & kTokenMask) == 0 ? model_.ImportOfHref(href) : nullptr;
    if (ref == nullptr)
        return TYPE_E_ELEMENTNOTFOUND;
    TypeLibrary* other = nullptr;
    uint32_t index = 0;
    // The view comes from the other library's own cache, with the same dual side that was asked
    // for here.
    const HRESULT hr = FindImportedType(*ref, &other, &index);
    if (FAILED(hr))
        return hr;
    return other->GetView(index, kind, result);
}

HRESULT TypeLibrary::FindImportedType(const ImportRefModel& ref, TypeLibrary** lib, uint32_t* index)
{
    TypeLibrary* other = nullptr;
    const HRESULT hr = LoadImport(ref.file, &other);
    if (FAILED(hr))
        return hr;
    // An import reference names its type either by GUID, searched in the loaded library, or by
    // position. Either way the index is range-checked. The returned library is borrowed: imports_
    // holds its reference.
    int32_t found = ref.byGuid ? other->model_.TypeIndexOfGuid(ref.guid) : static_cast<int32_t>(ref.index);
    if (found < 0 || static_cast<size_t>(found) >= other->model_.types.size())
        return TYPE_E_ELEMENTNOTFOUND;
    *lib = other;
    *index = static_cast<uint32_t>(found);
    return S_OK;
}

HRESULT TypeLibrary::LoadImport(uint32_t file, TypeLibrary** result)
{
    // The lock is held through the whole load so each import file is loaded once. The result stays
    // in imports_ until the destructor releases it.
    std::lock_guard guard(lock_);
    if (imports_[file] != nullptr) {
        *result = imports_[file];
        return S_OK;
    }
    const ImportFileModel& import = model_.importFiles[file];
    TypeLibrary* loaded = nullptr;
    // A candidate is accepted only if its library id equals the recorded one. A registration or
    // same-named file holding another library is released, and the next source is tried.
    auto matches = [&](TypeLibrary* candidate) { return candidate->model_.guid == import.guid; };

    // 1. The registered library of that id and version.
    ITypeLib* registered = nullptr;
    // Sources are tried in order: registration, then the file beside this one, then the built-in
    // description, and the first match wins. The reference received from the loader is the one
    // imports_ keeps.
    if (SUCCEEDED(LoadRegTypeLib(import.guid, import.majorVersion, import.minorVersion, import.lcid, &registered))) {
        loaded = static_cast<TypeLibrary*>(registered);
        if (!matches(loaded)) {
            loaded->Release();
            loaded = nullptr;
        }
    }
    // 2. The file of that name beside this library's own file.
    if (loaded == nullptr && !path_.empty()) {
        try {
            // Keeps the directory part up to and including the last slash or backslash; a path
            // with neither gives the bare file name. For example, "C:\libs\a.tlb" with fileName
            // "b.tlb" gives "C:\libs\b.tlb".
            size_t cut = path_.find_last_of(u"/\\");
            Text beside = cut == Text::npos ? Text() : path_.substr(0, cut + 1);
            beside += import.fileName;
            if (SUCCEEDED(LoadTypeLibrary(beside.c_str(), &loaded)) && !matches(loaded)) {
                loaded->Release();
                loaded = nullptr;
            }
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    // 3. The platform's own description of the standard OLE Automation library.
    if (loaded == nullptr && import.guid == kStandardOleLibraryId) {
        LibModel standard;
        try {
            // Built for this library's system kind. Create moves the model out of standard, and
            // the null path leaves that library without a file, so its own imports skip step 2.
            BuildStandardOleLibrary(model_.syskind, standard);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        const HRESULT hr = TypeLibrary::Create(&standard, nullptr, &loaded);
        if (FAILED(hr))
            return hr;
    }
    // When every source fails, the slot stays empty, so a later call tries again.
    if (loaded == nullptr)
        return TYPE_E_CANTLOADLIBRARY;
    imports_[file] = loaded;
    *result = loaded;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TypeLibrary::GetTypeInfo(UINT index, ITypeInfo** ppTInfo)
{
    if (ppTInfo == nullptr)
        return E_INVALIDARG;
    TypeInfoView* view = nullptr;
    // For a dual type, Plain gives the dispatch side. Only on success does the cached view gain a
    // reference for the caller; on failure *ppTInfo gets null.
    const HRESULT hr = GetView(index, ViewKind::Plain, &view);
    *ppTInfo = view;
    if (SUCCEEDED(hr))
        view->AddRef();
    return hr;
}

HRESULT STDMETHODCALLTYPE TypeLibrary::GetTypeInfoType(UINT index, TYPEKIND* pTKind)
{
    if (pTKind == nullptr)
        return E_INVALIDARG;
    if (index >= model_.types.size())
        return TYPE_E_ELEMENTNOTFOUND;
    *pTKind = model_.types[index].kind;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TypeLibrary::GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** ppTinfo)
{
    if (ppTinfo == nullptr)
        return E_INVALIDARG;
    *ppTinfo = nullptr;
    const int32_t index = model_.TypeIndexOfGuid(guid);
    if (index < 0)
        return TYPE_E_ELEMENTNOTFOUND;
    return GetTypeInfo(static_cast<UINT>(index), ppTinfo);
}

HRESULT STDMETHODCALLTYPE TypeLibrary::GetLibAttr(TLIBATTR** ppTLibAttr)
{
    if (ppTLibAttr == nullptr)
        return E_INVALIDARG;
    // ReleaseTLibAttr frees this with CoTaskMemFree. When the allocation fails, the out-pointer is
    // null.
    auto* attr = static_cast<TLIBATTR*>(CoTaskMemAlloc(sizeof(TLIBATTR)));
    *ppTLibAttr = attr;
    if (attr == nullptr)
        return E_OUTOFMEMORY;
    attr->guid = model_.guid;
    attr->lcid = model_.lcid;
    attr->syskind = model_.syskind;
    attr->wMajorVerNum = model_.majorVersion;
    attr->wMinorVerNum = model_.minorVersion;
    attr->wLibFlags = model_.flags;
    return S_OK;
}

void STDMETHODCALLTYPE TypeLibrary::ReleaseTLibAttr(TLIBATTR* pTLibAttr)
{
    CoTaskMemFree(pTLibAttr);
}

HRESULT STDMETHODCALLTYPE TypeLibrary::GetTypeComp(ITypeComp** ppTComp)
{
    if (ppTComp != nullptr)
        *ppTComp = nullptr;
    return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE TypeLibrary::GetDocumentation(INT index, BSTR* pBstrName, BSTR* pBstrDocString,
                                                        DWORD* pdwHelpContext, BSTR* pBstrHelpFile)
{
    // -1 selects the library itself; any other negative index, or one past the end, fails.
    if (index != -1 && (index < 0 || static_cast<size_t>(index) >= model_.types.size()))
        return TYPE_E_ELEMENTNOTFOUND;
    try {
        const bool library = index == -1;
        // The help file is library-wide, the same for -1 and every type. StoreTexts skips null
        // out-pointers; if it fails, no string is written and the help context is left unchanged.
        const OptionalText name = Named(library ? model_.name : model_.types[index].name);
        const OptionalText& doc = library ? model_.helpString : model_.types[index].docString;
        const HRESULT hr = StoreTexts({{pBstrName, &name}, {pBstrDocString, &doc}, {pBstrHelpFile, &model_.helpFile}});
        if (SUCCEEDED(hr) && pdwHelpContext != nullptr)
            *pdwHelpContext = library ? model_.helpContext : model_.types[index].helpContext;
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

namespace {

bool SameName(const OLECHAR* name, size_t length, const Text& stored)
{
    return NamesEqual(name, length, stored.data(), stored.size());
}

size_t WideLength(const OLECHAR* text)
{
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

// Calls `visit(typeIndex, memid, storedName)` for every type and member name that matches,
// in library order, until it returns false.
template <class Visit>
void ForEachName(const LibModel& model, const OLECHAR* name, Visit visit)
{
    // For each type, the type name is tested first, then only the first matching function, then
    // only the first matching variable. So one type can give up to three matches.
    const size_t length = WideLength(name);
    for (size_t t = 0; t < model.types.size(); ++t) {
        const TypeInfoModel& type = model.types[t];
        if (SameName(name, length, type.name) && !visit(t, MEMBERID_NIL, type.name))
            return;
        for (const FuncModel& func : type.funcs) {
            if (SameName(name, length, func.name)) {
                if (!visit(t, func.memid, func.name))
                    return;
                break;
            }
        }
        for (const VarModel& var : type.vars) {
            if (SameName(name, length, var.name)) {
                if (!visit(t, var.memid, var.name))
                    return;
                break;
            }
        }
    }
}

}  // namespace

HRESULT STDMETHODCALLTYPE TypeLibrary::IsName(LPOLESTR szNameBuf, ULONG, BOOL* pfName)
{
    // With no match, the buffer is unchanged and the call returns S_OK with FALSE. The first match
    // rewrites the buffer in the library's spelling and stops the search.
    if (szNameBuf == nullptr || pfName == nullptr)
        return E_INVALIDARG;
    *pfName = FALSE;
    ForEachName(model_, szNameBuf, [&](size_t, MEMBERID, const Text& stored) {
        // The caller's buffer takes the library's spelling, of the same length: its terminator stays.
        // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
        memcpy(szNameBuf, stored.data(), stored.size() * sizeof(OLECHAR));
        *pfName = TRUE;
        return false;
    });
    return S_OK;
}

HRESULT STDMETHODCALLTYPE TypeLibrary::FindName(LPOLESTR szNameBuf, ULONG, ITypeInfo** ppTInfo, MEMBERID* rgMemId,
                                                USHORT* pcFound)
{
    // On entry, *pcFound is the capacity of ppTInfo and rgMemId, so zero is rejected.
    if (szNameBuf == nullptr || ppTInfo == nullptr || rgMemId == nullptr || pcFound == nullptr || *pcFound == 0)
        return E_INVALIDARG;
    const USHORT wanted = *pcFound;
    USHORT found = 0;
    HRESULT hr = S_OK;
    // Each match hands out one view reference. The search stops once found reaches the capacity.
    ForEachName(model_, szNameBuf, [&](size_t typeIndex, MEMBERID memid, const Text& stored) {
        TypeInfoView* view = nullptr;
        hr = GetView(static_cast<uint32_t>(typeIndex), ViewKind::Plain, &view);
        if (FAILED(hr))
            return false;
        view->AddRef();
        ppTInfo[found] = view;
        rgMemId[found] = memid;
        // The first match's spelling, of the same length as the caller's: its terminator stays.
        if (found == 0)
            // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
            memcpy(szNameBuf, stored.data(), stored.size() * sizeof(OLECHAR));
        ++found;
        return found < wanted;
    });
    // If a view cannot be built partway through, the references already handed out are released
    // and the count is reset, so the caller gets none. On success, *pcFound is the number found,
    // which can be zero with S_OK.
    if (FAILED(hr)) {
        for (USHORT i = 0; i < found; ++i) {
            ppTInfo[i]->Release();
            ppTInfo[i] = nullptr;
        }
        found = 0;
    }
    *pcFound = found;
    return hr;
}

}  // namespace platform::typelib
