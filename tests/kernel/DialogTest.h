// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Vivid.h"

#include "platform/avicap/driver.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

class QComboBox;
class QDialog;
class QWidget;

namespace vivid {

// A camera of the driver under test on vivid's node, and its dialogs as the
// capture service opens them; the controls that vivid accepts a setting of
// are counted by id.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs `action` on the dialog while it is open, then closes it.
    void withSourceDialog(const std::function<void(QDialog&)>& action);
    void withFormatDialog(const std::function<void(QDialog&)>& action);

    // The size of a picture captured from now on; 0 x 0 when none comes.
    std::pair<int, int> deliveredSize();

    std::string ctl(const std::string& arguments) const { return v4l2Ctl(path, arguments); }
    // The control of that v4l2-ctl name as `v4l2-ctl --get-ctrl` reads it.
    std::string readBack(const std::string& name) const;
    int acceptedSettings(std::uint32_t id) const;

    // The widget that sets the control of that v4l2-ctl name.
    QWidget* controlWidget(QDialog& dialog, const std::string& name) const;

    std::string path;
    std::unique_ptr<avicap::Camera> camera;

private:
    // What a case changes is put back for the cases after it.
    void restore() const;
    void restoreControls() const;

    v4l2_format format_{};
    v4l2_streamparm parameters_{};
    struct Settings {
        mutable std::mutex mutex;
        std::map<std::uint32_t, int> accepted;
    };
    const std::shared_ptr<Settings> settings_ = std::make_shared<Settings>();
};

QStringList itemsOf(const QComboBox& box);

// What a width and height read "W/H" from `v4l2-ctl -V` are.
std::pair<int, int> sizeOf(const std::string& widthSlashHeight);

} // namespace vivid
