// Class ids and ProgIDs as the registry records them: CLSIDFromProgID, ProgIDFromCLSID and
// CLSIDFromString.
#include "com/class_keys.h"
#include "com/guid_text.h"

#include <cstring>
#include <new>

namespace {

// How many CurVer links are followed from one ProgID; beyond that the chain is taken to loop.
constexpr int kMaxCurVerLinks = 8;

bool SameNameIgnoringCase(const std::u16string& a, const std::u16string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char16_t x = a[i] >= u'A' && a[i] <= u'Z' ? char16_t(a[i] + 32) : a[i];
        const char16_t y = b[i] >= u'A' && b[i] <= u'Z' ? char16_t(b[i] + 32) : b[i];
        if (x != y)
            return false;
    }
    return true;
}

// The class id of a ProgID. A ProgID whose CurVer names another registered ProgID (the
// version-independent "Numbrel.Arithmetic" naming "Numbrel.Arithmetic.1") stands for that one;
// when the ProgID it names has no class id, the ProgID's own CLSID is used.
HRESULT ClassIdOfProgId(const std::u16string& progId, CLSID& classId, int linksLeft)
{
    using platform::RegistryTextRead;
    std::u16string currentVersion;
    if (linksLeft > 0 && platform::ReadClassKeyText(progId + u"\\CurVer", currentVersion) == RegistryTextRead::found &&
        !currentVersion.empty() && !SameNameIgnoringCase(currentVersion, progId) &&
        SUCCEEDED(ClassIdOfProgId(currentVersion, classId, linksLeft - 1)))
        return S_OK;
    std::u16string text;
    switch (platform::ReadClassKeyText(progId + u"\\CLSID", text)) {
    case RegistryTextRead::found: return platform::ParseGuidText(text.c_str(), classId) ? S_OK : CO_E_CLASSSTRING;
    case RegistryTextRead::failed: return REGDB_E_READREGDB;
    default: return CO_E_CLASSSTRING;
    }
}

}  // namespace

HRESULT WINAPI CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid)
{
    if (lpszProgID == nullptr || lpclsid == nullptr)
        return E_INVALIDARG;
    *lpclsid = CLSID_NULL;
    try {
        const std::u16string progId(lpszProgID);
        // A ProgID is one key name: empty or with a separator it names no ProgID.
        if (progId.empty() || progId.find(u'\\') != std::u16string::npos)
            return CO_E_CLASSSTRING;
        CLSID classId;
        const HRESULT result = ClassIdOfProgId(progId, classId, kMaxCurVerLinks);
        if (SUCCEEDED(result))
            *lpclsid = classId;
        return result;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT WINAPI ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID)
{
    if (lplpszProgID == nullptr)
        return E_INVALIDARG;
    *lplpszProgID = nullptr;
    try {
        std::u16string progId;
        switch (platform::ReadClassKeyText(platform::ClassIdKeyPath(clsid, u"ProgID"), progId)) {
        case platform::RegistryTextRead::found: break;
        case platform::RegistryTextRead::failed: return REGDB_E_READREGDB;
        default: return REGDB_E_CLASSNOTREG;
        }
        if (progId.empty())
            return REGDB_E_CLASSNOTREG;
        const size_t bytes = (progId.size() + 1) * sizeof(OLECHAR);
        auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        if (copy == nullptr)
            return E_OUTOFMEMORY;
        std::memcpy(copy, progId.c_str(), bytes);
        *lplpszProgID = copy;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT WINAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid)
{
    if (pclsid == nullptr)
        return E_INVALIDARG;
    *pclsid = CLSID_NULL;
    if (lpsz == nullptr)
        return S_OK;
    CLSID classId;
    if (platform::ParseGuidText(lpsz, classId)) {
        *pclsid = classId;
        return S_OK;
    }
    if (lpsz[0] == u'{')
        return CO_E_CLASSSTRING;
    const HRESULT result = CLSIDFromProgID(lpsz, pclsid);
    return SUCCEEDED(result) || result == E_OUTOFMEMORY ? result : CO_E_CLASSSTRING;
}
