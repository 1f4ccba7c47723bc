// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/v4l2/Libv4lConverter.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <libv4l-plugin.h>
#include <libv4lconvert.h>

namespace v4l2 {

// What libv4lconvert calls instead of the kernel.
struct Libv4lConverter::Door {
    // The same DeviceIo the node uses, so libv4lconvert's requests go where the node's do.
    std::shared_ptr<DeviceIo> io;

    // DeviceIo returns an error number, 0 for success; this turns it into the -1-and-errno
    // convention libv4lconvert expects.
    static int ioctl(void* door, int fd, unsigned long request, void* argument)
    {
        const int error = static_cast<Door*>(door)->io->ioctl(fd, request, argument);
        if (error == 0)
            return 0;
        errno = error;
        return -1;
    }

    // libv4lconvert is given no way to read frames itself; it only converts ours.
    static ssize_t refuse(void*, int, void*, std::size_t)
    {
        errno = ENOSYS;
        return -1;
    }

    static ssize_t refuseWrite(void*, int, const void*, std::size_t)
    {
        errno = ENOSYS;
        return -1;
    }

    // Only ioctl, read and write are supplied, and the latter two refuse.
    static constexpr libv4l_dev_ops kOperations{nullptr, nullptr, &Door::ioctl, &Door::refuse,
        &Door::refuseWrite, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
};

namespace {

// The packed formats whose rows libv4lconvert reads without their padding.
int packedBytesPerPixel(std::uint32_t fourcc)
{
    // 0 marks formats passed with their stride as the driver gave it.
    switch (fourcc) {
    case V4L2_PIX_FMT_Y16:
    case V4L2_PIX_FMT_Y16_BE: return 2;
    case V4L2_PIX_FMT_BGR32:
    case V4L2_PIX_FMT_RGB32:
    case V4L2_PIX_FMT_XBGR32:
    case V4L2_PIX_FMT_XRGB32:
    case V4L2_PIX_FMT_ABGR32:
    case V4L2_PIX_FMT_ARGB32: return 4;
    default: return 0;
    }
}

// Progressive, since only whole frames are handed over.
v4l2_format captureFormat(
    std::uint32_t fourcc, int width, int height, std::uint32_t bytesPerLine, std::uint32_t sizeImage)
{
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.pixelformat = fourcc;
    format.fmt.pix.width = static_cast<std::uint32_t>(width);
    format.fmt.pix.height = static_cast<std::uint32_t>(height);
    format.fmt.pix.bytesperline = bytesPerLine;
    format.fmt.pix.sizeimage = sizeImage;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    return format;
}

} // namespace

void Libv4lConverter::Destroyer::operator()(v4lconvert_data* data) const
{
    v4lconvert_destroy(data);
}

// The Door lives on the heap because libv4lconvert keeps its address. A move of the converter
// moves the pointer, not the Door.
Libv4lConverter::Libv4lConverter(const Node& node, const NodeFormat& format)
    : door_(std::make_unique<Door>(Door{node.io()}))
    , format_(format)
{
    data_.reset(v4lconvert_create_with_dev_ops(node.fd(), door_.get(), &Door::kOperations));
    // data_ stays null and convertInto then refuses every frame.
    if (!data_)
        lastError_ = "libv4lconvert could not be set up for the device";
}

Libv4lConverter::Libv4lConverter(Libv4lConverter&&) noexcept = default;
Libv4lConverter& Libv4lConverter::operator=(Libv4lConverter&&) noexcept = default;
Libv4lConverter::~Libv4lConverter() = default;

// The library reads a frame that is too short to its full size, and may
// write into its source: it gets a copy as long as the device's image.
std::span<const std::uint8_t> Libv4lConverter::packedRows(std::span<const std::uint8_t> bytes)
{
    // For XRGB32 at 640x480 with 2624 bytes a line, 480 full rows of 2560 bytes are kept and the
    // 64 padding bytes of each are dropped.
    const auto width = static_cast<std::size_t>(format_.stream.width);
    const auto height = static_cast<std::size_t>(format_.stream.height);
    const std::size_t pixelBytes = static_cast<std::size_t>(packedBytesPerPixel(format_.stream.fourcc));
    const std::size_t packed = width * pixelBytes;
    const std::size_t stride = format_.bytesPerLine;
    // The copy is zero-filled up to the largest of the frame, the reported image and the packed
    // size, so a short frame reads as zeros.
    source_.assign(std::max<std::size_t>({bytes.size(), format_.sizeImage, packed * height}), 0);
    // Formats not stripped, and rows without padding, are copied as they are.
    if (pixelBytes == 0 || stride <= packed) {
        std::copy(bytes.begin(), bytes.end(), source_.begin());
        return {source_.data(), bytes.size()};
    }
    // A short frame keeps only its complete rows.
    const std::size_t rows = std::min(height, bytes.size() / stride);
    for (std::size_t row = 0; row < rows; ++row)
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(row * stride), packed,
            source_.begin() + static_cast<std::ptrdiff_t>(row * packed));
    return {source_.data(), rows * packed};
}

bool Libv4lConverter::convertInto(std::span<const std::uint8_t> bytes, std::uint32_t fourcc,
    std::uint32_t bytesPerLine, std::vector<std::uint8_t>& target)
{
    if (!data_)
        return false;
    const int width = format_.stream.width;
    const int height = format_.stream.height;
    const bool repacked = packedBytesPerPixel(format_.stream.fourcc) != 0;
    const std::span<const std::uint8_t> source = packedRows(bytes);
    // Repacked formats are described with their packed stride, and the size as the whole
    // zero-filled copy.
    const v4l2_format sourceFormat = captureFormat(format_.stream.fourcc, width, height,
        repacked ? static_cast<std::uint32_t>(width * packedBytesPerPixel(format_.stream.fourcc))
                 : format_.bytesPerLine,
        static_cast<std::uint32_t>(source_.size()));
    // 640x480 to BGR24 at stride 1920 needs 921600 bytes; YUV420 at stride 640 needs 460800 for
    // the luma and both chroma planes.
    const auto imageBytes = fourcc == V4L2_PIX_FMT_YUV420
        ? bytesPerLine * static_cast<std::uint32_t>(height) * 3 / 2
        : bytesPerLine * static_cast<std::uint32_t>(height);
    const v4l2_format targetFormat = captureFormat(fourcc, width, height, bytesPerLine, imageBytes);
    target.resize(imageBytes);
    // The mutable copy is passed, since the library may write into its source.
    const int written = v4lconvert_convert(data_.get(), &sourceFormat, &targetFormat, source_.data(),
        static_cast<int>(source.size()), target.data(), static_cast<int>(target.size()));
    if (written < 0) {
        lastError_ = v4lconvert_get_error_message(data_.get());
        // The library's message is kept without its trailing whitespace.
        while (!lastError_.empty() && std::isspace(static_cast<unsigned char>(lastError_.back())))
            lastError_.pop_back();
        return false;
    }
    return true;
}

std::shared_ptr<avicap::Frame> Libv4lConverter::convert(std::span<const std::uint8_t> bytes)
{
    // A new frame per call, so one already handed out is never overwritten.
    auto frame = std::make_shared<avicap::Frame>();
    frame->width = format_.stream.width;
    frame->height = format_.stream.height;
    if (!convertInto(bytes, V4L2_PIX_FMT_BGR24, static_cast<std::uint32_t>(frame->width * 3), frame->bgr))
        return nullptr;
    return frame;
}

std::span<const std::uint8_t> Libv4lConverter::convertToYuv420(std::span<const std::uint8_t> bytes)
{
    // The span points into yuv_ and is replaced by the next call; it is empty on failure.
    if (!convertInto(bytes, V4L2_PIX_FMT_YUV420, static_cast<std::uint32_t>(format_.stream.width), yuv_))
        return {};
    return yuv_;
}

} // namespace v4l2
