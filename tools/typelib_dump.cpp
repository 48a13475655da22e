/*
 * Renders a loaded type library as IDL-like text appended to one string. DumpTypeLibrary writes
 * the library's attribute block and name, then hands each type to AppendType, which writes that
 * type's attributes and heading and walks its implemented types, variables and functions through
 * AppendVariable and AppendFunction. TypeName turns a TYPEDESC into a type name, recursing through
 * pointers, arrays and referenced types. Every TYPEATTR, VARDESC and FUNCDESC obtained is released
 * by the function that obtained it once its text is written.
 */
#include "typelib_dump.h"

#include "text_encoding.h"

#include <numbrel_owners.h>

#include <cstdio>
#include <vector>

namespace numbrel {

namespace {

std::string GuidText(const GUID& guid)
{
    OLECHAR text[40];
    // StringFromGUID2 returns 0 when the buffer is too small; 40 holds the 38-character braced
    // form plus its NUL.
    if (StringFromGUID2(guid, text, 40) == 0)
        return "?";
    std::string result = ToUtf8(text);
    // IDL writes a uuid without its braces.
    return result.size() > 2 ? result.substr(1, result.size() - 2) : result;
}

std::string Quoted(BSTR text)
{
    std::string out = "\"";
    // Only backslash and double quote are escaped; other bytes, line breaks included, are copied
    // as they are.
    for (const char c : BstrToUtf8(text)) {
        if (c == '\\' || c == '"')
            out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

struct Documentation {
    UniqueBstr name;
    UniqueBstr help;
    DWORD context = 0;
    UniqueBstr file;
};

Documentation Document(ITypeInfo* info, MEMBERID id)
{
    Documentation doc;
    // The result is not checked; callers test `help` for null and `context` for zero before
    // writing either.
    info->GetDocumentation(id, doc.name.Put(), doc.help.Put(), &doc.context, doc.file.Put());
    return doc;
}

std::string TypeName(ITypeInfo* info, const TYPEDESC& type)
{
    switch (type.vt) {
    // Recurses through the element type, so a pointer to a pointer to BSTR comes out as "BSTR**".
    case VT_PTR: return TypeName(info, *type.lptdesc) + "*";
    case VT_SAFEARRAY: return "SAFEARRAY(" + TypeName(info, *type.lptdesc) + ")";
    case VT_CARRAY: {
        std::string result = TypeName(info, type.lpadesc->tdescElem);
        // One bracket per dimension in order, e.g. a 2 by 3 array of VT_I4 gives "long[2][3]".
        for (USHORT i = 0; i < type.lpadesc->cDims; ++i)
            result += "[" + std::to_string(type.lpadesc->rgbounds[i].cElements) + "]";
        return result;
    }
    case VT_USERDEFINED: {
        ComPtr<ITypeInfo> referenced;
        // A user-defined type is named by the referenced type's own documentation name, or "?"
        // when it cannot be resolved.
        if (FAILED(info->GetRefTypeInfo(type.hreftype, referenced.Put())))
            return "?";
        return BstrToUtf8(Document(referenced.Get(), MEMBERID_NIL).name.Get());
    }
    default: break;
    }
    struct Name {
        VARTYPE vt;
        const char* name;
    };
    static constexpr Name Names[] = {
        {VT_EMPTY, "EMPTY"},       {VT_NULL, "NULL"},
        {VT_I2, "short"},          {VT_I4, "long"},
        {VT_R4, "single"},         {VT_R8, "double"},
        {VT_CY, "CURRENCY"},       {VT_DATE, "DATE"},
        {VT_BSTR, "BSTR"},         {VT_DISPATCH, "IDispatch*"},
        {VT_ERROR, "SCODE"},       {VT_BOOL, "VARIANT_BOOL"},
        {VT_VARIANT, "VARIANT"},   {VT_UNKNOWN, "IUnknown*"},
        {VT_DECIMAL, "DECIMAL"},   {VT_I1, "char"},
        {VT_UI1, "unsigned char"}, {VT_UI2, "unsigned short"},
        {VT_UI4, "unsigned long"}, {VT_I8, "int64"},
        {VT_UI8, "uint64"},        {VT_INT, "int"},
        {VT_UINT, "unsigned int"}, {VT_VOID, "void"},
        {VT_HRESULT, "HRESULT"},   {VT_LPSTR, "LPSTR"},
        {VT_LPWSTR, "LPWSTR"},     {VT_INT_PTR, "INT_PTR"},
        {VT_UINT_PTR, "UINT_PTR"},
    };
    for (const Name& name : Names)
        if (name.vt == type.vt)
            return name.name;
    // A VARTYPE missing from the table is shown by its number rather than dropped.
    return "VARTYPE(" + std::to_string(type.vt) + ")";
}

// Writes "[a, b, c]" plus `after` when there is anything in the list.
void AppendAttributes(std::string& out, const std::vector<std::string>& attributes, const char* after)
{
    if (attributes.empty())
        return;
    out.push_back('[');
    for (size_t i = 0; i < attributes.size(); ++i) {
        if (i != 0)
            out.append(", ");
        out.append(attributes[i]);
    }
    out.push_back(']');
    out.append(after);
}

// A type's own attribute block, one attribute a line.
void AppendTypeAttributes(std::string& out, const std::vector<std::string>& attributes)
{
    out.append("    [\n");
    for (size_t i = 0; i < attributes.size(); ++i) {
        out.append("      ");
        out.append(attributes[i]);
        // The last attribute gets no trailing comma, matching IDL's list syntax.
        out.append(i + 1 < attributes.size() ? ",\n" : "\n");
    }
    out.append("    ]\n");
}

// The value of a constant. Only a VAR_CONST member carries one: for the other kinds the same
// field is an offset or nothing, whatever kind of type the file says the member belongs to.
std::string ValueText(const VARDESC& variable)
{
    const VARIANT* value = variable.varkind == VAR_CONST ? variable.lpvarValue : nullptr;
    if (value == nullptr)
        return "?";
    UniqueVariant text;
    // Converts under the en-US locale so a number's text does not depend on the host's regional
    // settings, e.g. a decimal separator stays '.'.
    if (FAILED(VariantChangeTypeEx(text.Get(), const_cast<VARIANT*>(value),
                                   MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT), 0, VT_BSTR)))
        return "?";
    // A string constant is quoted and escaped; any other, e.g. VT_I4 42, is written bare as "42".
    return value->vt == VT_BSTR ? Quoted(text->bstrVal) : BstrToUtf8(text->bstrVal);
}

std::vector<std::string> ParameterFlags(USHORT flags)
{
    std::vector<std::string> names;
    if (flags & PARAMFLAG_FIN)
        names.emplace_back("in");
    if (flags & PARAMFLAG_FOUT)
        names.emplace_back("out");
    if (flags & PARAMFLAG_FLCID)
        names.emplace_back("lcid");
    if (flags & PARAMFLAG_FRETVAL)
        names.emplace_back("retval");
    if (flags & PARAMFLAG_FOPT)
        names.emplace_back("optional");
    return names;
}

void AppendFunction(std::string& out, ITypeInfo* info, const FUNCDESC& function)
{
    std::vector<std::string> attributes;
    char id[24];
    // Written as eight hex digits so negative ids stay readable, e.g. -4 gives id(0xfffffffc); the
    // buffer fits the 15 characters this can produce.
    std::snprintf(id, sizeof id, "id(0x%08x)", static_cast<unsigned>(function.memid));
    attributes.emplace_back(id);
    if (function.invkind == INVOKE_PROPERTYGET)
        attributes.emplace_back("propget");
    else if (function.invkind == INVOKE_PROPERTYPUT)
        attributes.emplace_back("propput");
    else if (function.invkind == INVOKE_PROPERTYPUTREF)
        attributes.emplace_back("propputref");
    if (function.wFuncFlags & FUNCFLAG_FRESTRICTED)
        attributes.emplace_back("restricted");
    if (function.wFuncFlags & FUNCFLAG_FHIDDEN)
        attributes.emplace_back("hidden");
    const Documentation doc = Document(info, function.memid);
    if (doc.help.Get() != nullptr)
        attributes.push_back("helpstring(" + Quoted(doc.help.Get()) + ")");
    if (doc.context != 0)
        attributes.push_back("helpcontext(" + std::to_string(doc.context) + ")");

    // GetNames puts the member's own name first and then one name per parameter, hence one more
    // slot than parameters.
    const UINT wanted = static_cast<UINT>(function.cParams) + 1;
    std::vector<BSTR> names(wanted, nullptr);
    UINT found = 0;
    info->GetNames(function.memid, names.data(), wanted, &found);
    std::vector<UniqueBstr> owned;
    // Each name returned is handed to an owner so it is freed; slots past `found` stay null and
    // are not touched.
    for (UINT i = 0; i < found; ++i)
        owned.emplace_back(names[i]);

    out.append("        ");
    AppendAttributes(out, attributes, "\n        ");
    out.append(TypeName(info, function.elemdescFunc.tdesc));
    out.push_back(' ');
    // Falls back to the documentation name when GetNames returned nothing.
    out.append(found > 0 ? BstrToUtf8(owned[0].Get()) : BstrToUtf8(doc.name.Get()));
    out.push_back('(');
    for (SHORT p = 0; p < function.cParams; ++p) {
        const ELEMDESC& parameter = function.lprgelemdescParam[p];
        if (p != 0)
            out.append(", ");
        AppendAttributes(out, ParameterFlags(parameter.paramdesc.wParamFlags), " ");
        out.append(TypeName(info, parameter.tdesc));
        // A property put's value has no name of its own (the names found are the get's).
        const bool putValue =
            (function.invkind & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF)) != 0 && p + 1 == function.cParams;
        // Parameter p takes name p + 1, and only when GetNames supplied that many; an unnamed
        // parameter is written as its type alone.
        if (!putValue && static_cast<UINT>(p) + 1 < found) {
            out.push_back(' ');
            out.append(BstrToUtf8(owned[p + 1].Get()));
        }
    }
    out.append(");\n");
}

void AppendVariable(std::string& out, ITypeInfo* info, const VARDESC& variable, TYPEKIND kind)
{
    const Documentation doc = Document(info, variable.memid);
    out.append("        ");
    // An enum member is written as "Name = value," with no type or attributes, as in an IDL enum
    // body.
    if (kind == TKIND_ENUM) {
        out.append(BstrToUtf8(doc.name.Get()));
        out.append(" = ");
        out.append(ValueText(variable));
        out.append(",\n");
        return;
    }
    std::vector<std::string> attributes;
    // Only dispinterface members carry a dispatch id attribute here.
    if (kind == TKIND_DISPATCH) {
        char id[24];
        std::snprintf(id, sizeof id, "id(0x%08x)", static_cast<unsigned>(variable.memid));
        attributes.emplace_back(id);
    }
    if (doc.help.Get() != nullptr)
        attributes.push_back("helpstring(" + Quoted(doc.help.Get()) + ")");
    AppendAttributes(out, attributes, " ");
    // A constant is marked and written with its value; other kinds are written as plain
    // declarations.
    if (variable.varkind == VAR_CONST)
        out.append("const ");
    out.append(TypeName(info, variable.elemdescVar.tdesc));
    out.push_back(' ');
    out.append(BstrToUtf8(doc.name.Get()));
    if (variable.varkind == VAR_CONST) {
        out.append(" = ");
        out.append(ValueText(variable));
    }
    out.append(";\n");
}

const char* KindKeyword(TYPEKIND kind)
{
    switch (kind) {
    case TKIND_ENUM: return "typedef enum";
    case TKIND_RECORD: return "typedef struct";
    case TKIND_UNION: return "typedef union";
    case TKIND_MODULE: return "module";
    case TKIND_INTERFACE: return "interface";
    case TKIND_DISPATCH: return "dispinterface";
    case TKIND_COCLASS: return "coclass";
    case TKIND_ALIAS: return "typedef";
    // Any other kind is written with a generic keyword.
    default: return "type";
    }
}

void AppendType(std::string& out, ITypeInfo* given)
{
    ComPtr<ITypeInfo> info;
    // The added reference belongs to `info`, which releases it on leaving, so the caller's
    // reference is left untouched.
    given->AddRef();
    info.Reset(given);

    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr)))
        return;
    // A dual interface is shown in its interface form, as its IDL declares it.
    if (attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL) != 0) {
        HREFTYPE interfaceRef = 0;
        ComPtr<ITypeInfo> interfaceForm;
        // Implementation type -1 is the interface half of a dual dispinterface.
        if (SUCCEEDED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &interfaceRef)) &&
            SUCCEEDED(info->GetRefTypeInfo(interfaceRef, interfaceForm.Put()))) {
            TYPEATTR* interfaceAttr = nullptr;
            // The switch to the interface form happens only once its attributes are in hand;
            // otherwise the dispatch form is written.
            if (SUCCEEDED(interfaceForm->GetTypeAttr(&interfaceAttr))) {
                info->ReleaseTypeAttr(attr);
                info = std::move(interfaceForm);
                attr = interfaceAttr;
            }
        }
    }

    const Documentation doc = Document(info.Get(), MEMBERID_NIL);
    const std::string name = BstrToUtf8(doc.name.Get());
    std::vector<std::string> attributes;
    // Aliases and modules get no uuid, nor does any type whose GUID is all zero.
    if (attr->typekind != TKIND_ALIAS && attr->typekind != TKIND_MODULE && !IsEqualGUID(attr->guid, GUID{}))
        attributes.push_back("uuid(" + GuidText(attr->guid) + ")");
    if (attr->wMajorVerNum != 0 || attr->wMinorVerNum != 0)
        attributes.push_back("version(" + std::to_string(attr->wMajorVerNum) + "." +
                             std::to_string(attr->wMinorVerNum) + ")");
    if (doc.help.Get() != nullptr)
        attributes.push_back("helpstring(" + Quoted(doc.help.Get()) + ")");
    if (attr->wTypeFlags & TYPEFLAG_FDUAL)
        attributes.emplace_back("dual");
    if (attr->wTypeFlags & TYPEFLAG_FNONEXTENSIBLE)
        attributes.emplace_back("nonextensible");
    if (attr->wTypeFlags & TYPEFLAG_FOLEAUTOMATION)
        attributes.emplace_back("oleautomation");
    if (attr->wTypeFlags & TYPEFLAG_FHIDDEN)
        attributes.emplace_back("hidden");
    if (attr->wTypeFlags & TYPEFLAG_FRESTRICTED)
        attributes.emplace_back("restricted");
    if (attr->wTypeFlags & TYPEFLAG_FAPPOBJECT)
        attributes.emplace_back("appobject");
    if (attr->wTypeFlags & TYPEFLAG_FAGGREGATABLE)
        attributes.emplace_back("aggregatable");
    // A coclass without the creatable flag is marked noncreatable, because IDL's default for a
    // coclass is creatable.
    if (attr->typekind == TKIND_COCLASS && (attr->wTypeFlags & TYPEFLAG_FCANCREATE) == 0)
        attributes.emplace_back("noncreatable");
    if (!attributes.empty())
        AppendTypeAttributes(out, attributes);

    out.append("    ");
    out.append(KindKeyword(attr->typekind));
    out.push_back(' ');
    // An alias is a single "typedef type name;" line with no body, so its attributes are released
    // and it returns here.
    if (attr->typekind == TKIND_ALIAS) {
        out.append(TypeName(info.Get(), attr->tdescAlias));
        out.push_back(' ');
        out.append(name);
        out.append(";\n\n");
        info->ReleaseTypeAttr(attr);
        return;
    }
    out.append(name);

    // Implementation type 0 of an interface is its base; the heading is left without one if it
    // cannot be resolved.
    if (attr->typekind == TKIND_INTERFACE && attr->cImplTypes > 0) {
        HREFTYPE baseRef = 0;
        ComPtr<ITypeInfo> base;
        if (SUCCEEDED(info->GetRefTypeOfImplType(0, &baseRef)) &&
            SUCCEEDED(info->GetRefTypeInfo(baseRef, base.Put()))) {
            out.append(" : ");
            out.append(BstrToUtf8(Document(base.Get(), MEMBERID_NIL).name.Get()));
        }
    }
    out.append(" {\n");

    if (attr->typekind == TKIND_COCLASS) {
        for (UINT i = 0; i < attr->cImplTypes; ++i) {
            HREFTYPE ref = 0;
            ComPtr<ITypeInfo> implemented;
            // An implemented type that cannot be resolved is skipped so the rest of the coclass is
            // still written.
            if (FAILED(info->GetRefTypeOfImplType(i, &ref)) || FAILED(info->GetRefTypeInfo(ref, implemented.Put())))
                continue;
            INT flags = 0;
            info->GetImplTypeFlags(i, &flags);
            std::vector<std::string> implAttributes;
            if (flags & IMPLTYPEFLAG_FDEFAULT)
                implAttributes.emplace_back("default");
            if (flags & IMPLTYPEFLAG_FSOURCE)
                implAttributes.emplace_back("source");
            if (flags & IMPLTYPEFLAG_FRESTRICTED)
                implAttributes.emplace_back("restricted");
            out.append("        ");
            AppendAttributes(out, implAttributes, " ");
            TYPEATTR* implAttr = nullptr;
            // Only a dispatch type that is not dual is listed as a dispinterface; duals and plain
            // interfaces are listed as interfaces.
            const bool dispatchOnly = SUCCEEDED(implemented->GetTypeAttr(&implAttr)) &&
                                      implAttr->typekind == TKIND_DISPATCH &&
                                      (implAttr->wTypeFlags & TYPEFLAG_FDUAL) == 0;
            if (implAttr != nullptr)
                implemented->ReleaseTypeAttr(implAttr);
            out.append(dispatchOnly ? "dispinterface " : "interface ");
            out.append(BstrToUtf8(Document(implemented.Get(), MEMBERID_NIL).name.Get()));
            out.append(";\n");
        }
    }
    for (UINT i = 0; i < attr->cVars; ++i) {
        VARDESC* variable = nullptr;
        // A variable or function whose description cannot be read is skipped, and the rest are
        // still written.
        if (FAILED(info->GetVarDesc(i, &variable)))
            continue;
        AppendVariable(out, info.Get(), *variable, attr->typekind);
        info->ReleaseVarDesc(variable);
    }
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* function = nullptr;
        if (FAILED(info->GetFuncDesc(i, &function)))
            continue;
        AppendFunction(out, info.Get(), *function);
        info->ReleaseFuncDesc(function);
    }
    out.append("    }");
    // Enums, structs and unions repeat their name after the brace, as their "typedef" keyword
    // needs, e.g. "} Color;".
    if (attr->typekind == TKIND_ENUM || attr->typekind == TKIND_RECORD || attr->typekind == TKIND_UNION) {
        out.push_back(' ');
        out.append(name);
    }
    out.append(";\n\n");
    info->ReleaseTypeAttr(attr);
}

}  // namespace

