// A part a test needs that cannot run here: a skip on a developer's machine, a failure in CI.
#pragma once

#include <QtTest>

// CI (CI=true, as root) installs and starts everything the suite needs, so there a missing
// server or tool is a fault of the set-up, never a reason to skip. Returns from the test. Elsewhere
// a run in which every row skipped is listed by ctest as skipped (tests/support/run-qtest.sh).
#define FERNO_SKIP_OR_FAIL(reason)                                                                 \
    do {                                                                                           \
        if (qEnvironmentVariable("CI") == QLatin1String("true"))                                   \
            QFAIL(reason);                                                                         \
        QSKIP(reason);                                                                             \
    } while (false)
