// SPDX-License-Identifier: GPL-3.0-or-later
// Prints on how many of the 2^24 colours OpenCV's grey level (cvtColor,
// BGR to grey) differs from the 80-bit rule of the motion test.

#include "imaging/GreyLevels.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdio>

int main()
{
    cv::Mat colours(4096, 4096, CV_8UC3);
    for (std::uint32_t i = 0; i < (1u << 24); ++i) {
        auto& pixel = colours.at<cv::Vec3b>(static_cast<int>(i >> 12), static_cast<int>(i & 0xFFF));
        pixel = {static_cast<uchar>(i), static_cast<uchar>(i >> 8), static_cast<uchar>(i >> 16)};
    }
    cv::Mat grey;
    cv::cvtColor(colours, grey, cv::COLOR_BGR2GRAY);
    std::uint32_t differing = 0;
    for (std::uint32_t i = 0; i < (1u << 24); ++i) {
        const uchar level = grey.at<uchar>(static_cast<int>(i >> 12), static_cast<int>(i & 0xFFF));
        const std::uint8_t rule = imaging::referenceGreyLevel(static_cast<std::uint8_t>(i >> 16),
            static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i));
        differing += level != rule ? 1 : 0;
    }
    std::printf("%u of 16777216 colours: OpenCV's grey level differs from the 80-bit rule\n", differing);
    return 0;
}
