/* The timing loop every C peer shares: an operation over every slot of the operand arrays, one
 * pass timed at a time, the median of the passes reported as
 * "RESULT <peer> <operation> <mix> <ns per operation>". */
#ifndef PEER_TIMING_H
#define PEER_TIMING_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define PEER_PASSES 15

static double peer_now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
}

static int peer_compare(const void* a, const void* b)
{
    const double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

/* Runs pass(count) PEER_PASSES times after one warm-up pass and prints the median. */
static void peer_report(const char* peer, const char* operation, const char* mix, size_t count, void (*pass)(size_t))
{
    double times[PEER_PASSES];
    pass(count);
    for (int i = 0; i < PEER_PASSES; ++i) {
        const double start = peer_now_ns();
        pass(count);
        times[i] = (peer_now_ns() - start) / (double)count;
    }
    qsort(times, PEER_PASSES, sizeof times[0], peer_compare);
    printf("RESULT %s %s %s %.2f\n", peer, operation, mix, times[PEER_PASSES / 2]);
    fflush(stdout);
}

/* The lines of FOLDER/NAME, at most `most`; returns how many. Each line is malloc'ed. */
static size_t peer_lines(const char* folder, const char* name, char** lines, size_t most)
{
    char path[4096];
    snprintf(path, sizeof path, "%s/%s", folder, name);
    FILE* file = fopen(path, "r");
    if (file == NULL) {
        fprintf(stderr, "cannot read %s\n", path);
        exit(2);
    }
    char line[256];
    size_t count = 0;
    while (count < most && fgets(line, sizeof line, file) != NULL) {
        line[strcspn(line, "\n")] = 0;
        if (line[0] != 0)
            lines[count++] = strdup(line);
    }
    fclose(file);
    return count;
}

#endif
