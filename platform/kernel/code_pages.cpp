// Conversions between narrow text and UTF-16. Windows-1252 is a table of its own (the hot path);
// 932 (Shift-JIS as Windows extends it) and UTF-8 go through ICU, except UTF-8 text that is all
// ASCII, whose units are its bytes (so ICU is not loaded for it).
//
// The ANSI code page is UTF-8 (65001) when the process's locale uses UTF-8, and Windows-1252
// otherwise. File names on Linux are UTF-8 and the narrow functions take and give them as they
// are, so under a UTF-8 locale a file name converts to UTF-16 and back through CP_ACP unchanged
// (what registration writes of the module's path, the paths that activation and LoadTypeLib open).
#include "kernel/code_pages.h"

#include "kernel/icu_libraries.h"

#include <numbrel_platform.h>

#include <strings.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

namespace platform {
namespace {

// The locale that decides the character set, as the C library finds it: LC_ALL, else LC_CTYPE,
// else LANG, each only when set and not empty. Read once, at the first use of the code page; the
// process's own setlocale calls do not change it.
UINT CodePageOfProcessLocale()
{
    const char* locale = nullptr;
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && value[0] != '\0') {
            locale = value;
            break;
        }
    }
    // language_TERRITORY.codeset@modifier: the codeset names UTF-8 as "UTF-8" or "utf8".
    const char* codeset = locale != nullptr ? std::strchr(locale, '.') : nullptr;
    if (codeset == nullptr)
        return 1252;
    ++codeset;
    const size_t length = std::strcspn(codeset, "@");
    const bool utf8 =
        (length == 5 && strncasecmp(codeset, "utf-8", 5) == 0) || (length == 4 && strncasecmp(codeset, "utf8", 4) == 0);
    return utf8 ? CP_UTF8 : 1252;
}

// 0 until the first use decides it (a static initializer of another file may convert text first).
std::atomic<UINT> ansiCodePage{0};

// Windows-1252 bytes 0x80..0x9F; every other byte maps to the code point of the same value.
// The five bytes the code page leaves undefined map to the C1 controls, as Windows does.
constexpr std::array<char16_t, 32> kWindows1252High = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                       0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                       0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                       0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t Windows1252ToUtf16(BYTE byte)
{
    return (byte >= 0x80 && byte <= 0x9F) ? kWindows1252High[byte - 0x80] : char16_t(byte);
}

// The byte for a UTF-16 unit in Windows-1252, or -1 when the page has none.
int Utf16ToWindows1252(char16_t unit)
{
    if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF))
        return int(unit);
    for (size_t i = 0; i < kWindows1252High.size(); ++i) {
        if (kWindows1252High[i] == unit)
            return int(0x80 + i);
    }
    return -1;
}

