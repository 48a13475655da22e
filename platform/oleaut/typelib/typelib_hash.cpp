// LHashValOfNameSys: the name hash that type library files store beside each name.
#include <windows.h>

namespace {

// Letter case folding of the Western code pages as the hash sees it; 'W' and 'Y' fold onto the
// values next to 'V', and '/' counts as nothing.
BYTE Fold(BYTE b)
{
    if (b >= 'a' && b <= 'z')
        b = static_cast<BYTE>(b - 'a' + 'A');
    switch (b) {
    case 'W': return 0x56;
    case 'Y': return 0x55;
    case '/': return 0;
    default: return b;
    }
}

}  // namespace

// The low word is the hash. Bits 16-23 say which hashes may be compared (IsHashValCompatible):
// here the system kind, since the hash itself does not depend on the locale for these names.
ULONG WINAPI LHashValOfNameSys(SYSKIND syskind, LCID, const OLECHAR* szName)
{
    if (szName == nullptr)
        return 0;
    char stackBuffer[256];
    char* narrow = stackBuffer;
    int length = WideCharToMultiByte(CP_ACP, 0, szName, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return 0;
    if (length > static_cast<int>(sizeof stackBuffer)) {
        narrow = static_cast<char*>(CoTaskMemAlloc(static_cast<SIZE_T>(length)));
        if (narrow == nullptr)
            return 0;
    }
    WideCharToMultiByte(CP_ACP, 0, szName, -1, narrow, length, nullptr, nullptr);
    ULONG h = 0x0DEADBEE;
    for (int i = 0; i + 1 < length; ++i)
        h = 37 * h + Fold(static_cast<BYTE>(narrow[i]));
    if (narrow != stackBuffer)
        CoTaskMemFree(narrow);
    return ((h % 65599) & 0xFFFF) | ((static_cast<ULONG>(syskind) & 0xFF) << 16);
}
