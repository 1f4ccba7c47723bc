// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QTest>

// Qt's QTRY_VERIFY, QTRY_VERIFY_WITH_TIMEOUT and QTRY_COMPARE_WITH_TIMEOUT as
// our tests use them: wait for the condition while events run, then check it
// once more, so that a failure reports as QVERIFY and QCOMPARE do. Qt 6.8's own
// macros narrow their std::chrono count to int inside the expansion, which
// -Wconversion reports at every use. Timeouts are in milliseconds.
#define LORVIX_TRY_VERIFY_WITH_TIMEOUT(expr, timeout)                                                        \
    do {                                                                                                     \
        static_cast<void>(QTest::qWaitFor([&] { return static_cast<bool>(expr); }, timeout));                \
        QVERIFY(expr);                                                                                       \
    } while (false)

#define LORVIX_TRY_VERIFY(expr) LORVIX_TRY_VERIFY_WITH_TIMEOUT(expr, 5000)

#define LORVIX_TRY_COMPARE_WITH_TIMEOUT(expr, expected, timeout)                                             \
    do {                                                                                                     \
        static_cast<void>(QTest::qWaitFor([&] { return (expr) == (expected); }, timeout));                   \
        QCOMPARE(expr, expected);                                                                            \
    } while (false)
