// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/mci/mci.h"

#include <QImage>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <string>

class QRect;
class QWidget;
namespace media {
class FrameReader;
}

namespace mci {

class VideoWindow;

// One open video file: a position in frames, a picture window and a player.
class VideoDevice {
public:
    // Shows frame 0 in a child of parent (none without parent), sized to the
    // video; errors are MCIERR codes, and nothing is left open on failure.
    static MCIERROR open(
        const std::string& fileName, QWidget* parent, MCIDEVICEID id, std::unique_ptr<VideoDevice>& device);
    VideoDevice(
        MCIDEVICEID id, std::unique_ptr<media::FrameReader> reader, QWidget* parent, QImage firstFrame);
    ~VideoDevice();
    VideoDevice(const VideoDevice&) = delete;
    VideoDevice& operator=(const VideoDevice&) = delete;

    MCIDEVICEID id() const { return deviceId_; }
    int position() const { return currentFrame_; }
    int lastFrame() const;
    bool isPlaying() const { return timer_.isActive(); }

    bool hasWindow() const;
    void placeWindow(const QRect& geometry);

    // With seeking exactly off, a frame that cannot be decoded shows the nearest
    // earlier one that can, and seek and play go on; on, they fail on it.
    void setSeekExactly(bool exactly) { seekExactly_ = exactly; }
    MCIERROR seek(int frame);
    // Plays from..to at the file's frame rate; callback 0 asks for no notification.
    MCIERROR play(int from, int to, HWND callback);
    void stop();

    // A command with the notify flag that leaves the play running takes its notification over.
    void supersedeNotification();

private:
    bool show(int frame, int reachBack);
    QImage pictureFor(int frame, int reachBack);
    void advance();
    void finish(WPARAM reason);
    void notifyPending(WPARAM reason);

    MCIDEVICEID deviceId_;
    std::unique_ptr<media::FrameReader> reader_;
    QPointer<VideoWindow> window_;
    QTimer timer_;
    int currentFrame_ = 0;
    int playEnd_ = 0;
    bool seekExactly_ = true;
    HWND pendingCallback_ = 0;
};

} // namespace mci
