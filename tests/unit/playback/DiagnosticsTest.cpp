// SPDX-License-Identifier: GPL-3.0-or-later
// Makes sure a video file that cannot be read is named in lorvix.media, with
// the call and its error, once the category is switched on, and that nothing
// is said by default; a failure looks like a field report that says nothing
// of why.

#include "CaseName.h"
#include "LogCapture.h"
#include "TestVideos.h"

#include "platform/media/media.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using lorvix::testing::LogCapture;
using namespace testvideos;
using lorvix::testing::CaseName;

struct DiagnosticsCase {
    const char* name;
    std::string (*file)();
    const char* call;
    const char* error;
};

class MediaDiagnosticsTest : public testing::TestWithParam<DiagnosticsCase> {
protected:
    QStringList messagesOf(bool switchedOn)
    {
        const LogCapture capture("lorvix.media", switchedOn);
        EXPECT_FALSE(media::describeStreams(GetParam().file()));
        return capture.messages();
    }
};

TEST_P(MediaDiagnosticsTest, FailureIsNamedOnlyWhenSwitchedOn)
{
    const DiagnosticsCase& c = GetParam();
    const QStringList said = messagesOf(true);
    ASSERT_EQ(said.size(), 1) << said.join('\n').toStdString();
    EXPECT_EQ(said[0].toStdString(), std::string(c.call) + " " + c.file() + ": " + c.error);
    EXPECT_TRUE(messagesOf(false).isEmpty());
}

const DiagnosticsCase kDiagnosticsCases[] = {
    {"MissingFile", missing, "open", "No such file or directory"},
    {"NotAVideo", notVideo, "avformat_open_input", "Invalid data found when processing input"},
};

INSTANTIATE_TEST_SUITE_P(Files, MediaDiagnosticsTest, testing::ValuesIn(kDiagnosticsCases), CaseName{});

} // namespace
