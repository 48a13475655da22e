/*
 * Turns a loaded type library into lines of text to compare against expected dumps. DumpTypeLib
 * fills a Dumper that borrows the library. Library writes the header and calls Type for each
 * index; Type prints the kind, name, uuid and attributes, then the impl types, variables and
 * functions stored in the file, and for dispatch types also the functions the dispatch view lists.
 * For a dual interface, the attributes, variables and stored functions come from the interface
 * view reached with impl-type index -1. RefName, TypeText and ParamText turn type descriptions
 * into IDL-like text, and the tables map enum values and flag bits to names.
 */
#include "typelib_dump.h"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <sstream>

namespace typelib_test {
namespace {

// Both kind tables are indexed directly by the TYPEKIND value, so their order follows TKIND_ENUM
// through TKIND_UNION.
const char* const kKindIdl[] = {"enum",          "struct",  "module",  "interface",
                                "dispinterface", "coclass", "typedef", "union"};
const char* const kKindName[] = {"TKIND_ENUM",     "TKIND_RECORD",  "TKIND_MODULE", "TKIND_INTERFACE",
                                 "TKIND_DISPATCH", "TKIND_COCLASS", "TKIND_ALIAS",  "TKIND_UNION"};
// These tables are indexed by FUNCKIND, VARKIND and CALLCONV values, so each entry sits at its
// enum's number; calling convention 4 prints "stdcall".
const char* const kFuncKind[] = {"FUNC_VIRTUAL", "FUNC_PUREVIRTUAL", "FUNC_NONVIRTUAL", "FUNC_STATIC", "FUNC_DISPATCH"};
const char* const kVarKind[] = {"VAR_PERINSTANCE", "VAR_STATIC", "VAR_CONST", "VAR_DISPATCH"};
const char* const kCallConv[] = {"fastcall",   "cdecl",   "pascal",   "macpascal", "stdcall",
                                 "fpfastcall", "syscall", "mpwcdecl", "mpwpascal"};

using FlagTable = std::vector<std::pair<unsigned, const char*>>;
// Each table pairs a bit with its name, and FlagNames prints the names in table order.
const FlagTable kTypeFlags = {{0x1, "FAPPOBJECT"},       {0x2, "FCANCREATE"},      {0x4, "FLICENSED"},
                              {0x8, "FPREDECLID"},       {0x10, "FHIDDEN"},        {0x20, "FCONTROL"},
                              {0x40, "FDUAL"},           {0x80, "FNONEXTENSIBLE"}, {0x100, "FOLEAUTOMATION"},
                              {0x200, "FRESTRICTED"},    {0x400, "FAGGREGATABLE"}, {0x800, "FREPLACEABLE"},
                              {0x1000, "FDISPATCHABLE"}, {0x2000, "FREVERSEBIND"}, {0x4000, "FPROXY"}};
const FlagTable kFuncFlags = {
    {0x1, "FRESTRICTED"},        {0x2, "FSOURCE"},       {0x4, "FBINDABLE"},       {0x8, "FREQUESTEDIT"},
    {0x10, "FDISPLAYBIND"},      {0x20, "FDEFAULTBIND"}, {0x40, "FHIDDEN"},        {0x80, "FUSESGETLASTERROR"},
    {0x100, "FDEFAULTCOLLELEM"}, {0x200, "FUIDEFAULT"},  {0x400, "FNONBROWSABLE"}, {0x800, "FREPLACEABLE"},
    {0x1000, "FIMMEDIATEBIND"}};
const FlagTable kVarFlags = {{0x1, "FREADONLY"},        {0x2, "FSOURCE"},         {0x4, "FBINDABLE"},
                             {0x8, "FREQUESTEDIT"},     {0x10, "FDISPLAYBIND"},   {0x20, "FDEFAULTBIND"},
                             {0x40, "FHIDDEN"},         {0x80, "FRESTRICTED"},    {0x100, "FDEFAULTCOLLELEM"},
                             {0x200, "FUIDEFAULT"},     {0x400, "FNONBROWSABLE"}, {0x800, "FREPLACEABLE"},
                             {0x1000, "FIMMEDIATEBIND"}};
// Implementation flags of a coclass entry or an interface base, printed in brackets before the
// referenced type's name.
const FlagTable kImplFlags = {{0x1, "default"}, {0x2, "source"}, {0x4, "restricted"}, {0x8, "defaultvtable"}};

// Maps a VARTYPE number to its IDL spelling; VtName prints a number missing from the table as
// VT_<n>.
const std::map<int, const char*> kVtIdl = {{0, "VT_EMPTY"},       {1, "VT_NULL"},        {2, "short"},
                                           {3, "long"},           {4, "float"},          {5, "double"},
                                           {6, "CURRENCY"},       {7, "DATE"},           {8, "BSTR"},
                                           {9, "IDispatch*"},     {10, "SCODE"},         {11, "VARIANT_BOOL"},
                                           {12, "VARIANT"},       {13, "IUnknown*"},     {14, "DECIMAL"},
                                           {16, "char"},          {17, "unsigned char"}, {18, "unsigned short"},
                                           {19, "unsigned long"}, {20, "hyper"},         {21, "unsigned hyper"},
                                           {22, "int"},           {23, "unsigned int"},  {24, "void"},
                                           {25, "HRESULT"},       {30, "LPSTR"},         {31, "LPWSTR"},
                                           {37, "INT_PTR"},       {38, "UINT_PTR"}};

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a fixed 2048-byte buffer, and vsnprintf truncates longer output to 2047 characters.
// The attribute above lets the compiler check the arguments against the format.
std::string Format(const char* format, ...)
{
    char buffer[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Joins the names of the set bits with "|" and adds any bits no entry covers as one hex number.
// With kTypeFlags, 0x41 gives "FAPPOBJECT|FDUAL", 0x10040 gives "FDUAL|0x10000", and 0 gives "0".
std::string FlagNames(unsigned value, const FlagTable& table)
{
    std::string names;
    unsigned known = 0;
    for (const auto& [bit, name] : table) {
        known |= bit;
        if (value & bit)
            names += (names.empty() ? "" : "|") + std::string(name);
    }
    if (value & ~known)
        names += (names.empty() ? "" : "|") + Format("0x%x", value & ~known);
    return names.empty() ? "0" : names;
}

// Python's repr of a text, or None.
std::string Repr(BSTR text)
{
    if (text == nullptr)
        return "None";
    // Escapes only newline, single quote and backslash, so it's prints as 'it\'s'.
    std::string result = "'";
    for (char c : Narrow(text)) {
        if (c == '\n')
            result += "\\n";
        else if (c == '\'' || c == '\\')
            result += std::string("\\") + c;
        else
            result += c;
    }
    return result + "'";
}

std::string VtName(int vt)
{
    // 3 gives "long"; 15, which the table lacks, gives "VT_15".
    auto found = kVtIdl.find(vt);
    return found != kVtIdl.end() ? found->second : Format("VT_%d", vt);
}

std::string ValueText(const VARIANT& v)
{
    std::string value;
    // VT_BOOL is read through iVal because both are 16-bit, so true prints as -1; every unlisted
    // type falls back to the 32-bit lVal, so a VT_I4 of 5 prints "long 5".
    switch (v.vt) {
    case VT_BSTR: value = Repr(v.bstrVal); break;
    case VT_I2:
    case VT_BOOL: value = std::to_string(v.iVal); break;
    case VT_UI4: value = std::to_string(v.ulVal); break;
    default: value = std::to_string(v.lVal); break;
    }
    return VtName(v.vt) + " " + value;
}

struct Dumper {
    ITypeLib* lib;
    std::vector<std::string> lines;

    // Resolves href through the type info that owns it and returns the target's own name, or
    // "<unresolved>" when GetRefTypeInfo fails. The containing library is compared by pointer with
    // the one being dumped.
    std::string RefName(ITypeInfo* context, HREFTYPE href)
    {
        ITypeInfo* target = nullptr;
        if (FAILED(context->GetRefTypeInfo(href, &target)))
            return "<unresolved>";
        BSTR name = nullptr;
        target->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
        std::string result = Narrow(name);
        SysFreeString(name);
        ITypeLib* container = nullptr;
        UINT index = 0;
        target->GetContainingTypeLib(&container, &index);
        // Types of the imported library are shown with its file name, except in a dispatch
        // view's inherited functions, which are printed in that library's own terms.
        if (container != lib && (href & 0x80000000u) == 0)
            result = "stdole2.tlb:" + result;
        container->Release();
        target->Release();
        return result;
    }

    std::string TypeText(ITypeInfo* context, const TYPEDESC& desc)
    {
        // Recurses through pointer, safe-array and C-array descriptions, so a pointer to a pointer
        // to BSTR gives "BSTR**".
        switch (desc.vt) {
        case VT_PTR: return TypeText(context, *desc.lptdesc) + "*";
        case VT_SAFEARRAY: return "SAFEARRAY(" + TypeText(context, *desc.lptdesc) + ")";
        case VT_CARRAY: {
            std::string text = TypeText(context, desc.lpadesc->tdescElem);
            for (USHORT d = 0; d < desc.lpadesc->cDims; ++d) {
                const SAFEARRAYBOUND& b = desc.lpadesc->rgbounds[d];
                // A zero lower bound prints the element count alone; any other bound prints the
                // inclusive range, so lower bound 1 with 3 elements prints "[1..3]".
                text += b.lLbound == 0 ? Format("[%u]", b.cElements)
                                       : Format("[%d..%d]", b.lLbound, b.lLbound + static_cast<int>(b.cElements) - 1);
            }
            return text;
        }
        case VT_USERDEFINED: return RefName(context, desc.hreftype);
        default: return VtName(desc.vt);
        }
    }

    std::string ParamText(ITypeInfo* context, const ELEMDESC& elem, const std::string& name)
    {
        std::vector<std::string> attrs;
        const USHORT flags = elem.paramdesc.wParamFlags;
        // Attributes print in this fixed order, so in and out together give "[in,out] long* x".
        const FlagTable paramFlags = {{0x1, "in"}, {0x2, "out"}, {0x4, "lcid"}, {0x8, "retval"}, {0x10, "optional"}};
        for (const auto& [bit, flagName] : paramFlags) {
            if (flags & bit)
                attrs.push_back(flagName);
        }
        // The default value prints only when both the flag and the extended description are
        // present.
        if ((flags & PARAMFLAG_FHASDEFAULT) && elem.paramdesc.pparamdescex != nullptr)
            attrs.push_back("defaultvalue(" + ValueText(elem.paramdesc.pparamdescex->varDefaultValue) + ")");
        // Only bits above the five named ones and the default and custom-data flags print raw in
        // hex.
        if (flags & ~0x7F)
            attrs.push_back(Format("0x%x", flags & ~0x7F));
        std::string text;
        if (!attrs.empty()) {
            text = "[";
            for (size_t i = 0; i < attrs.size(); ++i)
                text += (i ? "," : "") + attrs[i];
            text += "] ";
        }
        return text + TypeText(context, elem.tdesc) + " " + name;
    }

    void Functions(ITypeInfo* info, UINT count)
    {
        // Shared across the loop so that later functions with an already-seen member id, such as a
        // propput after its propget, print "<unnamed>" parameters.
        std::map<MEMBERID, int> seen;
        for (UINT k = 0; k < count; ++k) {
            FUNCDESC* f = nullptr;
            if (FAILED(info->GetFuncDesc(k, &f))) {
                lines.push_back(Format("      [%u] <GetFuncDesc failed>", k));
                continue;
            }
            // Holds up to 64 names: the function's own name, then its parameters, so parameter p's
            // name sits at p + 1.
            BSTR names[64] = {};
            UINT nameCount = 0;
            info->GetNames(f->memid, names, 64, &nameCount);
            // GetNames answers for the first function of a member id only.
            const bool first = seen[f->memid]++ == 0;
            std::string name = nameCount > 0 ? Narrow(names[0]) : "?";
            // invkind 1, 2 and 4 print as func, propget and propput; any other value prints as
            // propputref.
            std::string head =
                Format("      [%u] %s memid 0x%08x %s %s %s oVft %d", k, name.c_str(), static_cast<unsigned>(f->memid),
                       f->invkind == 1   ? "func"
                       : f->invkind == 2 ? "propget"
                       : f->invkind == 4 ? "propput"
                                         : "propputref",
                       kFuncKind[f->funckind], kCallConv[f->callconv], f->oVft);
            if (f->wFuncFlags)
                head += " flags " + FlagNames(f->wFuncFlags, kFuncFlags);
            lines.push_back(head);
            std::string params;
            for (SHORT p = 0; p < f->cParams; ++p) {
                const UINT at = static_cast<UINT>(p) + 1;
                const std::string paramName = first && at < nameCount ? Narrow(names[at]) : "<unnamed>";
                params += (p ? ", " : "") + ParamText(info, f->lprgelemdescParam[p], paramName);
            }
            lines.push_back("          " + TypeText(info, f->elemdescFunc.tdesc) + " " + name + "(" + params + ")");
            BSTR doc = nullptr;
            DWORD helpContext = 0;
            // The help string and help context come from GetDocumentation, and the help string
            // context comes from GetDocumentation2 when the type info offers ITypeInfo2; the
            // context line appears only when one of the numbers is nonzero.
            info->GetDocumentation(f->memid, nullptr, &doc, &helpContext, nullptr);
            DWORD helpStringContext = 0;
            ITypeInfo2* info2 = nullptr;
            if (SUCCEEDED(info->QueryInterface(IID_ITypeInfo2, reinterpret_cast<void**>(&info2)))) {
                info2->GetDocumentation2(f->memid, 0, nullptr, &helpStringContext, nullptr);
                info2->Release();
            }
            if (doc != nullptr)
                lines.push_back("          helpstring " + Repr(doc));
            if (helpContext || helpStringContext)
                lines.push_back(
                    Format("          helpcontext %u helpstringcontext %u", helpContext, helpStringContext));
            // Frees the documentation and each returned name, and every GetFuncDesc gets its
            // matching ReleaseFuncDesc.
            SysFreeString(doc);
            for (UINT i = 0; i < nameCount; ++i)
                SysFreeString(names[i]);
            info->ReleaseFuncDesc(f);
        }
    }

    void Type(UINT index)
    {
        ITypeInfo* info = nullptr;
        lib->GetTypeInfo(index, &info);
        TYPEATTR* attr = nullptr;
        info->GetTypeAttr(&attr);
        const bool dual = attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL);
        // A dual's stored record is what its interface view shows.
        ITypeInfo* stored = info;
        // Holds a reference of its own, so the release at the end works the same whether or not
        // stored is replaced.
        stored->AddRef();
        // Index -1 asks for the other half of a dual, and stored trades its reference for one on
        // the interface type info.
        if (dual) {
            HREFTYPE other = 0;
            info->GetRefTypeOfImplType(static_cast<UINT>(-1), &other);
            stored->Release();
            info->GetRefTypeInfo(other, &stored);
        }
        TYPEATTR* storedAttr = nullptr;
        stored->GetTypeAttr(&storedAttr);
        BSTR name = nullptr;
        BSTR doc = nullptr;
        DWORD helpContext = 0;
        info->GetDocumentation(MEMBERID_NIL, &name, &doc, &helpContext, nullptr);
        DWORD helpStringContext = 0;
        ITypeInfo2* info2 = nullptr;
        info->QueryInterface(IID_ITypeInfo2, reinterpret_cast<void**>(&info2));
        info2->GetDocumentation2(MEMBERID_NIL, 0, nullptr, &helpStringContext, nullptr);
        info2->Release();
        const GUID none{};
        // Kind, name and uuid come from info, the view the library hands out; the flags, version,
        // counts and sizes on the next line come from stored, so a dual shows its interface's
        // numbers.
        lines.push_back(Format("  [%u] %s %s %s", index, kKindIdl[attr->typekind], Narrow(name).c_str(),
                               attr->guid == none ? "(no uuid)" : GuidString(attr->guid).c_str()));
        lines.push_back(Format(
            "      %s flags 0x%x (%s) version %d.%d cFuncs %d cVars %d cImplTypes %d cbSizeVft %d size %u align %d",
            kKindName[attr->typekind], storedAttr->wTypeFlags, FlagNames(storedAttr->wTypeFlags, kTypeFlags).c_str(),
            storedAttr->wMajorVerNum, storedAttr->wMinorVerNum, storedAttr->cFuncs, storedAttr->cVars,
            storedAttr->cImplTypes, storedAttr->cbSizeVft, storedAttr->cbSizeInstance, storedAttr->cbAlignment));
        if (doc != nullptr || helpContext || helpStringContext)
            lines.push_back(Format("      helpstring %s helpcontext %u helpstringcontext %u", Repr(doc).c_str(),
                                   helpContext, helpStringContext));
        if (attr->typekind == TKIND_ALIAS)
            lines.push_back("      alias of " + TypeText(info, attr->tdescAlias));
        // Impl types are skipped for a pure dispinterface; every other kind lists each one,
        // labelled implements for a coclass and base otherwise.
        const bool pureDispatch = attr->typekind == TKIND_DISPATCH && !dual;
        for (UINT i = 0; i < storedAttr->cImplTypes && !pureDispatch; ++i) {
            HREFTYPE href = 0;
            INT flags = 0;
            stored->GetRefTypeOfImplType(i, &href);
            stored->GetImplTypeFlags(i, &flags);
            lines.push_back(
                Format("      %s %s%s (href 0x%x)", attr->typekind == TKIND_COCLASS ? "implements" : "base",
                       flags ? ("[" + FlagNames(static_cast<unsigned>(flags), kImplFlags) + "] ").c_str() : "",
                       RefName(stored, href).c_str(), href));
        }
        for (UINT k = 0; k < storedAttr->cVars; ++k) {
            VARDESC* v = nullptr;
            stored->GetVarDesc(k, &v);
            BSTR varName = nullptr;
            BSTR varDoc = nullptr;
            stored->GetDocumentation(v->memid, &varName, &varDoc, nullptr, nullptr);
            std::string extra;
            // Constants print their value and per-instance fields their byte offset; static and
            // dispatch variables add nothing.
            if (v->varkind == VAR_CONST)
                extra = " = " + ValueText(*v->lpvarValue);
            else if (v->varkind == VAR_PERINSTANCE)
                extra = Format(" @offset %u", v->oInst);
            lines.push_back(Format("      var[%u] %s %s memid 0x%08x %s%s%s", k,
                                   TypeText(stored, v->elemdescVar.tdesc).c_str(), Narrow(varName).c_str(),
                                   static_cast<unsigned>(v->memid), kVarKind[v->varkind], extra.c_str(),
                                   v->wVarFlags ? (" flags " + FlagNames(v->wVarFlags, kVarFlags)).c_str() : ""));
            if (varDoc != nullptr)
                lines.push_back("          helpstring " + Repr(varDoc));
            SysFreeString(varName);
            SysFreeString(varDoc);
            stored->ReleaseVarDesc(v);
        }
        if (storedAttr->cFuncs)
            lines.push_back(Format("      functions stored in the file: %d", storedAttr->cFuncs));
        // Runs for every kind and prints nothing when cFuncs is 0; dispatch types then also list
        // the dispatch view, whose count can differ from the stored one.
        Functions(stored, storedAttr->cFuncs);
        if (attr->typekind == TKIND_DISPATCH) {
            lines.push_back(
                Format("      dispatch view (as the Automation library lists it): %d functions", attr->cFuncs));
            Functions(info, attr->cFuncs);
        }
        // Frees the strings and releases each attribute block before releasing the type info that
        // gave it.
        SysFreeString(name);
        SysFreeString(doc);
        stored->ReleaseTypeAttr(storedAttr);
        stored->Release();
        info->ReleaseTypeAttr(attr);
        info->Release();
    }

    void Library()
    {
        TLIBATTR* attr = nullptr;
        lib->GetLibAttr(&attr);
        BSTR name = nullptr;
        // Index -1 asks for the library's own documentation rather than a type's.
        lib->GetDocumentation(-1, &name, nullptr, nullptr, nullptr);
        lines.push_back(Format("library %s %s version %d.%d", Narrow(name).c_str(), GuidString(attr->guid).c_str(),
                               attr->wMajorVerNum, attr->wMinorVerNum));
        SysFreeString(name);
        lib->ReleaseTLibAttr(attr);
        const UINT count = lib->GetTypeInfoCount();
        lines.push_back(Format("  typeinfos: %u", count));
        for (UINT i = 0; i < count; ++i)
            Type(i);
    }
};

}  // namespace

// Keeps the low 8 bits of each UTF-16 unit, so only ASCII text comes through intact; a null
// pointer gives an empty string.
std::string Narrow(const OLECHAR* text)
{
    std::string result;
    for (; text != nullptr && *text != 0; ++text)
        result += static_cast<char>(*text);
    return result;
}

std::string GuidString(const GUID& id)
{
    // 40 units leave room for the 38-character braced form and its terminator.
    OLECHAR buffer[40];
    StringFromGUID2(id, buffer, 40);
    return Narrow(buffer);
}

std::vector<std::string> DumpTypeLib(ITypeLib* lib)
{
    // The dumper borrows lib without adding a reference, so the caller must keep it alive for the
    // call.
    Dumper dumper{lib, {}};
    dumper.Library();
    return dumper.lines;
}

// Splits on newlines; a final newline does not add an empty last line.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

}  // namespace typelib_test
