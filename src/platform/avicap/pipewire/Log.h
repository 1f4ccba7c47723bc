// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

// Why a PipeWire camera failed, for field reports: off unless
// QT_LOGGING_RULES switches it on (lorvix.pipewire=true).
Q_DECLARE_LOGGING_CATEGORY(lcPipeWire)
