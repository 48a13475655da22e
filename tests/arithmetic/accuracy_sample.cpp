// Prints the transcendental members' results for random operands, one line each:
//   function <tab> x <tab> y <tab> result
// measure_accuracy.py compares them with exact values. Usage: arithmetic_accuracy_sample COUNT [SEED]
#include "arithmetic_test_support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

std::mt19937_64 generator;

ULONGLONG Bits(int count)
{
    const ULONGLONG value = generator();
    return count >= 64 ? value : value & ((1ULL << count) - 1);
}

// A positive decimal spread evenly over the magnitudes a DECIMAL can hold.
DECIMAL AnyMagnitude()
{
    DECIMAL value{};
    const int bits = 1 + int(generator() % 96);
    value.Lo64 = Bits(bits > 64 ? 64 : bits);
    value.Hi32 = ULONG(bits > 64 ? Bits(bits - 64) : 0);
    value.Lo32 |= 1;  // never zero
    value.scale = BYTE(generator() % 29);
    return value;
}

// A decimal of 27 places whose magnitude is at most limit (a whole number below 79).
DECIMAL UpTo(ULONG limit)
{
    const unsigned __int128 range = static_cast<unsigned __int128>(limit) * 1000000000000000000ULL * 1000000000ULL;
    const unsigned __int128 mantissa = ((static_cast<unsigned __int128>(generator()) << 64) | generator()) % range;
    DECIMAL value{};
    value.Lo64 = ULONGLONG(mantissa);
    value.Hi32 = ULONG(mantissa >> 64);
    value.scale = 27;
    value.sign = (generator() & 1) != 0 ? DECIMAL_NEG : 0;
    return value;
}

std::string Narrow(const std::u16string& text)
{
    return std::string(text.begin(), text.end());
}

int failures = 0;

void Print(const char* function, const DECIMAL& x, const DECIMAL* y, const Answer& answer)
{
    if (FAILED(answer.code)) {
        ++failures;
        return;
    }
    std::printf("%s\t%s\t%s\t%s\n", function, Narrow(Formatted(x)).c_str(), y ? Narrow(Formatted(*y)).c_str() : "",
                Narrow(answer.text).c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s COUNT [SEED]\n", argv[0]);
        return 2;
    }
    const long count = std::atol(argv[1]);
    generator.seed(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1);
    TestArithmetic object;
    for (long i = 0; i < count; ++i) {
        const DECIMAL root = AnyMagnitude();
        Print("Sqrt", root, nullptr, Call(object, &ArithmeticObject::Sqrt, Decimal(root)));

        const DECIMAL exponent = UpTo(66);
        Print("Exp", exponent, nullptr, Call(object, &ArithmeticObject::Exp, Decimal(exponent)));

        const DECIMAL logarithm = AnyMagnitude();
        Print("Log", logarithm, nullptr, Call(object, &ArithmeticObject::Log, Decimal(logarithm)));
        Print("Log10", logarithm, nullptr, Call(object, &ArithmeticObject::Log10, Decimal(logarithm)));

        // y chosen so that y ln x stays within the exponential's bound.
        DECIMAL base = AnyMagnitude();
        double baseValue = 0.0;
        VarR8FromDec(&base, &baseValue);
        const double limit = 66.0 / std::fmax(std::fabs(std::log(baseValue)), 1e-3);
        const double power = std::uniform_real_distribution<double>(-limit, limit)(generator);
        DECIMAL exponentOfBase{};
        VarDecFromR8(power, &exponentOfBase);
        Print("Power", base, &exponentOfBase,
              Call(object, &ArithmeticObject::Power, Decimal(base), Decimal(exponentOfBase)));
    }
    std::fprintf(stderr, "%d calls failed (domain or overflow) and are not listed\n", failures);
    return 0;
}
