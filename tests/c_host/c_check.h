/* The checks of the C hosts: each failed one prints a line and is counted, the host
 * exits non-zero when `failures` is. */
#ifndef VINDREL_TEST_C_CHECK_H
#define VINDREL_TEST_C_CHECK_H

#include <stdio.h>

static int failures = 0;

#define CHECK(condition)                                                                                               \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);                              \
            ++failures;                                                                                                \
        }                                                                                                              \
    } while (0)

#endif
