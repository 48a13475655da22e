// Name conversion, folding and key paths.
#include "registry/registry_names.h"

#include "kernel/icu_libraries.h"

namespace platform::registry {
namespace {

bool IsHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Encodes one code point as 1 to 4 UTF-8 bytes; for example, U+1F600 becomes F0 9F 98 80.
void AppendUtf8(std::string& out, char32_t point)
{
    if (point < 0x80) {
        out.push_back(char(point));
    } else if (point < 0x800) {
        out.push_back(char(0xC0 | (point >> 6)));
        out.push_back(char(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
        out.push_back(char(0xE0 | (point >> 12)));
        out.push_back(char(0x80 | ((point >> 6) & 0x3F)));
        out.push_back(char(0x80 | (point & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (point >> 18)));
        out.push_back(char(0x80 | ((point >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((point >> 6) & 0x3F)));
        out.push_back(char(0x80 | (point & 0x3F)));
    }
}

void AppendUtf16(std::u16string& out, char32_t point)
{
    if (point < 0x10000) {
        out.push_back(char16_t(point));
    } else {
        // U+1F600 minus 0x10000 is 0xF600, which gives the pair D83D DE00.
        point -= 0x10000;
        out.push_back(char16_t(0xD800 + (point >> 10)));
        out.push_back(char16_t(0xDC00 + (point & 0x3FF)));
    }
}

// Converts UTF-16 to both stored forms in one pass. For the folded copy, each code point is
// upper-cased on its own.
LSTATUS Store(const char16_t* name, size_t length, StoredName& out)
{
    out.text.clear();
    out.folded.clear();
    for (size_t i = 0; i < length; ++i) {
        char32_t point = name[i];
        if (IsHighSurrogate(name[i]) && i + 1 < length && IsLowSurrogate(name[i + 1])) {
            // D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            point = 0x10000 + ((char32_t(name[i]) - 0xD800) << 10) + (char32_t(name[i + 1]) - 0xDC00);
            ++i;
        } else if (IsHighSurrogate(name[i]) || IsLowSurrogate(name[i])) {
            // On an unpaired surrogate, `out` is left partly filled and must not be used.
            return ERROR_INVALID_PARAMETER;
        }
        AppendUtf8(out.text, point);
        AppendUtf8(out.folded, char32_t(UpperCase(int32_t(point))));
    }
    return ERROR_SUCCESS;
}

}  // namespace

size_t WideLength(LPCWSTR text)
{
    size_t length = 0;
    if (text != nullptr) {
        while (text[length] != 0)
            ++length;
    }
    return length;
}

LSTATUS ToStoredName(const std::u16string& name, StoredName& out)
{
    return Store(name.data(), name.size(), out);
}

std::u16string FromStored(const std::string& text)
{
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = BYTE(text[i]);
        // extra is the number of continuation bytes the lead byte announces. A stray continuation
        // byte (80 to BF) or a lead of F8 or above gives 4, which is always invalid.
        size_t extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : 4;
        char32_t point = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
        // The sequence is also invalid when its continuation bytes would run past the end of the
        // text.
        bool valid = extra < 4 && i + extra < text.size();
        for (size_t k = 1; valid && k <= extra; ++k) {
            const auto next = BYTE(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            point = (point << 6) | (next & 0x3F);
        }
        // Values above U+10FFFF or in the surrogate range have no UTF-16 form.
        if (valid && (point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)))
            valid = false;
        if (!valid) {
            out.push_back(0xFFFD);
            // Only the lead byte is skipped, so each bad byte becomes its own U+FFFD and decoding
            // resumes at the next byte.
            ++i;
            continue;
        }
        AppendUtf16(out, point);
        i += extra + 1;
    }
    return out;
}

LSTATUS SplitKeyPath(LPCWSTR path, std::vector<StoredName>& out)
{
    out.clear();
    const size_t length = WideLength(path);
    if (length == 0)
        return ERROR_SUCCESS;
    if (path[0] == u'\\')
        return ERROR_BAD_PATHNAME;
    size_t start = 0;
    while (start < length) {
        size_t end = start;
        while (end < length && path[end] != u'\\')
            ++end;
        // Two backslashes in a row, or a trailing pair, give an empty level. A single trailing one
        // ends the loop with start equal to length, so "A\" gives one name.
        if (end == start)
            return ERROR_BAD_PATHNAME;
        // The limit counts UTF-16 units before conversion, so a surrogate pair uses two of the
        // 255.
        if (end - start > kMaxKeyNameLength)
            return ERROR_INVALID_PARAMETER;
        StoredName name;
        const LSTATUS result = Store(path + start, end - start, name);
        if (result != ERROR_SUCCESS)
            return result;
        out.push_back(std::move(name));
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

LSTATUS ToValueName(LPCWSTR name, StoredName& out)
{
    const size_t length = WideLength(name);
    if (length > kMaxValueNameLength)
        return ERROR_INVALID_PARAMETER;
    // Null and empty names both give empty stored names.
    return Store(name != nullptr ? name : u"", length, out);
}

std::u16string WidenAnsi(const char* text, size_t length)
{
    if (text == nullptr || length == 0)
        return {};
    // The first call measures and the second converts. A failed measure gives an empty string, the
    // same result as empty input.
    const int needed = MultiByteToWideChar(CP_ACP, 0, text, int(length), nullptr, 0);
    if (needed <= 0)
        return {};
    std::u16string wide(size_t(needed), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text, int(length), wide.data(), needed);
    return wide;
}

std::u16string WidenAnsi(const char* text)
{
    return text == nullptr ? std::u16string() : WidenAnsi(text, strlen(text));
}

std::string NarrowAnsi(const char16_t* text, size_t length)
{
    if (text == nullptr || length == 0)
        return {};
    const int needed = WideCharToMultiByte(CP_ACP, 0, text, int(length), nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return {};
    std::string narrow(size_t(needed), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, int(length), narrow.data(), needed, nullptr, nullptr);
    return narrow;
}

bool IsStringType(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

}  // namespace platform::registry
