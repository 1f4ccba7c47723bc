// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Camera.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace uvccam {

// The camera's formats with their pictures, from a folder holding one folder
// per size: mjpeg-640x480/ and mjpeg-1280x720/ (JPEG files), yuyv-640x480/
// (raw YUYV pictures, 614400 bytes each), each read in name order. Nothing
// when a folder is missing, empty or holds a picture of the wrong kind; why
// goes to problem.
std::optional<std::vector<Format>> loadFormats(const std::filesystem::path& folder, std::string& problem);

} // namespace uvccam