struct ConverterCloser {
    void operator()(UConverter* converter) const { Icu().converterClose(converter); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// A converter per thread and code page: ICU converters keep state and are not thread-safe.
UConverter* IcuConverter(UINT codePage)
{
    thread_local ConverterPtr shiftJis;
    thread_local ConverterPtr utf8;
    ConverterPtr& slot = codePage == 932 ? shiftJis : utf8;
    if (!slot) {
        UErrorCode status = U_ZERO_ERROR;
        slot.reset(Icu().converterOpen(codePage == 932 ? "windows-932" : "UTF-8", &status));
        if (U_FAILURE(status))
            slot.reset();
    }
    if (slot)
        Icu().converterReset(slot.get());
    return slot.get();
}

template <typename Unit>
bool IsAscii(const Unit* text, int length)
{
    for (int i = 0; i < length; ++i) {
        if (std::make_unsigned_t<Unit>(text[i]) >= 0x80)
            return false;
    }
    return true;
}

bool IsSupportedCodePage(UINT codePage)
{
    return codePage == 1252 || codePage == 932 || codePage == CP_UTF8;
}

// Converts narrow text to UTF-16 into `out`; false when the input is invalid and the caller
// asked for invalid characters to be refused.
bool Widen(UINT codePage, const char* text, int length, bool refuseInvalid, std::u16string& out)
{
    out.clear();
    if (codePage == 1252) {
        out.reserve(size_t(length));
        for (int i = 0; i < length; ++i)
            out.push_back(Windows1252ToUtf16(BYTE(text[i])));
        return true;
    }
    if (codePage == CP_UTF8 && IsAscii(text, length)) {
        out.assign(text, text + length);
        return true;
    }
    UConverter* converter = IcuConverter(codePage);
    if (converter == nullptr)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    if (refuseInvalid)
        Icu().setToUnicodeCallback(converter, Icu().stopAtInvalid, nullptr, nullptr, nullptr, &status);
    else
        Icu().setToUnicodeCallback(converter, Icu().substituteInvalid, nullptr, nullptr, nullptr, &status);
    out.resize(size_t(length) * 2 + 2);
    status = U_ZERO_ERROR;
    int32_t produced = Icu().toUnicode(converter, out.data(), int32_t(out.size()), text, length, &status);
    if (U_FAILURE(status))
        return false;
    out.resize(size_t(produced));
    return true;
}

bool Narrow(UINT codePage, const char16_t* text, int length, std::string& out, bool& usedDefault)
{
    out.clear();
    usedDefault = false;
    if (codePage == 1252) {
        out.reserve(size_t(length));
        for (int i = 0; i < length; ++i) {
            int byte = Utf16ToWindows1252(text[i]);
            if (byte < 0) {
                byte = '?';
                usedDefault = true;
            }
            out.push_back(char(byte));
        }
        return true;
    }
    if (codePage == CP_UTF8 && IsAscii(text, length)) {
        out.assign(text, text + length);
        return true;
    }
    UConverter* converter = IcuConverter(codePage);
    if (converter == nullptr)
        return false;
    UErrorCode status = U_ZERO_ERROR;
    Icu().setFromUnicodeCallback(converter, Icu().substituteUnmappable, nullptr, nullptr, nullptr, &status);
    Icu().setSubstituteCharacters(converter, "?", 1, &status);
    out.resize(size_t(length) * 4 + 4);
    status = U_ZERO_ERROR;
    int32_t produced = Icu().fromUnicode(converter, out.data(), int32_t(out.size()), text, length, &status);
    if (U_FAILURE(status))
        return false;
    out.resize(size_t(produced));
    return true;
}

}  // namespace

UINT AnsiCodePage()
{
    const UINT codePage = ansiCodePage.load(std::memory_order_relaxed);
    if (codePage != 0) [[likely]]
        return codePage;
    UINT undecided = 0;
    const UINT decided = CodePageOfProcessLocale();
    return ansiCodePage.compare_exchange_strong(undecided, decided, std::memory_order_relaxed) ? decided : undecided;
}

UINT ResolveCodePage(UINT codePage)
{
    if (codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP)
        return AnsiCodePage();
    return codePage;
}

bool IsLeadByteOf(UINT codePage, BYTE byte)
{
    if (codePage == 932)
        return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    return false;
}

}  // namespace platform

using platform::ResolveCodePage;

BOOL WINAPI PlatformSetAnsiCodePage(UINT codePage)
{
    if (codePage != 1252 && codePage != 932 && codePage != CP_UTF8)
        return FALSE;
    platform::ansiCodePage.store(codePage, std::memory_order_relaxed);
    return TRUE;
}

UINT WINAPI GetACP(void)
{
    return platform::AnsiCodePage();
}

BOOL WINAPI IsDBCSLeadByte(BYTE TestChar)
{
    return platform::IsLeadByteOf(platform::AnsiCodePage(), TestChar) ? TRUE : FALSE;
}

BOOL WINAPI IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar)
{
    return platform::IsLeadByteOf(ResolveCodePage(CodePage), TestChar) ? TRUE : FALSE;
}

int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar)
{
    const UINT codePage = ResolveCodePage(CodePage);
    if (lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (lpWideCharStr == nullptr && cchWideChar != 0) || !platform::IsSupportedCodePage(codePage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // -1 means "up to and including the terminating NUL".
    const int length = cbMultiByte == -1 ? int(strlen(lpMultiByteStr)) + 1 : cbMultiByte;
    std::u16string wide;
    if (!platform::Widen(codePage, lpMultiByteStr, length, (dwFlags & MB_ERR_INVALID_CHARS) != 0, wide)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (cchWideChar == 0)
        return int(wide.size());
    if (wide.size() > size_t(cchWideChar)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(wide.begin(), wide.end(), lpWideCharStr);
    return int(wide.size());
}

int WINAPI WideCharToMultiByte(UINT CodePage, DWORD, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                               int cbMultiByte, LPCSTR, LPBOOL lpUsedDefaultChar)
{
    const UINT codePage = ResolveCodePage(CodePage);
    if (lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (lpMultiByteStr == nullptr && cbMultiByte != 0) || !platform::IsSupportedCodePage(codePage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int length = cchWideChar;
    if (length == -1) {
        length = 0;
        while (lpWideCharStr[length] != 0)
            ++length;
        ++length;
    }
    std::string narrow;
    bool usedDefault = false;
    if (!platform::Narrow(codePage, lpWideCharStr, length, narrow, usedDefault)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    if (lpUsedDefaultChar != nullptr)
        *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
    if (cbMultiByte == 0)
        return int(narrow.size());
    if (narrow.size() > size_t(cbMultiByte)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(narrow.begin(), narrow.end(), lpMultiByteStr);
    return int(narrow.size());
}
