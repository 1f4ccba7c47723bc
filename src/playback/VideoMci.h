// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/win/win.h"

#include <string>

class QImage;
class QWidget;

// The player of the video file, and direct access to its frames.
namespace VideoMci {

void SetPlayerPanel(QWidget* panel);
void SetVideoFileName(const std::string& name);
void SetNotifyWindow(HWND window);

bool PlayerOk();

void SendPlayerCommand(const std::string& command);
std::string QueryPlayer(const std::string& command);

void OpenPlayer();
void ClosePlayer();
void StopPlayback();
void SeekToFrame(int frame);
int CurrentFrame();
void PlayFromFrame(int frame);

int FrameCount();
bool CurrentFrameToBitmap(QImage& bitmap);

} // namespace VideoMci
