// SPDX-License-Identifier: GPL-3.0-or-later
// Makes sure a device that fails is named in lorvix.v4l2, with the call and
// the errno, once the category is switched on, and that nothing is said by
// default; a failure looks like a field report that says nothing of why.

#include "CaseName.h"
#include "LogCapture.h"
#include "Support.h"

#include "platform/avicap/v4l2/Node.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <linux/videodev2.h>

namespace v4l2::testing {
namespace {

using lorvix::testing::CaseName;
using lorvix::testing::LogCapture;

struct DiagnosticsCase {
    const char* name;
    void (*fail)(const std::shared_ptr<EmulatedDevice>& device);
    const char* said; // what the message begins with
};

class DiagnosticsTest : public ::testing::TestWithParam<DiagnosticsCase> {
protected:
    QStringList messagesOf(bool switchedOn)
    {
        const LogCapture capture("lorvix.v4l2", switchedOn);
        GetParam().fail(device);
        return capture.messages();
    }

    std::shared_ptr<EmulatedDevice> device = std::make_shared<EmulatedDevice>(kDevicePath, uvcWebcam());
};

TEST_P(DiagnosticsTest, FailureIsNamedOnlyWhenSwitchedOn)
{
    const QStringList said = messagesOf(true);
    ASSERT_EQ(said.size(), 1) << said.join('\n').toStdString();
    EXPECT_TRUE(said[0].startsWith(GetParam().said)) << said[0].toStdString();
    EXPECT_TRUE(messagesOf(false).isEmpty());
}

const DiagnosticsCase kDiagnosticsCases[] = {
    {"OpenOfAMissingNode", [](const auto& device) { Node node(device, "/dev/video9"); },
        "open /dev/video9: No such file or directory"},
    {"FailedIoctl",
        [](const auto& device) {
            Node node(device, kDevicePath);
            device->failNextDequeues({EIO});
            v4l2_buffer buffer{};
            node.control(VIDIOC_DQBUF, &buffer);
        },
        "VIDIOC_DQBUF on /dev/video0: Input/output error"},
    {"NoBufferYetIsNoFailure",
        [](const auto& device) {
            Node node(device, kDevicePath);
            device->failNextDequeues({EAGAIN, EIO});
            v4l2_buffer buffer{};
            node.control(VIDIOC_DQBUF, &buffer);
            node.control(VIDIOC_DQBUF, &buffer);
        },
        "VIDIOC_DQBUF on /dev/video0: Input/output error"},
};

INSTANTIATE_TEST_SUITE_P(Failures, DiagnosticsTest, ::testing::ValuesIn(kDiagnosticsCases), CaseName{});

} // namespace
} // namespace v4l2::testing
