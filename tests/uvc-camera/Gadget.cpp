// SPDX-License-Identifier: GPL-3.0-or-later
#include "Gadget.h"

#include "Report.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/usb/gadgetfs.h>
#include <unistd.h>

namespace uvccam {

namespace {

// dummy_udc's endpoint file for the streaming endpoint's address.
constexpr const char* kStreamEndpointFile = "ep1in-bulk";

} // namespace

// Only a reference to the camera is kept, so the camera must outlive the gadget.
Gadget::Gadget(Camera& camera, Identity identity, std::string gadgetfs, std::string controller)
    : camera_(camera)
    , identity_(std::move(identity))
    , gadgetfs_(std::move(gadgetfs))
    , controller_(std::move(controller))
{
}

// attach must succeed before serve, which reads events from the ep0 file opened here.
bool Gadget::attach()
{
    ep0_ = posix::UniqueFd(::open((gadgetfs_ + "/" + controller_).c_str(), O_RDWR));
    if (!ep0_.isValid())
        return false;
    const Bytes setup = gadgetfsSetup(camera_, identity_);
    if (setup.empty()) {
        // An oversized configuration reports EMSGSIZE through errno, so the caller can print it
        // the same way as an open or write failure.
        errno = EMSGSIZE;
        return false;
    }
    // A short write counts as failure.
    return ::write(ep0_.get(), setup.data(), setup.size()) == static_cast<ssize_t>(setup.size());
}

// The ep0 file is opened without O_NONBLOCK, so a read blocks. stop is checked only between reads,
// and an idle loop ends only once an event or a signal arrives.
bool Gadget::serve(const std::atomic<bool>& stop)
{
    usb_gadgetfs_event events[5];
    while (!stop) {
        const ssize_t got = ::read(ep0_.get(), events, sizeof events);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // EIDRM: a request came before the previous one was done with;
        // EL2HLT: gadgetfs stalled a request we had not seen. Both lose the
        // host a request; the camera goes on.
        if (got < 0 && (errno == EIDRM || errno == EL2HLT)) {
            report(std::string("request lost: ") + std::strerror(errno));
            continue;
        }
        if (got < 0) {
            report(std::string("ep0 failed: ") + std::strerror(errno));
            return false;
        }
        // Only whole events are handled: the byte count divided by the event size.
        for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof events[0]; ++i) {
            switch (events[i].type) {
            case GADGETFS_CONNECT:
                // The connection speed picks the bulk packet size that the streamer later uses and
                // that the configuration report names.
                maxPacket_
                    = events[i].u.speed == USB_SPEED_HIGH ? kHighSpeedBulkPacket : kFullSpeedBulkPacket;
                break;
            case GADGETFS_DISCONNECT:
                // A disconnect stops streaming and closes the endpoint, so a later
                // SET_CONFIGURATION reopens it.
                closeStream();
                report("disconnected");
                break;
            case GADGETFS_SETUP: onSetup(events[i].u.setup); break;
            default: break;
            }
        }
    }
    closeStream();
    return true;
}

void Gadget::onSetup(const usb_ctrlrequest& setup)
{
    // Vendor and reserved request types are stalled.
    switch (setup.bRequestType & USB_TYPE_MASK) {
    case USB_TYPE_STANDARD: onStandardRequest(setup); break;
    case USB_TYPE_CLASS: onClassRequest(setup); break;
    default: stall(setup); break;
    }
}

void Gadget::onStandardRequest(const usb_ctrlrequest& setup)
{
    const std::uint16_t value = setup.wValue;
    switch (setup.bRequest) {
    case USB_REQ_GET_DESCRIPTOR:
        // Only string descriptors are answered here; any other descriptor type stalls.
        if (value >> 8 == USB_DT_STRING) {
            if (auto descriptor = stringDescriptor(identity_, static_cast<std::uint8_t>(value & 0xff)))
                return reply(*descriptor, setup.wLength);
        }
        return stall(setup);
    case USB_REQ_SET_CONFIGURATION:
        // Closing first makes a repeated configuration start from a fresh endpoint. A value of 0
        // unconfigures and leaves the stream closed.
        closeStream();
        // gadgetfs forbids stalling this one; a stream that cannot open shows
        // as a camera that sends nothing.
        if (value != 0 && openStream())
            report(maxPacket_ == kHighSpeedBulkPacket ? "configured high-speed" : "configured full-speed");
        return acknowledge();
    case USB_REQ_SET_INTERFACE:
        // Streaming on bulk has one alternate setting; the host ends a stream
        // by clearing the endpoint's halt, which the controller answers.
        return acknowledge();
    case USB_REQ_GET_INTERFACE: {
        const std::uint8_t alternate = 0;
        // Answers with the single alternate setting, 0.
        return reply({&alternate, 1}, setup.wLength);
    }
    default: return stall(setup);
    }
}

