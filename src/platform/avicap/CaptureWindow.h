// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/Handover.h"
#include "platform/avicap/SourceDialog.h"
#include "platform/avicap/StreamCapture.h"
#include "platform/avicap/avicap.h"
#include "platform/avicap/driver.h"

#include <QBasicTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace avicap {

class AbortInput;

// A capture window: previews the connected camera, grabs and saves single
// frames, streams into the capture file, and answers WM_CAP_* messages. Its
// first connects are its probe: the camera a user chose last is connected
// first where it is there.
class CaptureWindow : public QWidget, public MessageHandler, private CameraChoice {
    Q_OBJECT
public:
    explicit CaptureWindow(QWidget* parent);
    ~CaptureWindow() override;

    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // A camera connected ahead of the probe's turn at its index.
    struct Preferred {
        int index = 0;
        std::shared_ptr<Driver> driver;
        std::unique_ptr<Camera> camera;
    };

    Camera* camera() override { return camera_.get(); }
    int chosenIndex() const override { return driverIndex_; }
    std::vector<OfferedDriver> offered() override { return offeredDrivers(); }
    bool choose(int index) override;

    LRESULT dispatch(UINT message, WPARAM wParam, LPARAM lParam);
    bool connectDriver(int index);
    std::optional<bool> connectPreferred(int index);
    void install(int index, std::shared_ptr<Driver> driver, std::unique_ptr<Camera> camera);
    bool disconnectDriver();
    bool readCaps(WPARAM size, CAPDRIVERCAPS* caps);
    bool setCaptureFile(const char* name);
    bool saveDib(const char* name);
    bool setPreview(bool on);
    void startPreviewTimer();
    void stopPreview();
    bool setPreviewRate(WPARAM milliseconds);
    bool grabFrame();
    bool startSequence();
    bool abortSequence();
    bool readSetup(WPARAM size, CAPTUREPARMS* setup) const;
    bool writeSetup(WPARAM size, const CAPTUREPARMS* setup);
    void showNewestFrame();
    void sleepUntilChange();
    void wakeForChange();
    void reportStatus(int id, const std::string& text);
    void endSequence(std::uint64_t generation);
    CaptureSettings captureSettings() const;
    std::chrono::milliseconds grabTimeout();

    QBasicTimer previewTimer_;
    Wake previewWake_{[this] { wakeForChange(); }}; // the camera's, when it has something new
    int previewInterval_ = 66; // milliseconds
    std::shared_ptr<Driver> driver_;
    std::unique_ptr<Camera> camera_;
    int driverIndex_ = 0;
    bool probed_ = false; // the camera chosen last has been looked for
    std::optional<Preferred> preferred_;
    CAPSTATUSCALLBACK statusCallback_ = nullptr;
    std::string captureFile_;
    CAPTUREPARMS setup_{};
    bool preview_ = false;
    bool scale_ = false;
    std::shared_ptr<const Shot> shownShot_; // the frame shown_ was made from
    bool shownLost_ = false; // the camera's loss, as painted
    std::string shownNotice_; // and why it shows no picture
    std::shared_ptr<const Frame> shown_; // painted
    std::shared_ptr<const Frame> held_; // the last grab, for the save
    std::unique_ptr<AbortInput> abortInput_;
    Handover<std::function<void()>> reports_{
        [](const std::function<void()>& report) { report(); }}; // the capture's
    std::unique_ptr<StreamCapture> capture_; // after camera_: ends before it
    std::uint64_t captureGeneration_ = 0;
    std::uint64_t endedGeneration_ = 0; // the last capture whose end was reported
};

} // namespace avicap
