#pragma once

#include <gtest/gtest.h>

#include <string>

namespace lorvix::testing {

// Names a parameterised case after the `name` of its row.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& row) const
    {
        return row.param.name;
    }
};

} // namespace lorvix::testing
