// The decimal constants of the Arithmetic object: read-only data shared by every object and
// thread, initialised at compile time and never written.
#pragma once

#include <windows.h>

// A positive decimal of the given scale whose 96-bit mantissa is hi32:mid32:lo32.
constexpr DECIMAL MakeDecimal(BYTE scale, ULONG hi32, ULONG mid32, ULONG lo32)
{
    DECIMAL value{};
    value.scale = scale;
    value.sign = 0;
    value.Hi32 = hi32;
    value.Mid32 = mid32;
    value.Lo32 = lo32;
    return value;
}

extern const DECIMAL ConstOne;   // 1, scale 0
extern const DECIMAL ConstTwo;   // 2, scale 0
extern const DECIMAL ConstE;     // 2.7182818284590452353602874714
extern const DECIMAL ConstPi;    // 3.1415926535897932384626433833
extern const DECIMAL ConstLn2;   // 0.6931471805599453094172321215
extern const DECIMAL ConstLn10;  // 2.3025850929940456840179914547

// The library's decimal functions take every operand through a non-const pointer but only read
// it; this hands them a constant.
inline DECIMAL* AsOperand(const DECIMAL& constant)
{
    return const_cast<DECIMAL*>(&constant);
}
