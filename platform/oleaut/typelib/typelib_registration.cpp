// Registration of type libraries in the registry, with the entries Windows writes:
//   HKCR\TypeLib\{libid}\<major>.<minor>            (default) help string
//                        \<lcid>\win32|win64|...     (default) full path of the file
//                        \FLAGS                      (default) library flags, decimal
//                        \HELPDIR                    (default) help directory
//   HKCR\Interface\{iid}                             (default) interface name
//                       \ProxyStubClsid, \ProxyStubClsid32   (default) marshaller class
//                       \TypeLib                     (default) {libid}, Version = <major>.<minor>
// Versions and locales are written in hexadecimal. Interfaces are registered when they are
// dispatch interfaces, duals or [oleautomation] interfaces.
#include "com/registry_entries.h"
#include "oleaut/typelib/typelib_objects.h"

#include "kernel/icu_libraries.h"

#include <numbrel_owners.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>

namespace platform::typelib {
namespace {

const CLSID kDispatchMarshaller = {0x00020420, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const CLSID kAutomationMarshaller = {0x00020424, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

using numbrel::ComPtr;
using numbrel::ScopeExit;
using numbrel::UniqueBstr;
using numbrel::UniqueRegistryKey;

Text GuidText(REFGUID id)
{
    return Text(GuidKeyName(id).text);
}

Text Hex(ULONG value)
{
    char buffer[16];
    snprintf(buffer, sizeof buffer, "%x", static_cast<unsigned>(value));
    return Text(buffer, buffer + strlen(buffer));
}

Text Decimal(ULONG value)
{
    char buffer[16];
    snprintf(buffer, sizeof buffer, "%u", static_cast<unsigned>(value));
    return Text(buffer, buffer + strlen(buffer));
}

Text VersionText(WORD major, WORD minor)
{
    return Hex(major) + u"." + Hex(minor);
}

const char16_t* PlatformKeyName(SYSKIND syskind)
{
    switch (syskind) {
    case SYS_WIN16: return u"win16";
    case SYS_MAC: return u"mac";
    case SYS_WIN64: return u"win64";
    default: return u"win32";
    }
}

Text LibraryKeyPath(REFGUID libid)
{
    return u"TypeLib\\" + GuidText(libid);
}

bool CreateKey(HKEY parent, const Text& path, UniqueRegistryKey& key)
{
    return platform::CreateKey(parent, path.c_str(), KEY_READ | KEY_WRITE, key) == ERROR_SUCCESS;
}

bool SetText(HKEY key, const char16_t* name, const Text& value)
{
    return SetTextValue(key, name, value.c_str(), value.size()) == ERROR_SUCCESS;
}

// Creates `path` beneath `parent` and sets its default value.
bool WriteDefault(HKEY parent, const Text& path, const Text& value)
{
    UniqueRegistryKey key;
    return CreateKey(parent, path, key) && SetText(key.Get(), nullptr, value);
}

// The default value of `path` beneath `parent`, when it is a text (REG_SZ).
bool ReadDefault(HKEY parent, const Text& path, Text& value)
{
    DWORD type = REG_NONE;
    Text read;
    if (ReadDefaultText(parent, path.c_str(), read, type) != RegistryTextRead::found || type != REG_SZ)
        return false;
    value = std::move(read);
    return true;
}

// The names of the subkeys of `path` beneath `parent`.
Vector<Text> Subkeys(HKEY parent, const Text& path)
{
    Vector<Text> names;
    UniqueRegistryKey key;
    if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        char16_t name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    return names;
}

// Removes `path` beneath `parent` when nothing is left in it but a default value.
void RemoveIfSpent(HKEY parent, const Text& path)
{
    DWORD subkeys = 0;
    DWORD values = 0;
    {
        UniqueRegistryKey key;
        if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, key.Put()) != ERROR_SUCCESS)
            return;
        if (CountEntries(key.Get(), &subkeys, &values) != ERROR_SUCCESS)
            return;
        if (values == 1 && RegQueryValueExW(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS)
            values = 0;
    }
    if (subkeys == 0 && values == 0)
        RegDeleteKeyW(parent, path.c_str());
}

bool ParseHex(const Text& text, size_t begin, size_t end, ULONG& value)
{
    if (begin >= end || end - begin > 8)
        return false;
    value = 0;
    for (size_t i = begin; i < end; ++i) {
        const char16_t c = text[i];
        ULONG digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return false;
        value = value * 16 + digit;
    }
    return true;
}

// Whether interface typeinfo `attr` gets an HKCR\Interface entry, and with which marshaller.
const CLSID* MarshallerFor(const TYPEATTR& attr)
{
    if (attr.typekind == TKIND_DISPATCH)
        return (attr.wTypeFlags & TYPEFLAG_FDUAL) ? &kAutomationMarshaller : &kDispatchMarshaller;
    if (attr.typekind == TKIND_INTERFACE && (attr.wTypeFlags & (TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDUAL)))
        return &kAutomationMarshaller;
    return nullptr;
}

HRESULT RegisterInterfaces(ITypeLib* lib, const TLIBATTR& libAttr)
{
    const Text libid = GuidText(libAttr.guid);
    const Text version = VersionText(libAttr.wMajorVerNum, libAttr.wMinorVerNum);
    const UINT count = lib->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
        ComPtr<ITypeInfo> info;
        HRESULT hr = lib->GetTypeInfo(i, info.Put());
        if (FAILED(hr))
            return hr;
        TYPEATTR* attr = nullptr;
        const ScopeExit releaseAttr([&] {
            if (attr != nullptr)
                info->ReleaseTypeAttr(attr);
        });
        UniqueBstr name;
        hr = info->GetTypeAttr(&attr);
        if (SUCCEEDED(hr))
            hr = info->GetDocumentation(MEMBERID_NIL, name.Put(), nullptr, nullptr, nullptr);
        const CLSID* marshaller = SUCCEEDED(hr) ? MarshallerFor(*attr) : nullptr;
        if (marshaller != nullptr) {
            const Text key = u"Interface\\" + GuidText(attr->guid);
            const Text marshallerText = GuidText(*marshaller);
            UniqueRegistryKey typeLibKey;
            const bool written = WriteDefault(HKEY_CLASSES_ROOT, key, Text(name ? name.Get() : u"")) &&
                                 WriteDefault(HKEY_CLASSES_ROOT, key + u"\\ProxyStubClsid", marshallerText) &&
                                 WriteDefault(HKEY_CLASSES_ROOT, key + u"\\ProxyStubClsid32", marshallerText) &&
                                 CreateKey(HKEY_CLASSES_ROOT, key + u"\\TypeLib", typeLibKey) &&
                                 SetText(typeLibKey.Get(), nullptr, libid) &&
                                 SetText(typeLibKey.Get(), u"Version", version);
            if (!written)
                hr = TYPE_E_REGISTRYACCESS;
        }
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT Register(ITypeLib* lib, const OLECHAR* fullPath, const OLECHAR* helpDir)
{
    TLIBATTR* attr = nullptr;
    HRESULT hr = lib->GetLibAttr(&attr);
    if (FAILED(hr))
        return hr;
    const ScopeExit releaseAttr([&] { lib->ReleaseTLibAttr(attr); });
    UniqueBstr name;
    UniqueBstr doc;
    hr = lib->GetDocumentation(-1, name.Put(), doc.Put(), nullptr, nullptr);
    if (SUCCEEDED(hr)) {
        const Text versionKey =
            LibraryKeyPath(attr->guid) + u"\\" + VersionText(attr->wMajorVerNum, attr->wMinorVerNum);
        const Text title(doc ? doc.Get() : (name ? name.Get() : u""));
        const bool written =
            WriteDefault(HKEY_CLASSES_ROOT, versionKey, title) &&
            WriteDefault(HKEY_CLASSES_ROOT,
                         versionKey + u"\\" + Hex(attr->lcid) + u"\\" + PlatformKeyName(attr->syskind),
                         Text(fullPath)) &&
            WriteDefault(HKEY_CLASSES_ROOT, versionKey + u"\\FLAGS", Decimal(attr->wLibFlags)) &&
            (helpDir == nullptr || WriteDefault(HKEY_CLASSES_ROOT, versionKey + u"\\HELPDIR", Text(helpDir)));
        hr = written ? RegisterInterfaces(lib, *attr) : TYPE_E_REGISTRYACCESS;
    }
    return hr;
}

// Removes the interface entries that name this library. Their TypeLib subkey is what marks them
// as this library's, so it goes last; an interface key left with nothing but its name (a removal
// stopped just before it) is removed too, so that unregistering again finishes the job.
void UnregisterInterfaces(ITypeLib* lib, const Text& libid)
{
    const UINT count = lib->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
        ComPtr<ITypeInfo> info;
        if (FAILED(lib->GetTypeInfo(i, info.Put())))
            continue;
        TYPEATTR* attr = nullptr;
        const ScopeExit releaseAttr([&] {
            if (attr != nullptr)
                info->ReleaseTypeAttr(attr);
        });
        if (SUCCEEDED(info->GetTypeAttr(&attr))) {
            if (MarshallerFor(*attr) != nullptr) {
                const Text key = u"Interface\\" + GuidText(attr->guid);
                Text registeredLib;
                // Only an entry that names this library is this library's to remove.
                if (ReadDefault(HKEY_CLASSES_ROOT, key + u"\\TypeLib", registeredLib) &&
                    NamesEqual(registeredLib.data(), registeredLib.size(), libid.data(), libid.size())) {
                    RegDeleteKeyW(HKEY_CLASSES_ROOT, (key + u"\\ProxyStubClsid").c_str());
                    RegDeleteKeyW(HKEY_CLASSES_ROOT, (key + u"\\ProxyStubClsid32").c_str());
                    RegDeleteKeyW(HKEY_CLASSES_ROOT, (key + u"\\TypeLib").c_str());
                }
                RemoveIfSpent(HKEY_CLASSES_ROOT, key);
            }
        }
    }
}

// How well a registered locale serves a requested one, best first: the locale itself (its language,
// whatever the sort order), its language with the neutral sublanguage, the neutral locale, English
// (United States), and last any other locale. A client asking in its own language thus finds a
// library registered in English or without a language, as Windows clients rely on.
enum class LocaleRank { Exact, Language, Neutral, English, Other };

LocaleRank RankLocale(ULONG registered, LCID requested)
{
    const LANGID language = LANGIDFROMLCID(requested);
    if (registered == requested || registered == language)
        return LocaleRank::Exact;
    if (registered == MAKELANGID(PRIMARYLANGID(language), SUBLANG_NEUTRAL))
        return LocaleRank::Language;
    if (registered == MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL))
        return LocaleRank::Neutral;
    if (registered == MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US))
        return LocaleRank::English;
    return LocaleRank::Other;
}

// LOCALE_USER_DEFAULT and LOCALE_SYSTEM_DEFAULT stand for the process's own locale (from LC_ALL,
// LC_MESSAGES, LANG through ICU), which Windows substitutes before matching; the POSIX "C"
// locale, which ICU calls invariant, counts as English (United States).
LCID ResolveDefaultLocale(LCID lcid)
{
    if (lcid != LOCALE_USER_DEFAULT && lcid != LOCALE_SYSTEM_DEFAULT)
        return lcid;
    const LCID process = Icu().localeId(Icu().defaultLocale());
    return process == 0 || process == LOCALE_INVARIANT
               ? MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT)
               : process;
}

