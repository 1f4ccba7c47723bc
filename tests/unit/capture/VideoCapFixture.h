#pragma once

#include "capture/VideoCap.h"
#include "platform/avicap/driver.h"

#include "CaptureSpy.h"
#include "RecordingDriver.h"

#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace lorvix::testing {

// The capture module hosted in a panel, with the drivers installed by the
// test and no other, every capture message written down and the message
// dialog captured.
class VideoCapFixture : public ::testing::Test {
protected:
    static constexpr int kDriverIndexes = 11;

    void SetUp() override
    {
        avicap::useSystemDrivers(false);
        panel.resize(320, 240);
        VideoCap::SetHostPanel(&panel);
        VideoCap::SetStatusLabel(&label);
        VideoCap::SetLimitNotification([this](QObject* sender) {
            ++notifications;
            notifiedSender = sender;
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
};

} // namespace lorvix::testing
