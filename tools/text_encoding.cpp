/*
 * Converts text between UTF-16, used by the component, and UTF-8. The UTF-8 direction encodes each
 * unit or surrogate pair by hand, with a block-wise fast path for leading ASCII. The UTF-16
 * direction runs twice over the input: Utf16Length counts units, then WriteUtf16 fills a buffer of
 * exactly that size, so both must step through the bytes the same way via DecodeUtf8. Malformed
 * input never fails a call; it becomes U+FFFD.
 */
#include "text_encoding.h"

#include <algorithm>

namespace numbrel {

namespace {

constexpr char32_t Replacement = 0xFFFD;

// Decodes one code point at `text[position]`, moving `position` past it.
char32_t DecodeUtf8(std::string_view text, size_t& position)
{
    const auto lead = static_cast<unsigned char>(text[position++]);
    if (lead < 0x80)
        return lead;
    int extra;
    char32_t value;
    char32_t least;
    // Leads C0 and C1 are left out because they could only start overlong two-byte forms, and
    // leads above F4 could only exceed U+10FFFF; such a byte, like a stray continuation byte,
    // consumes only itself.
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        value = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        value = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        value = lead & 0x07;
        least = 0x10000;
    } else {
        return Replacement;
    }
    size_t next = position;
    for (int i = 0; i < extra; ++i, ++next) {
        // On a missing or wrong continuation byte `position` is still just past the lead, so the
        // next byte is decoded afresh and each bad lead yields one U+FFFD.
        if (next >= text.size())
            return Replacement;
        const auto byte = static_cast<unsigned char>(text[next]);
        if ((byte & 0xC0) != 0x80)
            return Replacement;
        value = (value << 6) | (byte & 0x3F);
    }
    position = next;
    // The sequence is consumed whole even when rejected here, e.g. E0 80 80 decodes to 0, below
    // 0x800, and gives one U+FFFD for three bytes; ED A0 80 gives 0xD800, a surrogate.
    if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return Replacement;
    return value;
}

}  // namespace

void AppendUtf8(std::string& out, const WCHAR* text, size_t length)
{
    // Plain ASCII, the usual case for numbers, goes over a block at a time: narrowed on the
    // stack, appended in one piece. A block holding anything else goes character by character.
    size_t ascii = 0;
    char block[64];
    while (ascii < length) {
        const size_t count = std::min(length - ascii, sizeof block);
        // OR-ing every unit tests the whole block at once for anything at 0x80 or above; such a
        // block's narrowed copy is dropped and the character loop restarts at its first unit.
        unsigned bits = 0;
        for (size_t i = 0; i < count; ++i) {
            bits |= text[ascii + i];
            block[i] = static_cast<char>(text[ascii + i]);
        }
        if (bits >= 0x80)
            break;
        out.append(block, count);
        ascii += count;
    }
    for (size_t i = ascii; i < length; ++i) {
        char32_t value = text[i];
        if (value < 0x80) {
            out.push_back(static_cast<char>(value));
            continue;
        }
        // A high surrogate pairs only with a following low one, e.g. D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600; a lone surrogate of either kind becomes U+FFFD.
        if (value >= 0xD800 && value <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            value = 0x10000 + ((value - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (value >= 0xD800 && value <= 0xDFFF) {
            value = Replacement;
        }
        if (value < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (value >> 6)));
        } else if (value < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (value >> 12)));
            out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (value >> 18)));
            out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        }
        // Every multi-byte form ends with the low six bits; the branches above emit only the lead
        // and middle bytes.
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    }
}

std::string ToUtf8(const WCHAR* text, size_t length)
{
    std::string out;
    AppendUtf8(out, text, length);
    return out;
}

std::string ToUtf8(const WCHAR* text)
{
    if (text == nullptr)
        return {};
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    return ToUtf8(text, length);
}

std::string BstrToUtf8(BSTR text)
{
    return text == nullptr ? std::string() : ToUtf8(text, SysStringLen(text));
}

size_t Utf16Length(std::string_view text)
{
    size_t position = 0;
    // The ASCII prefix counts one unit per byte without decoding; WriteUtf16 skips the same
    // prefix, so the count and the written length agree.
    while (position < text.size() && static_cast<unsigned char>(text[position]) < 0x80)
        ++position;
    size_t units = position;
    while (position < text.size())
        units += DecodeUtf8(text, position) >= 0x10000 ? 2 : 1;
    return units;
}

void WriteUtf16(std::string_view text, WCHAR* out)
{
    size_t position = 0;
    for (; position < text.size() && static_cast<unsigned char>(text[position]) < 0x80; ++position)
        *out++ = static_cast<WCHAR>(text[position]);
    while (position < text.size()) {
        const char32_t value = DecodeUtf8(text, position);
        if (value >= 0x10000) {
            *out++ = static_cast<WCHAR>(0xD800 + ((value - 0x10000) >> 10));
            *out++ = static_cast<WCHAR>(0xDC00 + ((value - 0x10000) & 0x3FF));
        } else {
            *out++ = static_cast<WCHAR>(value);
        }
    }
}

std::u16string ToUtf16(std::string_view text)
{
    // Filled with zeros at its final size so WriteUtf16 writes in place and never grows the
    // string.
    std::u16string out(Utf16Length(text), u'\0');
    WriteUtf16(text, out.data());
    return out;
}

}  // namespace numbrel
