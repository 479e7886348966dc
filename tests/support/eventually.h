#pragma once

// Waiting for the event loop to bring something about, with GoogleTest's own
// checks: QtTest's QTRY_* macros would report to QtTest and be lost here.

#include <gtest/gtest.h>

#include <QTest>

#define EXPECT_EVENTUALLY_EQ(actual, expected, timeoutMs)                           \
    do {                                                                            \
        (void)QTest::qWaitFor([&] { return (actual) == (expected); }, (timeoutMs)); \
        EXPECT_EQ(actual, expected);                                                \
    } while (0)

#define EXPECT_EVENTUALLY_TRUE(condition, timeoutMs)                         \
    do {                                                                     \
        (void)QTest::qWaitFor([&] { return bool(condition); }, (timeoutMs)); \
        EXPECT_TRUE(condition);                                              \
    } while (0)

#define ASSERT_EVENTUALLY_TRUE(condition, timeoutMs)                         \
    do {                                                                     \
        (void)QTest::qWaitFor([&] { return bool(condition); }, (timeoutMs)); \
        ASSERT_TRUE(condition);                                              \
    } while (0)