void Gadget::onClassRequest(const usb_ctrlrequest& setup)
{
    // Class requests addressed to a device or endpoint are stalled.
    if ((setup.bRequestType & USB_RECIP_MASK) != USB_RECIP_INTERFACE)
        return stall(setup);
    // An unanswered IN request stalls, and Camera has already recorded the reason in its error
    // code.
    if (setup.bRequestType & USB_DIR_IN) {
        if (auto answer = camera_.answer(setup.bRequest, setup.wValue, setup.wIndex, setup.wLength))
            return reply(*answer, setup.wLength);
        return stall(setup);
    }
    // An OUT request's data stage is read from ep0 after the setup event. It can be shorter than
    // wLength, so the buffer is trimmed to what arrived.
    Bytes data(setup.wLength);
    const ssize_t got = ::read(ep0_.get(), data.data(), data.size());
    if (got < 0)
        return report(std::string("request data lost: ") + std::strerror(errno));
    data.resize(static_cast<std::size_t>(got));
    const auto change = camera_.set(setup.wValue, setup.wIndex, data);
    // A request naming nothing the camera has is neither reported nor stalled here.
    if (!change)
        return;
    report(*change);
    // A commit starts the streamer with the committed size and period only while the stream
    // endpoint is open. Otherwise the settings are only stored.
    if (change->starts_with("commit") && stream_.isValid()) {
        const StreamSettings& committed = camera_.committed();
        streamer_.start(stream_.get(), maxPacket_, camera_.frameSize(committed), committed.frameInterval);
    }
}

// Never sends more than the host's wLength.
void Gadget::reply(std::span<const std::uint8_t> bytes, std::uint16_t length)
{
    const std::size_t size = std::min<std::size_t>(bytes.size(), length);
    if (::write(ep0_.get(), bytes.data(), size) < 0)
        report(std::string("answer failed: ") + std::strerror(errno));
}

// gadgetfs stalls on an i/o call in the wrong direction.
void Gadget::stall(const usb_ctrlrequest& setup)
{
    std::uint8_t none = 0;
    // An IN request is stalled by a read and an OUT request by a write, each of zero length.
    if (setup.bRequestType & USB_DIR_IN)
        (void)!::read(ep0_.get(), &none, 0);
    else
        (void)!::write(ep0_.get(), &none, 0);
}

// These no-data requests have the OUT direction, so a read is the matching direction and completes
// the request instead of stalling it.
void Gadget::acknowledge()
{
    std::uint8_t none = 0;
    (void)!::read(ep0_.get(), &none, 0);
}

bool Gadget::openStream()
{
    stream_ = posix::UniqueFd(::open((gadgetfs_ + "/" + kStreamEndpointFile).c_str(), O_RDWR));
    if (!stream_.isValid())
        return false;
    // The tag 1 is followed by the full-speed and the high-speed endpoint descriptors, 4 + 7 + 7 =
    // 18 bytes, and all of them must be written.
    Bytes config{1, 0, 0, 0};
    for (std::uint16_t packet : {kFullSpeedBulkPacket, kHighSpeedBulkPacket}) {
        const Bytes descriptor = streamEndpointDescriptor(packet);
        config.insert(config.end(), descriptor.begin(), descriptor.end());
    }
    if (::write(stream_.get(), config.data(), config.size()) != static_cast<ssize_t>(config.size())) {
        // Closing the descriptor makes isValid false, so later commits do not start the streamer
        // on it.
        stream_.reset();
        return false;
    }
    return true;
}

void Gadget::closeStream()
{
    // The streamer is stopped before the descriptor it was given in start is closed.
    streamer_.stop();
    stream_.reset();
}

} // namespace uvccam
