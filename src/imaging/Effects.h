// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QImage;

// Turns a 24-bit bitmap grey in place: every pixel's three colour bytes get
// its grey level, 0.30 red + 0.59 green + 0.11 blue rounded half to even in
// 80-bit extended precision. A bitmap of a format without three colour bytes
// a pixel becomes a 24-bit one first.
void ConvertToGrey(QImage& bitmap);
