// GUIDs as text: the registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#include "com/guid_text.h"

#include <cstdio>

namespace {

// 38 = 2 braces + 4 dashes + 32 hex digits (8 + 4 + 4 + 4 + 12).
constexpr int kGuidTextLength = 38;  // braces included, terminator excluded

// Maps one hex digit in either case to 0–15 and anything else to -1, which ReadHex takes as a
// parse failure.
int HexValue(OLECHAR c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Reads `digits` hex digits at text[position]; false when any is not a hex digit.
bool ReadHex(LPCOLESTR text, int position, int digits, unsigned long long& value)
{
    value = 0;
    for (int i = 0; i < digits; ++i) {
        const int digit = HexValue(text[position + i]);
        if (digit < 0)
            return false;
        // Most significant digit first: "1A" gives 1 * 16 + 10 = 26.
        value = value * 16 + unsigned(digit);
    }
    return true;
}

}  // namespace

bool platform::ParseGuidText(LPCOLESTR text, GUID& guid)
{
    // Looks for a NUL within the first 38 units before reading index 38, so a shorter string is
    // rejected without reading past its terminator.
    for (int i = 0; i < kGuidTextLength; ++i) {
        if (text[i] == 0)
            return false;
    }
    // Positions 9, 14, 19 and 24 are the dashes that follow the 8-, 4-, 4- and 4-digit groups.
    if (text[kGuidTextLength] != 0 || text[0] != u'{' || text[37] != u'}' || text[9] != u'-' || text[14] != u'-' ||
        text[19] != u'-' || text[24] != u'-')
        return false;
    unsigned long long value = 0;
    if (!ReadHex(text, 1, 8, value))
        return false;
    guid.Data1 = ULONG(value);
    if (!ReadHex(text, 10, 4, value))
        return false;
    guid.Data2 = USHORT(value);
    if (!ReadHex(text, 15, 4, value))
        return false;
    guid.Data3 = USHORT(value);
    // The fourth group spans the last dash: bytes 0 and 1 come from positions 20 and 22, and bytes
    // 2 to 7 come from 25 through 35, after the dash at 24.
    const int bytePositions[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text, bytePositions[i], 2, value))
            return false;
        guid.Data4[i] = UCHAR(value);
    }
    return true;
}

int WINAPI StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax)
{
    // Needs room for 38 characters plus the terminator. With less room it returns 0 and writes
    // nothing.
    if (lpsz == nullptr || cchMax < kGuidTextLength + 1)
        return 0;
    char narrow[kGuidTextLength + 1];
    snprintf(narrow, sizeof narrow, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(rguid.Data1),
             unsigned(rguid.Data2), unsigned(rguid.Data3), rguid.Data4[0], rguid.Data4[1], rguid.Data4[2],
             rguid.Data4[3], rguid.Data4[4], rguid.Data4[5], rguid.Data4[6], rguid.Data4[7]);
    // Widens each ASCII character, including the terminating NUL at index 38.
    for (int i = 0; i <= kGuidTextLength; ++i)
        lpsz[i] = OLECHAR(narrow[i]);
    return kGuidTextLength + 1;
}

HRESULT WINAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz)
{
    if (lplpsz == nullptr)
        return E_INVALIDARG;
    *lplpsz = static_cast<LPOLESTR>(CoTaskMemAlloc((kGuidTextLength + 1) * sizeof(OLECHAR)));
    if (*lplpsz == nullptr)
        return E_OUTOFMEMORY;
    // The buffer is exactly 39 units, which always satisfies StringFromGUID2's size check. The
    // caller frees it with CoTaskMemFree.
    StringFromGUID2(rclsid, *lplpsz, kGuidTextLength + 1);
    return S_OK;
}

HRESULT WINAPI IIDFromString(LPCOLESTR lpsz, LPIID lpiid)
{
    if (lpiid == nullptr)
        return E_INVALIDARG;
    // A null string yields the all-zero id and success.
    if (lpsz == nullptr) {
        *lpiid = GUID_NULL;
        return S_OK;
    }
    GUID guid;
    if (!platform::ParseGuidText(lpsz, guid))
        return CO_E_IIDSTRING;
    *lpiid = guid;
    return S_OK;
}
