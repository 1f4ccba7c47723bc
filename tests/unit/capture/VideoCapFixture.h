// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/VideoCap.h"
#include "platform/avicap/driver.h"

#include "CaptureSpy.h"
#include "RecordingDriver.h"

#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace lorvix::testing {

// The capture module hosted in a panel, with the drivers installed by the
// test and no other, every capture message written down and the message
// dialog captured. The module's relative file names ("Image.bmp",
// "Video.avi") land in a folder of the test's own, the current directory
// while it runs.
class VideoCapFixture : public ::testing::Test {
protected:
    static constexpr int kDriverIndexes = 11;

    void SetUp() override
    {
        std::filesystem::create_directories(folder);
        std::filesystem::current_path(folder);
        avicap::useSystemDrivers(false);
        panel.resize(320, 240);
        VideoCap::SetHostPanel(&panel);
        VideoCap::SetStatusLabel(&label);
        VideoCap::SetLimitNotification([this](QObject* sender) {
            ++notifications;
            notifiedSender = sender;
            sentBeforeNotification = spy.sent.empty() ? std::string() : spy.sent.back();
        });
        vcl::setMessageShower([this](const std::string& text) { messages.push_back(text); });
    }

    void TearDown() override
    {
        VideoCap::CloseCaptureWindow();
        VideoCap::SetLimitNotification(nullptr);
        VideoCap::SetHostPanel(nullptr);
        VideoCap::SetStatusLabel(nullptr);
        vcl::setMessageShower(nullptr);
        for (int index = 0; index < kDriverIndexes; ++index)
            avicap::installDriver(index, nullptr);
        std::filesystem::current_path(std::filesystem::temp_directory_path());
        std::filesystem::remove_all(folder);
        avicap::useSystemDrivers(true);
    }

    std::shared_ptr<RecordingDriver> install(int index, CameraTraits traits = {})
    {
        auto driver = std::make_shared<RecordingDriver>("Camera " + std::to_string(index), traits);
        avicap::installDriver(index, driver);
        return driver;
    }

    QWidget panel;
    QLabel label;
    CaptureSpy spy;
    std::vector<std::string> messages;
    int notifications = 0;
    QObject* notifiedSender = &label;
    std::string sentBeforeNotification;
    const std::filesystem::path folder
        = std::filesystem::temp_directory_path() / ("lorvix-videocap-" + std::to_string(::getpid()));
};

} // namespace lorvix::testing
