/* GCC's _Decimal128 (the compiler's own decimal floating point, BID on x86-64, 34 digits) on the
 * shared operand files: add, sub, mul, div of each mix. It has no text reader of its own (C23's
 * strtod128 is not in Debian 12's C library), so the operands are built here from their digits
 * and there is no parse row.
 *   gcc_decimal128_peer OPERAND_FOLDER */
#include "peer_timing.h"

#define MOST 1000000

static _Decimal128 *left, *right, *result;

/* A decimal text of at most 29 digits, exactly. */
static _Decimal128 from_text(const char* text)
{
    const int negative = *text == '-';
    text += negative;
    unsigned __int128 mantissa = 0;
    int scale = -1;
    for (; *text != 0; ++text) {
        if (*text == '.') {
            scale = 0;
            continue;
        }
        mantissa = mantissa * 10 + (unsigned)(*text - '0');
        if (scale >= 0)
            ++scale;
    }
    const unsigned long long e15 = 1000000000000000ULL;
    _Decimal128 value = (_Decimal128)(unsigned long long)(mantissa / e15) * 1000000000000000.DL +
                        (_Decimal128)(unsigned long long)(mantissa % e15);
    for (int i = 0; i < scale; ++i)
        value /= 10.DL;
    return negative ? -value : value;
}

static void add_pass(size_t n)
{
    for (size_t i = 0; i < n; ++i)
        result[i] = left[i] + right[i];
}

static void sub_pass(size_t n)
{
    for (size_t i = 0; i < n; ++i)
        result[i] = left[i] - right[i];
}

static void mul_pass(size_t n)
{
    for (size_t i = 0; i < n; ++i)
        result[i] = left[i] * right[i];
}

static void div_pass(size_t n)
{
    for (size_t i = 0; i < n; ++i)
        result[i] = left[i] / right[i];
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: gcc_decimal128_peer OPERAND_FOLDER\n");
        return 2;
    }
    char** lines = malloc(MOST * sizeof *lines);
    left = malloc(MOST * sizeof *left);
    right = malloc(MOST * sizeof *right);
    result = malloc(MOST * sizeof *result);
    const char* mixes[] = {"small", "full", "mixed"};
    for (int m = 0; m < 3; ++m) {
        char name[32];
        snprintf(name, sizeof name, "%s.txt", mixes[m]);
        const size_t n = peer_lines(argv[1], name, lines, MOST);
        for (size_t i = 0; i < n; ++i) {
            char* blank = strchr(lines[i], ' ');
            *blank = 0;
            left[i] = from_text(lines[i]);
            right[i] = from_text(blank + 1);
            free(lines[i]);
        }
        peer_report("gcc-decimal128", "add", mixes[m], n, add_pass);
        peer_report("gcc-decimal128", "sub", mixes[m], n, sub_pass);
        peer_report("gcc-decimal128", "mul", mixes[m], n, mul_pass);
        peer_report("gcc-decimal128", "div", mixes[m], n, div_pass);
    }
    return 0;
}
