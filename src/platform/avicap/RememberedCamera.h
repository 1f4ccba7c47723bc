// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/driver.h"

#include <optional>

namespace avicap {

// The camera a user chose last in the source dialog, kept by the capture
// service in a file of its own under the user's configuration folder
// ($XDG_CONFIG_HOME/lorvix/camera); the program itself keeps no settings.
std::optional<CameraIdentity> rememberedCamera();
// Written whole or not at all. A camera without an identity forgets the one
// remembered, so that the next start probes from the first index again.
bool rememberCamera(const CameraIdentity& identity);

} // namespace avicap