// The registered file of the locale key `localeKey`, for 64-bit or else 32-bit Windows.
bool ReadPlatformPath(const Text& localeKey, Text& path)
{
    return ReadDefault(HKEY_CLASSES_ROOT, localeKey + u"\\win64", path) ||
           ReadDefault(HKEY_CLASSES_ROOT, localeKey + u"\\win32", path);
}

HRESULT QueryPath(REFGUID guid, WORD major, WORD minor, LCID requested, Text& path)
{
    const LCID lcid = ResolveDefaultLocale(requested);
    const Text libKey = LibraryKeyPath(guid);
    // Versions of the same major with at least the requested minor, highest first.
    Vector<std::pair<ULONG, Text>> versions;
    for (const Text& name : Subkeys(HKEY_CLASSES_ROOT, libKey)) {
        const size_t dot = name.find(u'.');
        ULONG foundMajor = 0;
        ULONG foundMinor = 0;
        if (dot == Text::npos || !ParseHex(name, 0, dot, foundMajor) ||
            !ParseHex(name, dot + 1, name.size(), foundMinor))
            continue;
        if (foundMajor == major && foundMinor >= minor && foundMinor <= 0xFFFF)
            versions.push_back({foundMinor, name});
    }
    std::sort(versions.begin(), versions.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // A version in a locale that serves the request comes before a higher version in another
    // locale; only when no version has one does any registered locale do, the lowest first.
    for (const bool otherLocales : {false, true}) {
        for (const auto& version : versions) {
            const Text versionKey = libKey + u"\\" + version.second;
            Vector<std::tuple<LocaleRank, ULONG, Text>> locales;
            for (const Text& name : Subkeys(HKEY_CLASSES_ROOT, versionKey)) {
                ULONG registered = 0;
                if (!ParseHex(name, 0, name.size(), registered))
                    continue;
                const LocaleRank rank = RankLocale(registered, lcid);
                if ((rank == LocaleRank::Other) == otherLocales)
                    locales.emplace_back(rank, registered, name);
            }
            std::sort(locales.begin(), locales.end());
            for (const auto& locale : locales) {
                if (ReadPlatformPath(versionKey + u"\\" + std::get<2>(locale), path))
                    return S_OK;
            }
        }
    }
    return TYPE_E_LIBNOTREGISTERED;
}

}  // namespace
}  // namespace platform::typelib

