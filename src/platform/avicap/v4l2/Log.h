// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

// Why a V4L2 camera failed, for field reports: off unless QT_LOGGING_RULES
// switches it on (lorvix.v4l2=true).
Q_DECLARE_LOGGING_CATEGORY(lcV4l2)
