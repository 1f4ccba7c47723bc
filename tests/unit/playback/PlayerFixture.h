// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/mci/mci.h"
#include "playback/VideoMci.h"

#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

namespace testvideos {

// The largest difference of one colour component; -1 when the images differ in shape.
inline int largestDifference(const QImage& exported, const QImage& reference)
{
    if (exported.size() != reference.size() || exported.format() != QImage::Format_BGR888)
        return -1;
    int largest = 0;
    for (int y = 0; y < exported.height(); ++y)
        for (int x = 0; x < exported.width() * 3; ++x)
            largest
                = std::max(largest, std::abs(exported.constScanLine(y)[x] - reference.constScanLine(y)[x]));
    return largest;
}

// A window with the playback panel at 5, 5, as the main window has it.
class PlayerFixture {
protected:
    PlayerFixture()
    {
        panel->setGeometry(5, 5, 320, 240);
        VideoMci::SetPlayerPanel(panel);
        VideoMci::SetNotifyWindow(0);
    }
    ~PlayerFixture() { mciSendStringA("close QuelmVideo wait", nullptr, 0, 0); }

    void openAt(const std::string& file, int frame)
    {
        VideoMci::SetVideoFileName(file);
        VideoMci::OpenPlayer();
        ASSERT_TRUE(VideoMci::PlayerOk());
        VideoMci::SeekToFrame(frame);
        ASSERT_EQ(VideoMci::CurrentFrame(), frame);
    }

    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QWidget* panel = new QWidget(window.get());
};

} // namespace testvideos