using namespace platform::typelib;

HRESULT WINAPI RegisterTypeLib(ITypeLib* ptlib, OLECHAR* szFullPath, OLECHAR* szHelpDir)
{
    if (ptlib == nullptr || szFullPath == nullptr)
        return E_INVALIDARG;
    try {
        return Register(ptlib, szFullPath, szHelpDir);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// The platform key (...\<lcid>\<platform>) is what finds a registration and the file that names its
// interfaces, so everything that needs it is removed before it. The keys above it are removed
// whenever they are spent, also when the platform key is already gone: a removal that stopped
// after it (the registry refusing writes, the process killed) is finished by the next one.
HRESULT WINAPI UnRegisterTypeLib(REFGUID libID, WORD wVerMajor, WORD wVerMinor, LCID lcid, SYSKIND syskind)
{
    try {
        const Text libid = GuidText(libID);
        const Text libKey = LibraryKeyPath(libID);
        const Text versionKey = libKey + u"\\" + VersionText(wVerMajor, wVerMinor);
        const Text localeKey = versionKey + u"\\" + Hex(lcid);
        const Text platformKey = localeKey + u"\\" + PlatformKeyName(syskind);
        Text path;
        const bool registered = ReadDefault(HKEY_CLASSES_ROOT, platformKey, path);
        if (registered) {
            // The interfaces are those of the registered file, when it can still be read.
            ComPtr<TypeLibrary> lib;
            if (SUCCEEDED(LoadTypeLibrary(path.c_str(), lib.Put())))
                UnregisterInterfaces(lib.Get(), libid);
            RegDeleteKeyW(HKEY_CLASSES_ROOT, platformKey.c_str());
        }
        RemoveIfSpent(HKEY_CLASSES_ROOT, localeKey);
        // The version's own entries go with its last locale.
        bool localesLeft = false;
        for (const Text& name : Subkeys(HKEY_CLASSES_ROOT, versionKey)) {
            ULONG ignored = 0;
            localesLeft = localesLeft || ParseHex(name, 0, name.size(), ignored);
        }
        if (!localesLeft) {
            RegDeleteKeyW(HKEY_CLASSES_ROOT, (versionKey + u"\\FLAGS").c_str());
            RegDeleteKeyW(HKEY_CLASSES_ROOT, (versionKey + u"\\HELPDIR").c_str());
            RemoveIfSpent(HKEY_CLASSES_ROOT, versionKey);
        }
        RemoveIfSpent(HKEY_CLASSES_ROOT, libKey);
        return registered ? S_OK : TYPE_E_REGISTRYACCESS;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT WINAPI QueryPathOfRegTypeLib(REFGUID guid, USHORT wMaj, USHORT wMin, LCID lcid, LPBSTR lpbstrPathName)
{
    if (lpbstrPathName == nullptr)
        return E_INVALIDARG;
    *lpbstrPathName = nullptr;
    try {
        Text path;
        const HRESULT hr = QueryPath(guid, wMaj, wMin, lcid, path);
        if (FAILED(hr))
            return hr;
        *lpbstrPathName = NewBstr(path);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT WINAPI LoadRegTypeLib(REFGUID rguid, WORD wVerMajor, WORD wVerMinor, LCID lcid, ITypeLib** pptlib)
{
    if (pptlib == nullptr)
        return E_INVALIDARG;
    *pptlib = nullptr;
    try {
        Text path;
        HRESULT hr = QueryPath(rguid, wVerMajor, wVerMinor, lcid, path);
        if (FAILED(hr))
            return hr;
        TypeLibrary* lib = nullptr;
        hr = LoadTypeLibrary(path.c_str(), &lib);
        if (FAILED(hr))
            return hr;
        *pptlib = lib;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
