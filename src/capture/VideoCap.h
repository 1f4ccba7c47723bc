// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/vcl/vcl.h"

#include <cstdint>
#include <string>

class QLabel;
class QWidget;

// The one capture window of the process: preview, grabs, streaming capture.
namespace VideoCap {

void SetHostPanel(QWidget* panel);
void SetStatusLabel(QLabel* label);
void SetLimitNotification(vcl::TNotifyEvent notification);
void SetImageFileName(const std::string& name);
void SetFrameLimit(std::uint32_t frames);

bool OpenCaptureWindow();
void CloseCaptureWindow();

void StartPreview();
void ResumePreview();
void GrabToFile();
void StartSequence();
void AbortSequence();

bool HasSourceDialog();
bool HasFormatDialog();
bool HasDisplayDialog();
void ShowSourceDialog();
void ShowFormatDialog();
void ShowDisplayDialog();

} // namespace VideoCap
