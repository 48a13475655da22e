// Exact decimal literals for the decimal tests: "-1.10" is mantissa 110, scale 2, negative, with
// no rounding and no use of the functions under test; Text() writes every digit back.
#pragma once

#include <oleauto.h>
#include <winnls.h>

#include <string>

namespace decimal_test {

inline DECIMAL Dec(const std::string& text)
{
    // The text must be non-empty, since its first unit is read before any length check.
    DECIMAL d{};
    unsigned __int128 m = 0;
    size_t i = 0;
    if (text[0] == '-') {
        d.sign = DECIMAL_NEG;
        i = 1;
    }
    // A scale of -1 means no separator has been seen, so "5." ends with scale 0, like "5".
    int scale = -1;
    for (; i < text.size(); ++i) {
        if (text[i] == '.') {
            scale = 0;
            continue;
        }
        m = m * 10 + unsigned(text[i] - '0');
        if (scale >= 0)
            ++scale;
    }
    d.scale = BYTE(scale < 0 ? 0 : scale);
    d.Lo64 = uint64_t(m);
    d.Hi32 = ULONG(uint64_t(m >> 64));
    return d;
}

inline std::string Text(const DECIMAL& d)
{
    // The 96-bit mantissa is Hi32 above Lo64.
    unsigned __int128 m = (static_cast<unsigned __int128>(d.Hi32) << 64) | d.Lo64;
    std::string digits;
    // The do-while writes at least one digit, so a zero mantissa gives "0".
    do {
        digits.insert(digits.begin(), char('0' + int(m % 10)));
        m /= 10;
    } while (m != 0);
    // Zeros are padded in so a digit stays before the separator: mantissa 5 at scale 3 becomes
    // "0005", then "0.005".
    while (int(digits.size()) <= d.scale)
        digits.insert(digits.begin(), '0');
    if (d.scale > 0)
        digits.insert(digits.end() - d.scale, '.');
    return ((d.sign & DECIMAL_NEG) ? "-" : "") + digits;
}

inline std::string Narrow(const OLECHAR* s)
{
    std::string out;
    // Only the low byte of each unit is kept, and null gives an empty string.
    for (; s != nullptr && *s != 0; ++s)
        out += char(*s);
    return out;
}

inline std::u16string Wide(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// This is 2^96 - 1, the largest mantissa.
constexpr const char* kMax = "79228162514264337593543950335";

}  // namespace decimal_test
