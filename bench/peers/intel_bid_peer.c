/* Intel's decimal floating-point library (libintelrdfpmath-dev, BID encoding, 128 bits, 34
 * digits) on the shared operand files: add, sub, mul, div of each mix, and reading texts.
 *   intel_bid_peer OPERAND_FOLDER */
#define DECIMAL_CALL_BY_REFERENCE      0
/* With global rounding and global flags turned off, each bid128 call takes its rounding mode and a
   flags pointer as arguments, which is why every call below passes NEAREST_EVEN and &flags. */
#define DECIMAL_GLOBAL_ROUNDING        0
#define DECIMAL_GLOBAL_EXCEPTION_FLAGS 0
#include <bid_conf.h>
#include <bid_functions.h>

#include "peer_timing.h"

#define MOST         1000000
/* The library's code for rounding to nearest with ties to even. */
#define NEAREST_EVEN 0

static BID_UINT128 *left, *right, *result;
/* Aliases the lines array during the parse rows, so parse_pass reads whatever peer_lines last
   filled in. */
static char** texts;
/* The exception flags that every call accumulates into; nothing reads or clears them, so they only
   gather across passes. */
static _IDEC_flags flags;

static void add_pass(size_t n)
{
    for (size_t i = 0; i < n; ++i)
        result[i] = bid128_add(left[i], right[i], NEAREST_EVEN, &flags);
}

static void sub_pass(size_t n)
{
    for (size_t i = 0; i < n; ++i)
        result[i] = bid128_sub(left[i], right[i], NEAREST_EVEN, &flags);
}

static void mul_pass(size_t n)
{
    for (size_t i = 0; i < n; ++i)
        result[i] = bid128_mul(left[i], right[i], NEAREST_EVEN, &flags);
}

static void div_pass(size_t n)
{
    for (size_t i = 0; i < n; ++i)
        result[i] = bid128_div(left[i], right[i], NEAREST_EVEN, &flags);
}

/* Each conversion is stored in result so that none of the work can be skipped; result has MOST
   slots, which covers any n. */
static void parse_pass(size_t n)
{
    for (size_t i = 0; i < n; ++i)
        result[i] = bid128_from_string(texts[i], NEAREST_EVEN, &flags);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: intel_bid_peer OPERAND_FOLDER\n");
        return 2;
    }
    /* All four arrays hold MOST slots, the same cap peer_lines is given, so any count it returns
       fits. */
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
            /* An operand line is two texts split at its first blank, and the blank becomes the end
               of the left text. */
            char* blank = strchr(lines[i], ' ');
            *blank = 0;
            /* The operands are converted here, outside the timed passes, so only the arithmetic is
               measured. */
            left[i] = bid128_from_string(lines[i], NEAREST_EVEN, &flags);
            right[i] = bid128_from_string(blank + 1, NEAREST_EVEN, &flags);
            /* The line is no longer needed once converted, and lines is refilled for the next mix. */
            free(lines[i]);
        }
        peer_report("intel-bid128", "add", mixes[m], n, add_pass);
        peer_report("intel-bid128", "sub", mixes[m], n, sub_pass);
        peer_report("intel-bid128", "mul", mixes[m], n, mul_pass);
        peer_report("intel-bid128", "div", mixes[m], n, div_pass);
    }
    const char* texts_of[] = {"short", "full"};
    for (int t = 0; t < 2; ++t) {
        char name[32];
        snprintf(name, sizeof name, "parse_%s.txt", texts_of[t]);
        texts = lines;
        const size_t n = peer_lines(argv[1], name, lines, MOST);
        peer_report("intel-bid128", "parse", texts_of[t], n, parse_pass);
        /* Freed only after peer_report, because parse_pass reads these texts on every pass,
           including the warm-up. */
        for (size_t i = 0; i < n; ++i)
            free(lines[i]);
    }
    return 0;
}
