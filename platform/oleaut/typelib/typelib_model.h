// The in-memory form of a type library: everything the reader took from the file, checked and
// decoded, so that the type library objects never look at file bytes again. Immutable once built.
// Its storage comes from task memory; a failed allocation throws std::bad_alloc, which the
// exported entry points turn into E_OUTOFMEMORY.
#pragma once

#include <windows.h>

#include <cstdint>
#include <new>
#include <string>
#include <vector>

namespace platform::typelib {

template <class T>
struct TaskAllocator {
    using value_type = T;
    TaskAllocator() = default;
    template <class U>
    TaskAllocator(const TaskAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t count)
    {
        void* block = CoTaskMemAlloc(count * sizeof(T));  // NOLINT(bugprone-sizeof-expression): T may be a pointer
        if (block == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(block);
    }
    void deallocate(T* block, size_t) noexcept { CoTaskMemFree(block); }
    template <class U>
    bool operator==(const TaskAllocator<U>&) const noexcept
    {
        return true;
    }
};

template <class T>
using Vector = std::vector<T, TaskAllocator<T>>;
using Text = std::basic_string<char16_t, std::char_traits<char16_t>, TaskAllocator<char16_t>>;

// A text the file may or may not carry (help strings, help file): absent reads back as a null BSTR.
struct OptionalText {
    Text text;
    bool present = false;
};

// A constant: a parameter's default value, an enumerator, custom data.
struct ConstantValue {
    VARTYPE vt = VT_EMPTY;
    LONGLONG integer = 0;
    double real = 0;
    Text text;
    bool nullText = false;
};

// One node of a decoded type: VT_PTR and VT_SAFEARRAY point at their `child`, VT_CARRAY at an
// `array`, VT_USERDEFINED carries the file's HREFTYPE.
struct TypeNode {
    VARTYPE vt = VT_EMPTY;
    int32_t child = -1;
    int32_t array = -1;
    HREFTYPE href = 0;
};

struct ArrayModel {
    int32_t element = -1;
    Vector<SAFEARRAYBOUND> bounds;
};

struct ParamModel {
    int32_t type = -1;
    Text name;
    bool named = false;
    USHORT flags = 0;
    bool hasDefault = false;
    ConstantValue defaultValue;
};

struct FuncModel {
    MEMBERID memid = 0;
    Text name;
    int32_t returnType = -1;
    FUNCKIND funckind = FUNC_PUREVIRTUAL;
    INVOKEKIND invkind = INVOKE_FUNC;
    CALLCONV callconv = CC_STDCALL;
    SHORT oVft = 0;
    SHORT cParamsOpt = 0;
    WORD flags = 0;
    Vector<ParamModel> params;
    OptionalText helpString;
    DWORD helpContext = 0;
    DWORD helpStringContext = 0;
};

struct VarModel {
    MEMBERID memid = 0;
    Text name;
    int32_t type = -1;
    WORD flags = 0;
    VARKIND varkind = VAR_PERINSTANCE;
    ULONG offset = 0;
    ConstantValue value;
    OptionalText helpString;
    DWORD helpContext = 0;
    DWORD helpStringContext = 0;
};

struct ImplModel {
    HREFTYPE href = 0;
    INT flags = 0;
};

struct TypeInfoModel {
    TYPEKIND kind = TKIND_ENUM;
    WORD flags = 0;
    GUID guid{};
    Text name;
    OptionalText docString;
    DWORD helpContext = 0;
    DWORD helpStringContext = 0;
    WORD majorVersion = 0;
    WORD minorVersion = 0;
    ULONG sizeInstance = 0;
    WORD alignment = 0;
    WORD sizeVft = 0;
    int32_t aliasType = -1;
    uint32_t recordOffset = 0;
    Vector<ImplModel> impls;
    Vector<FuncModel> funcs;
    Vector<VarModel> vars;

    bool IsDual() const { return kind == TKIND_DISPATCH && (flags & TYPEFLAG_FDUAL) != 0; }
};

struct ImportFileModel {
    uint32_t offset = 0;
    GUID guid{};
    LCID lcid = 0;
    WORD majorVersion = 0;
    WORD minorVersion = 0;
    Text fileName;
};

// A type of another library, named by an HREFTYPE whose low bits are 1.
struct ImportRefModel {
    uint32_t offset = 0;
    uint32_t file = 0;  // index into LibModel::importFiles
    bool byGuid = false;
    GUID guid{};
    uint32_t index = 0;  // typeinfo index in the other library when not by GUID
};

struct LibModel {
    GUID guid{};
    LCID hashLcid = 0;
    LCID lcid = 0;
    SYSKIND syskind = SYS_WIN32;
    WORD majorVersion = 0;
    WORD minorVersion = 0;
    WORD flags = 0;
    Text name;
    OptionalText helpString;
    OptionalText helpFile;
    OptionalText helpStringDll;
    DWORD helpContext = 0;
    DWORD helpStringContext = 0;
    HREFTYPE dispatchRef = static_cast<HREFTYPE>(-1);
    Vector<TypeInfoModel> types;
    Vector<TypeNode> nodes;
    Vector<ArrayModel> arrays;
    Vector<ImportFileModel> importFiles;
    Vector<ImportRefModel> importRefs;

    // Bytes of one vtable slot in the library's own terms (oVft, cbSizeVft).
    unsigned PointerSize() const { return syskind == SYS_WIN64 ? 8 : 4; }

    // The typeinfo index of a local HREFTYPE (record offset), or -1.
    int32_t TypeIndexOfHref(HREFTYPE href) const
    {
        for (size_t i = 0; i < types.size(); ++i) {
            if (types[i].recordOffset == href)
                return static_cast<int32_t>(i);
        }
        return -1;
    }

    const ImportRefModel* ImportOfHref(HREFTYPE href) const
    {
        const uint32_t offset = href & ~3u;
        for (const ImportRefModel& ref : importRefs) {
            if (ref.offset == offset)
                return &ref;
        }
        return nullptr;
    }

    int32_t TypeIndexOfGuid(REFGUID id) const
    {
        for (size_t i = 0; i < types.size(); ++i) {
            if (types[i].guid == id)
                return static_cast<int32_t>(i);
        }
        return -1;
    }
};

// Parses the bytes of an MSFT type library into `lib`. Every offset and count is checked: a
// malformed file gives TYPE_E_INVDATAREAD (something out of bounds or inconsistent) or
// TYPE_E_UNSUPFORMAT (not this format or not this version of it); E_OUTOFMEMORY when memory runs out.
HRESULT ParseTypeLibrary(const BYTE* data, size_t size, LibModel& lib);

// The standard OLE Automation library's IUnknown and IDispatch as the platform describes them,
// for libraries whose import of stdole2 cannot be found.
void BuildStandardOleLibrary(SYSKIND syskind, LibModel& lib);

// The identity of the standard OLE Automation library, {00020430-0000-0000-C000-000000000046} 2.0.
extern const GUID kStandardOleLibraryId;

// ASCII and Latin-1 letters compared without regard to case, as names are in a type library.
bool NamesEqual(const char16_t* a, size_t aLength, const char16_t* b, size_t bLength);

}  // namespace platform::typelib