HRESULT DumpTypeLibrary(const std::string& path, std::string& out, CallFailure& failure)
{
    const std::u16string widePath = ToUtf16(path);
    ComPtr<ITypeLib> library;
    // REGKIND_NONE loads the library without registering it.
    HRESULT hr = LoadTypeLibEx(widePath.c_str(), REGKIND_NONE, library.Put());
    if (FAILED(hr))
        return Fail(failure, hr, "LoadTypeLib");

    TLIBATTR* libAttr = nullptr;
    hr = library->GetLibAttr(&libAttr);
    if (FAILED(hr))
        return Fail(failure, hr, "GetLibAttr");
    UniqueBstr name, help, helpFile;
    DWORD context = 0;
    // Index -1 asks for the library's own documentation rather than a type's.
    library->GetDocumentation(-1, name.Put(), help.Put(), &context, helpFile.Put());

    out.append("// ");
    out.append(path);
    out.append("\n[\n  uuid(");
    out.append(GuidText(libAttr->guid));
    out.append("),\n  version(");
    out.append(std::to_string(libAttr->wMajorVerNum) + "." + std::to_string(libAttr->wMinorVerNum));
    out.append(")");
    // The lcid line appears only when the library names a locale other than zero.
    if (libAttr->lcid != 0) {
        char lcid[24];
        std::snprintf(lcid, sizeof lcid, ",\n  lcid(0x%04x)", static_cast<unsigned>(libAttr->lcid));
        out.append(lcid);
    }
    if (help.Get() != nullptr)
        out.append(",\n  helpstring(" + Quoted(help.Get()) + ")");
    // A help file is written only when its name is non-empty.
    if (helpFile.Get() != nullptr && SysStringLen(helpFile.Get()) != 0)
        out.append(",\n  helpfile(" + Quoted(helpFile.Get()) + ")");
    if (context != 0)
        out.append(",\n  helpcontext(" + std::to_string(context) + ")");
    out.append("\n]\nlibrary ");
    out.append(BstrToUtf8(name.Get()));
    out.append("\n{\n");
    // The library attributes are released once the header is written, before the types are walked.
    library->ReleaseTLibAttr(libAttr);

    const UINT count = library->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
        ComPtr<ITypeInfo> info;
        hr = library->GetTypeInfo(i, info.Put());
        // A type that cannot be read stops the dump and reports through Fail; the text already
        // appended stays in `out`.
        if (FAILED(hr))
            return Fail(failure, hr, "GetTypeInfo");
        AppendType(out, info.Get());
    }
    out.append("};\n");
    return S_OK;
}

}  // namespace numbrel
