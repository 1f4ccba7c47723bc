// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/win/win.h"

#include <QDateTime>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Ui {
class TVideo;
}
namespace vcl {
class Timer;
}
class SnapshotNames;

// The program's one window: the camera panel, the interval snapshot cycle
// and the hidden streaming-capture and playback group.
class TVideo : public QWidget, public MessageHandler {
    Q_OBJECT

public:
    explicit TVideo(QWidget* parent = nullptr);
    ~TVideo() override;

    // Snapshots and the working pair go here; it ends with a separator.
    const std::string& workingFolder() const { return WorkingFolder; }
    // For tests: another folder, and the clock that names the snapshots.
    void setWorkingFolder(std::string folder);
    void setClock(std::function<QDateTime()> clock);

    void ApplyInterval();
    void CapStatus();
    void MciStatus();

    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

public slots:
    void Button1Click();
    void CapRBtnClick();
    void CancelBtnClick();
    void VideoSourceBtnClick();
    void VideoDisplayBtnClick();
    void VideoFormatBtnClick();

    void Timer1Timer();
    void diffClick();
    void Edit2Change();

    void StartVideoBtnClick();
    void StopVideoBtnClick();
    void SingleImageBtnClick();
    void MciRBtnClick();
    void StartDspBtnClick();
    void StopDspBtnClick();
    void VideoTBarChange();
    void StoreVideoFrameBBtnClick();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void FormClose();

    void setUpControls();
    void setPanelColour(const QColor& colour);
    void keepIfMoved(const std::string& previous, const std::string& current, const std::string& snapshot);
    void enablePlaybackStopped();
    void showTrackBarPosition(int position);
    void followScroll();

    std::unique_ptr<Ui::TVideo> ui;
    vcl::Timer* Timer1 = nullptr;
    std::string WorkingFolder;
    std::unique_ptr<SnapshotNames> snapshotNames_;
    std::function<QDateTime()> clock_ = [] { return QDateTime::currentDateTime(); };
};

// The application's main window.
inline TVideo* Video = nullptr;
