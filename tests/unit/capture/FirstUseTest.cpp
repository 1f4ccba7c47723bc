// SPDX-License-Identifier: GPL-3.0-or-later
#include "VideoCapFixture.h"

#include "CaseName.h"

namespace lorvix::testing {
namespace {

// Makes sure a probe that finds no working driver keeps the first name, "No
// Driver", and still sets the capture file. Its own program: the name is
// state of the process.
struct FirstUseCase : NamedCase {
    std::vector<int> drivers;
    std::set<WPARAM> setupRefused;
    bool fileRefusedBySpy;
    int camerasLeftConnected;
};

class FirstUse : public VideoCapFixture, public ::testing::WithParamInterface<FirstUseCase> { };

TEST_P(FirstUse, KeepsNoDriverName)
{
    std::vector<std::shared_ptr<RecordingDriver>> drivers;
    for (const int index : GetParam().drivers)
        drivers.push_back(install(index));
    spy.refuseSetupOfIndex = GetParam().setupRefused;
    spy.refuseCaptureFile = GetParam().fileRefusedBySpy;
    EXPECT_TRUE(VideoCap::OpenCaptureWindow());
    EXPECT_EQ(spy.count("FILE_SET_CAPTURE_FILE 0"), 1);
    EXPECT_EQ(messages, std::vector<std::string>{"No Driver: Error in capFileSetCaptureFile"});
    int connected = 0;
    for (const auto& driver : drivers)
        connected += driver->camerasAlive();
    EXPECT_EQ(connected, GetParam().camerasLeftConnected);
}

INSTANTIATE_TEST_SUITE_P(Probe, FirstUse,
    ::testing::Values(FirstUseCase{{"NoDriverAnywhere"}, {}, {}, false, 0},
        FirstUseCase{{"SetupRefusedEverywhere"}, {0}, {0}, true, 1}),
    CaseName());

} // namespace
} // namespace lorvix::testing
