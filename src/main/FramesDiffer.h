// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QImage;

// The motion test: true when the rounded mean absolute grey-level difference
// between the frames, over their common top-left area, is 10 or more. Frames
// of any pixel format; frames with no common area show no motion.
bool FramesDiffer(const QImage& previous, const QImage& current);
