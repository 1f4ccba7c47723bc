// SPDX-License-Identifier: GPL-3.0-or-later
#include "Vivid.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Registered before RUN_ALL_TESTS, which runs only cases that already exist.
    vivid::registerFormatCases();
    return RUN_ALL_TESTS();
}
