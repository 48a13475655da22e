// Narrow text in the ANSI code page: character stepping and the lstr* helpers.
#include "kernel/code_pages.h"

#include "kernel/icu_libraries.h"

#include <cstring>
#include <string>

namespace {

// The bytes of the UTF-8 character at `text`: a lead byte and the continuation bytes it announces
// that follow it; any other byte (a stray continuation byte, a byte UTF-8 never uses, a lead byte
// whose sequence is cut short) is a character of its own.
LPCSTR NextUtf8Character(LPCSTR text)
{
    const auto lead = BYTE(*text);
    const int continuation = lead >= 0xC2 && lead <= 0xDF   ? 1
                             : lead >= 0xE0 && lead <= 0xEF ? 2
                             : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                            : 0;
    int taken = 0;
    while (taken < continuation && (BYTE(text[1 + taken]) & 0xC0) == 0x80)
        ++taken;
    return text + 1 + (taken == continuation ? taken : 0);
}

}  // namespace

LPSTR WINAPI CharNextA(LPCSTR lpsz)
{
    if (lpsz == nullptr || *lpsz == '\0')
        return const_cast<LPSTR>(lpsz);
    if (platform::AnsiCodePage() == CP_UTF8)
        return const_cast<LPSTR>(NextUtf8Character(lpsz));
    // A lead byte whose trail byte is the terminator is a character of one byte: never step
    // past the end of the text.
    if (IsDBCSLeadByte(BYTE(*lpsz)) && lpsz[1] != '\0')
        return const_cast<LPSTR>(lpsz + 2);
    return const_cast<LPSTR>(lpsz + 1);
}

LPSTR WINAPI CharPrevA(LPCSTR lpszStart, LPCSTR lpszCurrent)
{
    if (lpszStart == nullptr || lpszCurrent == nullptr || lpszCurrent <= lpszStart)
        return const_cast<LPSTR>(lpszStart);
    // Walk from the start: only a forward scan knows where double-byte characters begin.
    LPCSTR previous = lpszStart;
    for (LPCSTR position = lpszStart; position < lpszCurrent;) {
        previous = position;
        LPCSTR next = CharNextA(position);
        if (next == position)
            break;
        position = next;
    }
    return const_cast<LPSTR>(previous);
}

int WINAPI lstrlenA(LPCSTR lpString)
{
    return lpString == nullptr ? 0 : int(strlen(lpString));
}

LPSTR WINAPI lstrcpynA(LPSTR lpString1, LPCSTR lpString2, int iMaxLength)
{
    if (lpString1 == nullptr || iMaxLength <= 0)
        return lpString1;
    int copied = 0;
    if (lpString2 != nullptr) {
        while (copied < iMaxLength - 1 && lpString2[copied] != '\0') {
            lpString1[copied] = lpString2[copied];
            ++copied;
        }
    }
    lpString1[copied] = '\0';
    return lpString1;
}

namespace {

// Narrow text widened with the ANSI code page, for comparisons by character.
std::u16string WidenAnsi(LPCSTR text)
{
    std::u16string wide;
    const int length = int(strlen(text));
    if (length == 0)
        return wide;
    wide.resize(size_t(length));
    const int produced =
        MultiByteToWideChar(CP_ACP, 0, text, length, reinterpret_cast<LPWSTR>(wide.data()), int(wide.size()));
    wide.resize(size_t(produced > 0 ? produced : 0));
    return wide;
}

int Sign(int value)
{
    return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

// A null pointer sorts before every text, as on Windows.
bool CompareNulls(LPCSTR a, LPCSTR b, int& result)
{
    if (a != nullptr && b != nullptr)
        return false;
    result = (a == nullptr) == (b == nullptr) ? 0 : (a == nullptr ? -1 : 1);
    return true;
}

}  // namespace

int WINAPI lstrcmpA(LPCSTR lpString1, LPCSTR lpString2)
{
    int result = 0;
    if (CompareNulls(lpString1, lpString2, result))
        return result;
    const std::u16string a = WidenAnsi(lpString1);
    const std::u16string b = WidenAnsi(lpString2);
    return Sign(platform::Icu().strCompare(a.data(), int32_t(a.size()), b.data(), int32_t(b.size()), true));
}

int WINAPI lstrcmpiA(LPCSTR lpString1, LPCSTR lpString2)
{
    int result = 0;
    if (CompareNulls(lpString1, lpString2, result))
        return result;
    const std::u16string a = WidenAnsi(lpString1);
    const std::u16string b = WidenAnsi(lpString2);
    UErrorCode status = U_ZERO_ERROR;
    return Sign(platform::Icu().strCaseCompare(a.data(), int32_t(a.size()), b.data(), int32_t(b.size()),
                                               U_FOLD_CASE_DEFAULT, &status));
}
