// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace lorvix::testing {

// A row of a case table; test output shows it by its name.
struct NamedCase {
    std::string name;
    friend std::ostream& operator<<(std::ostream& out, const NamedCase& row) { return out << row.name; }
};

// Names a parameterised case after the `name` of its row, which may be a
// string, a string_view or a C string.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& row) const
    {
        return std::string(row.param.name);
    }
};

} // namespace lorvix::testing
