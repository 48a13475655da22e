// The platform's own description of the standard OLE Automation library's two base interfaces,
// IUnknown and IDispatch, used when a library imports them from stdole2 and that library cannot
// be found. It holds what a dual interface's dispatch view needs: the seven functions with their
// member ids, vtable offsets, flags, parameter names and types. The records the parameters refer
// to (GUID, DISPPARAMS, EXCEPINFO) are present by name only.
#include "oleaut/typelib/typelib_model.h"

namespace platform::typelib {

const GUID kStandardOleLibraryId = {0x00020430, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// Every type's record offset, and every reference to a type (a VT_USERDEFINED node or an impl
// entry), is the type's index times this size. GUID at index 2 is therefore referred to as 0xC8.
constexpr uint32_t kRecordSize = 0x64;

class Builder {
public:
    explicit Builder(LibModel& lib) : lib_(lib) {}

    // Each call appends a new node, even for a type built before. Callers share a node by keeping
    // its returned index, as hresult, ulong and uint do below.
    int32_t Plain(VARTYPE vt) { return Node({vt, -1, -1, 0}); }
    int32_t Pointer(int32_t target) { return Node({VT_PTR, target, -1, 0}); }
    // Refers to the type by its record offset, not by its index.
    int32_t User(uint32_t typeIndex) { return Node({VT_USERDEFINED, -1, -1, typeIndex * kRecordSize}); }

    // Interfaces and records alike get pointer-size alignment and instance size. The returned
    // index always equals recordOffset / kRecordSize, because the offset is taken from the size
    // before the push.
    uint32_t Type(TYPEKIND kind, const char16_t* name, const GUID& guid, WORD flags)
    {
        TypeInfoModel type;
        type.kind = kind;
        type.name = name;
        type.guid = guid;
        type.flags = flags;
        type.alignment = static_cast<WORD>(lib_.PointerSize());
        type.sizeInstance = lib_.PointerSize();
        type.recordOffset = static_cast<uint32_t>(lib_.types.size()) * kRecordSize;
        lib_.types.push_back(std::move(type));
        return static_cast<uint32_t>(lib_.types.size() - 1);
    }

    struct Param {
        int32_t type;
        const char16_t* name;
        USHORT flags;
    };

    // Functions must be added in vtable order. Each one takes the slot at sizeVft, rounded down to
    // a whole pointer, and then grows sizeVft by one pointer. With 8-byte pointers, the three
    // IUnknown functions get offsets 0, 8 and 16 and leave sizeVft at 24.
    void Function(uint32_t typeIndex, const char16_t* name, MEMBERID memid, int32_t returnType,
                  std::initializer_list<Param> params)
    {
        TypeInfoModel& type = lib_.types[typeIndex];
        FuncModel func;
        func.memid = memid;
        func.name = name;
        func.returnType = returnType;
        func.funckind = FUNC_PUREVIRTUAL;
        func.invkind = INVOKE_FUNC;
        func.callconv = CC_STDCALL;
        func.flags = FUNCFLAG_FRESTRICTED;
        func.oVft = static_cast<SHORT>((type.sizeVft / lib_.PointerSize()) * lib_.PointerSize());
        for (const Param& p : params) {
            ParamModel param;
            param.type = p.type;
            param.name = p.name;
            // Every parameter is marked as named, so its name can be matched.
            param.named = true;
            param.flags = p.flags;
            func.params.push_back(std::move(param));
        }
        type.funcs.push_back(std::move(func));
        type.sizeVft = static_cast<WORD>(type.sizeVft + lib_.PointerSize());
    }

private:
    int32_t Node(TypeNode node)
    {
        lib_.nodes.push_back(node);
        return static_cast<int32_t>(lib_.nodes.size() - 1);
    }

    LibModel& lib_;
};

// Only data1 differs between the ids this makes; the other fields and the eight bytes are the same
// as those of kStandardOleLibraryId.
constexpr GUID StandardId(ULONG data1)
{
    return GUID{data1, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
}

}  // namespace

// Fills `lib` in place. The types are made first, in a fixed order, so their indexes are known:
// IUnknown 0, IDispatch 1, GUID 2, DISPPARAMS 3, EXCEPINFO 4. The nodes and functions that refer
// to them are made after.
void BuildStandardOleLibrary(SYSKIND syskind, LibModel& lib)
{
    lib.guid = kStandardOleLibraryId;
    lib.syskind = syskind;
    lib.hashLcid = 0x409;
    lib.majorVersion = 2;
    lib.name = u"stdole";
    lib.helpString.text = u"OLE Automation";
    lib.helpString.present = true;

    Builder b(lib);
    const GUID noGuid{};
    const uint32_t unknown = b.Type(TKIND_INTERFACE, u"IUnknown", StandardId(0x00000000), TYPEFLAG_FHIDDEN);
    const uint32_t dispatch = b.Type(TKIND_INTERFACE, u"IDispatch", StandardId(0x00020400), TYPEFLAG_FRESTRICTED);
    const uint32_t guid = b.Type(TKIND_RECORD, u"GUID", noGuid, 0);
    const uint32_t dispParams = b.Type(TKIND_RECORD, u"DISPPARAMS", noGuid, 0);
    const uint32_t excepInfo = b.Type(TKIND_RECORD, u"EXCEPINFO", noGuid, 0);
    // IDispatch inherits IUnknown: the impl entry holds IUnknown's record offset, which is 0
    // because its index is 0.
    lib.types[dispatch].impls.push_back({unknown * kRecordSize, 0});

    const int32_t hresult = b.Plain(VT_HRESULT);
    const int32_t ulong = b.Plain(VT_UI4);
    const int32_t uint = b.Plain(VT_UINT);
    const int32_t guidPtr = b.Pointer(b.User(guid));
    // Three nodes: VT_VOID, a pointer to it, and a pointer to that pointer.
    const int32_t voidPtrPtr = b.Pointer(b.Pointer(b.Plain(VT_VOID)));
    constexpr USHORT in = PARAMFLAG_FIN;
    constexpr USHORT out = PARAMFLAG_FOUT;

    b.Function(unknown, u"QueryInterface", 0x60000000, hresult, {{guidPtr, u"riid", in}, {voidPtrPtr, u"ppvObj", out}});
    b.Function(unknown, u"AddRef", 0x60000001, ulong, {});
    b.Function(unknown, u"Release", 0x60000002, ulong, {});

    // Must follow the three IUnknown functions. Copying their sizeVft makes IDispatch's slots
    // continue after them: GetTypeInfoCount at 3 pointers (24 with 8-byte pointers) through Invoke
    // at 6. Without it they would restart at 0.
    lib.types[dispatch].sizeVft = lib.types[unknown].sizeVft;
    b.Function(dispatch, u"GetTypeInfoCount", 0x60010000, hresult, {{b.Pointer(uint), u"pctinfo", out}});
    b.Function(dispatch, u"GetTypeInfo", 0x60010001, hresult,
               {{uint, u"itinfo", in}, {ulong, u"lcid", in}, {voidPtrPtr, u"pptinfo", out}});
    b.Function(dispatch, u"GetIDsOfNames", 0x60010002, hresult,
               {{guidPtr, u"riid", in},
                {b.Pointer(b.Pointer(b.Plain(VT_UI2))), u"rgszNames", in},
                {uint, u"cNames", in},
                {ulong, u"lcid", in},
                {b.Pointer(b.Plain(VT_I4)), u"rgdispid", out}});
    b.Function(dispatch, u"Invoke", 0x60010003, hresult,
               {{b.Plain(VT_I4), u"dispidMember", in},
                {guidPtr, u"riid", in},
                {ulong, u"lcid", in},
                {b.Plain(VT_UI2), u"wFlags", in},
                {b.Pointer(b.User(dispParams)), u"pdispparams", in | out},
                {b.Pointer(b.Plain(VT_VARIANT)), u"pvarResult", out},
                {b.Pointer(b.User(excepInfo)), u"pexcepinfo", out},
                {b.Pointer(uint), u"puArgErr", out}});
}

}  // namespace platform::typelib
