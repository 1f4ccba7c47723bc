// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/avicap.h"

#include <QObject>

#include <functional>

class QKeyEvent;

namespace avicap {

// The virtual-key code of a key, 0 for keys that have none here.
UINT virtualKeyOf(const QKeyEvent& event);

// While it lives, the abort key or the abort mouse buttons of the set-up,
// used anywhere in the program, abort the capture once; that input goes no
// further.
class AbortInput : public QObject {
public:
    AbortInput(const CAPTUREPARMS& setup, std::function<void()> abort);
    ~AbortInput() override;

    // After an abort from elsewhere: input passes through again.
    void disarm() { armed_ = false; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool aborts(QEvent* event) const;

    UINT key_;
    bool leftMouse_;
    bool rightMouse_;
    std::function<void()> abort_;
    bool armed_ = true;
};

} // namespace avicap
