// SPDX-License-Identifier: GPL-3.0-or-later
#include "Descriptors.h"

#include "Wire.h"

#include <iterator>
#include <linux/usb/ch9.h>
#include <linux/usb/video.h>

namespace uvccam {

namespace {

// The device and interface association descriptors refer to these indices, and stringDescriptor
// maps them to the identity's fields.
constexpr std::uint8_t kManufacturerString = 1;
constexpr std::uint8_t kProductString = 2;
constexpr std::uint8_t kSerialString = 3;

constexpr std::uint8_t kVideoClass = 0x0e;
// bcdUVC in binary-coded decimal: version 1.10.
constexpr std::uint16_t kUvcVersion = 0x0110;

// The GUID of YUY2 (packed 4:2:2, Y0 U Y1 V) in an uncompressed format descriptor.
constexpr std::uint8_t kYuy2Guid[16]
    = {'Y', 'U', 'Y', '2', 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

// A descriptor is its length, then its bytes; the length is known once built.
class Descriptor {
public:
    // Its length is one byte: room for the longest, so that no field grows it.
    explicit Descriptor(std::uint8_t type)
    {
        bytes_.reserve(255);
        // The leading 0 holds the place of bLength until done() writes it.
        bytes_ = {0, type};
    }
    // Each field is appended little-endian at its width. Returning *this lets the fields be
    // chained.
    Descriptor& u8(std::uint32_t value) { return field(value, 1); }
    Descriptor& u16(std::uint32_t value) { return field(value, 2); }
    Descriptor& u32(std::uint32_t value) { return field(value, 4); }
    // Of a size known when built, which GCC 12 needs to see that the copy is sane.
    template <std::size_t size>
    Descriptor& raw(const std::uint8_t (&data)[size])
    {
        bytes_.insert(bytes_.end(), std::begin(data), std::end(data));
        return *this;
    }
    // bLength counts the length and type bytes as well. The bytes are moved out, so each builder
    // yields its descriptor once.
    Bytes done()
    {
        bytes_[0] = static_cast<std::uint8_t>(bytes_.size());
        return std::move(bytes_);
    }

private:
    Descriptor& field(std::uint32_t value, std::size_t size)
    {
        appendLe(bytes_, value, size);
        return *this;
    }
    Bytes bytes_;
};

void append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

// Writes the low byte, then the high byte. It patches total-length fields once everything after
// them has been appended.
void setLe16(Bytes& bytes, std::size_t offset, std::size_t value)
{
    bytes[offset] = static_cast<std::uint8_t>(value);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

// Class-specific descriptors of the control interface: header, camera terminal
// (exposure mode and time), processing unit (brightness), output terminal.
Bytes videoControlDescriptors()
{
    Bytes out = Descriptor(USB_DT_CS_INTERFACE)
                    .u8(UVC_VC_HEADER)
                    .u16(kUvcVersion)
                    .u16(0) // wTotalLength, set below
                    .u32(kClockHz)
                    .u8(1)
                    .u8(kStreamingInterface)
                    .done();
    // The camera terminal's bControlSize is 3, followed by its three bitmap bytes.
    append(out,
        Descriptor(USB_DT_CS_INTERFACE)
            .u8(UVC_VC_INPUT_TERMINAL)
            .u8(kCameraTerminalId)
            .u16(UVC_ITT_CAMERA)
            .u8(0)
            .u8(0)
            .u16(0)
            .u16(0)
            .u16(0)
            .u8(3)
            .u8(0x0a) // D1 auto-exposure mode, D3 exposure time (absolute)
            .u8(0)
            .u8(0)
            .done());
    // The processing unit's source is the camera terminal, and the output terminal below takes the
    // processing unit as its source. This forms the chain 1 → 2 → 3 that the unit and terminal ids
    // describe.
    append(out,
        Descriptor(USB_DT_CS_INTERFACE)
            .u8(UVC_VC_PROCESSING_UNIT)
            .u8(kProcessingUnitId)
            .u8(kCameraTerminalId)
            .u16(0)
            .u8(2)
            .u8(0x01) // D0 brightness
            .u8(0)
            .u8(0)
            .u8(0)
            .done());
    append(out,
        Descriptor(USB_DT_CS_INTERFACE)
            .u8(UVC_VC_OUTPUT_TERMINAL)
            .u8(kOutputTerminalId)
            .u16(UVC_TT_STREAMING)
            .u8(0)
            .u8(kProcessingUnitId)
            .u8(0)
            .done());
    // The header's wTotalLength sits at offset 5, after bLength, bDescriptorType,
    // bDescriptorSubtype and the 2-byte bcdUVC. It covers the header and every unit and terminal
    // descriptor appended after it.
    setLe16(out, 5, out.size());
    return out;
}

// bNumFrameDescriptors is the count of sizes. videoStreamingDescriptors appends that many frame
// descriptors right after this one, in the same order.
Bytes formatDescriptor(const Format& format, std::uint8_t formatIndex)
{
    const auto sizes = static_cast<std::uint8_t>(format.sizes.size());
    if (format.encoding == Encoding::Mjpeg)
        return Descriptor(USB_DT_CS_INTERFACE)
            .u8(UVC_VS_FORMAT_MJPEG)
            .u8(formatIndex)
            .u8(sizes)
            .u8(0) // bmFlags: sizes vary
            .u8(1)
            .u8(0)
            .u8(0)
            .u8(0)
            .u8(0)
            .done();
    // 16 bits a pixel, matching the two bytes a pixel that maxPictureBytes counts for YUYV.
    return Descriptor(USB_DT_CS_INTERFACE)
        .u8(UVC_VS_FORMAT_UNCOMPRESSED)
        .u8(formatIndex)
        .u8(sizes)
        .raw(kYuy2Guid)
        .u8(16)
        .u8(1)
        .u8(0)
        .u8(0)
        .u8(0)
        .u8(0)
        .done();
}

// The minimum bit rate uses the longest period and the maximum uses the shortest: 10000000/666666
// is 15 and 10000000/333333 is 30. For YUYV 640x480, 614400 bytes are 4915200 bits, giving
// 73728000 and 147456000, both within uint32.
Bytes frameDescriptor(const Format& format, const FrameSize& size, std::uint8_t frameIndex)
{
    const std::uint32_t maxBytes = size.maxPictureBytes(format.encoding);
    const std::uint32_t bitsPerFrame = maxBytes * 8;
    Descriptor d(USB_DT_CS_INTERFACE);
    d.u8(format.encoding == Encoding::Mjpeg ? UVC_VS_FRAME_MJPEG : UVC_VS_FRAME_UNCOMPRESSED)
        .u8(frameIndex)
        .u8(0)
        .u16(size.width)
        .u16(size.height)
        .u32(bitsPerFrame * (10000000 / kFrameIntervals.back()))
        .u32(bitsPerFrame * (10000000 / kFrameIntervals.front()))
        .u32(maxBytes)
        .u32(kFrameIntervals.front())
        .u8(kFrameIntervals.size());
    // The period count above is followed by the discrete periods, shortest first, the first of
    // them also serving as the default.
    for (std::uint32_t interval : kFrameIntervals)
        d.u32(interval);
    return d.done();
}

// The input header lists bNumFormats, then bControlSize 1, then one zero bmaControls byte per
// format.
Bytes videoStreamingDescriptors(const Camera& camera)
{
    const auto formats = static_cast<std::uint8_t>(camera.formats().size());
    Descriptor header(USB_DT_CS_INTERFACE);
    header.u8(UVC_VS_INPUT_HEADER)
        .u8(formats)
        .u16(0) // wTotalLength, set below
        .u8(kStreamEndpointAddress)
        .u8(0)
        .u8(kOutputTerminalId)
        .u8(0)
        .u8(0)
        .u8(0)
        .u8(1);
    for (std::uint8_t i = 0; i < formats; ++i)
        header.u8(0);
    Bytes out = header.done();
    // Format and frame indices start at 1 in the order of camera.formats() and format.sizes. This
    // is the order Camera::format and Camera::frameSize undo with index - 1.
    std::uint8_t formatIndex = 1;
    for (const Format& format : camera.formats()) {
        append(out, formatDescriptor(format, formatIndex++));
        std::uint8_t frameIndex = 1;
        for (const FrameSize& size : format.sizes)
            append(out, frameDescriptor(format, size, frameIndex++));
    }
    // wTotalLength sits at offset 4, after bLength, bDescriptorType, bDescriptorSubtype and
    // bNumFormats. It spans the header, all format descriptors and all frame descriptors.
    setLe16(out, 4, out.size());
    return out;
}

// Alternate setting 0, the video class, no protocol and no string.
Bytes interfaceDescriptor(std::uint8_t number, std::uint8_t endpoints, std::uint8_t subclass)
{
    return Descriptor(USB_DT_INTERFACE)
        .u8(number)
        .u8(0)
        .u8(endpoints)
        .u8(kVideoClass)
        .u8(subclass)
        .u8(0)
        .u8(0)
        .done();
}

// The interface association groups two interfaces starting at the control interface and names them
// by the product string.
Bytes configuration(const Camera& camera, std::uint16_t maxPacket)
{
    Bytes body = Descriptor(USB_DT_INTERFACE_ASSOCIATION)
                     .u8(kControlInterface)
                     .u8(2)
                     .u8(kVideoClass)
                     .u8(UVC_SC_VIDEO_INTERFACE_COLLECTION)
                     .u8(0)
                     .u8(kProductString)
                     .done();
    append(body, interfaceDescriptor(kControlInterface, 0, UVC_SC_VIDEOCONTROL));
    append(body, videoControlDescriptors());
    append(body, interfaceDescriptor(kStreamingInterface, 1, UVC_SC_VIDEOSTREAMING));
    append(body, videoStreamingDescriptors(camera));
    append(body, streamEndpointDescriptor(maxPacket));
    Bytes out = Descriptor(USB_DT_CONFIG)
                    .u16(0) // wTotalLength, set below
                    .u8(2)
                    .u8(1)
                    .u8(0)
                    .u8(USB_CONFIG_ATT_ONE)
                    .u8(250) // 500 mA
                    .done();
    append(out, body);
    // The configuration's wTotalLength at offset 2 covers the configuration descriptor and the
    // whole body after it.
    setLe16(out, 2, out.size());
    return out;
}

Bytes deviceDescriptor(const Identity& identity)
{
    return Descriptor(USB_DT_DEVICE)
        .u16(0x0200)
        .u8(USB_CLASS_MISC) // with the two below: the function is named by its interface association
        .u8(0x02)
        .u8(0x01)
        .u8(64)
        .u16(identity.vendorId)
        .u16(identity.productId)
        .u16(0x0100)
        .u8(kManufacturerString)
        .u8(kProductString)
        .u8(kSerialString)
        .u8(1)
        .done();
}

} // namespace

// Seven bytes: length, type, address, bulk attributes, the 2-byte packet size and a zero interval.
Bytes streamEndpointDescriptor(std::uint16_t maxPacket)
{
    return Descriptor(USB_DT_ENDPOINT)
        .u8(kStreamEndpointAddress)
        .u8(USB_ENDPOINT_XFER_BULK)
        .u16(maxPacket)
        .u8(0)
        .done();
}

// The two configurations differ only in the endpoint's 2-byte wMaxPacketSize, so measuring one
// measures both. The four zero bytes are the leading tag.
Bytes gadgetfsSetup(const Camera& camera, const Identity& identity)
{
    Bytes out(4, 0);
    if (configuration(camera, kHighSpeedBulkPacket).size() > kMaxConfigurationBytes)
        return {};
    append(out, configuration(camera, kFullSpeedBulkPacket));
    append(out, configuration(camera, kHighSpeedBulkPacket));
    append(out, deviceDescriptor(identity));
    return out;
}

std::optional<Bytes> stringDescriptor(const Identity& identity, std::uint8_t index)
{
    const std::string* text = index == kManufacturerString ? &identity.manufacturer
        : index == kProductString                          ? &identity.product
        : index == kSerialString                           ? &identity.serial
                                                           : nullptr;
    Descriptor d(USB_DT_STRING);
    // Index 0 lists US English as the single language, whatever the identity holds.
    if (index == 0)
        return d.u16(0x0409).done(); // US English
    if (!text)
        return std::nullopt;
    // The names are ASCII; UTF-16LE widens each byte.
    for (char c : *text)
        d.u16(static_cast<std::uint8_t>(c));
    // bLength is 2 plus 2 for each character, so a four-character serial gives 10 bytes.
    return d.done();
}

} // namespace uvccam
