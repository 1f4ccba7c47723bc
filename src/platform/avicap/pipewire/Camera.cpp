// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/pipewire/Camera.h"

#include "platform/avicap/pipewire/Buffers.h"
#include "platform/avicap/pipewire/Controls.h"
#include "platform/avicap/pipewire/Formats.h"
#include "platform/avicap/pipewire/Log.h"
#include "platform/avicap/v4l2/Stream.h"

#include <spa/buffer/buffer.h>
#include <spa/param/buffers.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace pipewire {
namespace {

// Size of the stack buffer each pod builder below writes into; every pod built in it is handed to
// PipeWire before the buffer goes out of scope.
constexpr std::size_t kPodSpace = 4096;
// Reported by format() when nothing is negotiated or wanted, and its 1/30 interval times the stall
// before negotiation: about 33.3 ms a frame.
constexpr avicap::StreamFormat kUnnegotiated{0, 640, 480, {1, 30}};

// As the V4L2 camera counts them.
constexpr int kStallPeriods = 10;
// The first frame after connecting gets three stall limits: with a 1 s limit, 3 s.
constexpr int kFirstFramePatience = 3;

// Splits a duration into whole seconds and the nanosecond remainder: 1,500,000,000 ns gives {1,
// 500000000}.
timespec timespecOf(std::chrono::nanoseconds duration)
{
    return {static_cast<time_t>(duration.count() / 1'000'000'000),
        static_cast<long>(duration.count() % 1'000'000'000)};
}

// Asks for 4 buffers, anywhere from 2 to 8, in plain memory or a memfd; sent once a format is
// negotiated.
const spa_pod* buffersParam(spa_pod_builder& builder)
{
    return static_cast<const spa_pod*>(
        spa_pod_builder_add_object(&builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
            SPA_PARAM_BUFFERS_buffers, SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
}

} // namespace

// Built once for every camera; each callback gets back the camera that pw_stream_add_listener
// registered as its data.
const pw_stream_events PipeWireCamera::kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char* error) {
        if (state == PW_STREAM_STATE_ERROR)
            qCWarning(lcPipeWire, "stream: %s", error ? error : "error");
        // Every state is passed on, not only errors; onStateChanged decides what matters.
        static_cast<PipeWireCamera*>(data)->onStateChanged(state);
    };
    events.param_changed = [](void* data, std::uint32_t id, const spa_pod* param) {
        static_cast<PipeWireCamera*>(data)->onParamChanged(id, param);
    };
    events.process = [](void* data) { static_cast<PipeWireCamera*>(data)->onProcess(); };
    return events;
}();

// Only param replies are handled: the answers to the enumerations that watchNode requests.
const pw_node_events PipeWireCamera::kNodeEvents = [] {
    pw_node_events events{};
    events.version = PW_VERSION_NODE_EVENTS;
    events.param = [](void* data, int, std::uint32_t id, std::uint32_t, std::uint32_t, const spa_pod* param) {
        static_cast<PipeWireCamera*>(data)->onNodeParam(id, param);
    };
    return events;
}();

std::unique_ptr<PipeWireCamera> PipeWireCamera::connect(
    const CameraNode& node, std::chrono::milliseconds shortestStall)
{
    auto camera = std::make_unique<PipeWireCamera>(node, shortestStall);
    // Without a timer the session has no loop, so no stall could ever be detected.
    if (!camera->stall_)
        return nullptr;
    if (!camera->session_.start())
        return nullptr;
    // One deadline covers all three trips, so the whole connect waits at most kAnswerTimeout.
    const Clock::time_point deadline = Clock::now() + kAnswerTimeout;
    // The lock keeps loop callbacks out while nodeId_ and stream_ are read.
    const Session::Lock lock(camera->session_);
    // Two trips bring the nodes, ours among them; the third what it offers.
    const bool ready = camera->session_.roundTrip(deadline) && camera->session_.roundTrip(deadline)
        && camera->nodeId_ != SPA_ID_INVALID && camera->session_.roundTrip(deadline) && camera->stream_;
    // stream_ stays set only when pw_stream_connect succeeded; on failure the camera is destroyed
    // here, which stops its session.
    return ready ? std::move(camera) : nullptr;
}

// The session's third callback loses the node just as a removal of it does.
PipeWireCamera::PipeWireCamera(CameraNode node, std::chrono::milliseconds shortestStall)
    : node_(std::move(node))
    , shortestStall_(shortestStall)
    , session_({
          [this](std::uint32_t id, const CameraNode& added) { onNodeAdded(id, added); },
          [this](std::uint32_t id) { onNodeRemoved(id); },
          [this] { loseNode(); },
      })
{
    // The timer fires on the loop thread; it starts disarmed and awaitFrame arms it.
    if (pw_loop* loop = session_.loop())
        stall_ = pw_loop_add_timer(
            loop, [](void* data, std::uint64_t) { static_cast<PipeWireCamera*>(data)->onStall(); }, this);
}

PipeWireCamera::~PipeWireCamera()
{
    // The session stops before its loop's timer is destroyed, and the timer is destroyed only if
    // it was made.
    session_.stop();
    if (stall_)
        pw_loop_destroy_source(session_.loop(), stall_);
}

void PipeWireCamera::onNodeAdded(std::uint32_t id, const CameraNode& node)
{
    // Only the first node with our name is taken; once loseNode resets nodeId_, a node of that
    // name that comes back is taken again.
    if (nodeId_ != SPA_ID_INVALID || node.name != node_.name)
        return;
    watchNode(id);
    connectStream();
}

void PipeWireCamera::onNodeRemoved(std::uint32_t id)
{
    if (id == nodeId_)
        loseNode();
}

void PipeWireCamera::loseNode()
{
    // Frames are marked lost only when a node was actually lost, not when the session drops with
    // none bound.
    const bool hadNode = nodeId_ != SPA_ID_INVALID;
    // The stream goes before the node proxy it is linked to.
    dropStream();
    if (nodeProxy_) {
        spa_hook_remove(&nodeListener_);
        pw_proxy_destroy(std::exchange(nodeProxy_, nullptr));
    }
    nodeId_ = SPA_ID_INVALID;
    if (hadNode)
        frames_.setLost(true);
}

// Its formats for the format dialog, its controls for the source dialog.
void PipeWireCamera::watchNode(std::uint32_t id)
{
    // Set even if binding fails, so connectStream still targets the node by name; earlier formats
    // and controls are cleared because replies append.
    nodeId_ = id;
    offered_.clear();
    controls_.clear();
    nodeProxy_ = static_cast<pw_proxy*>(
        pw_registry_bind(session_.registry(), id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (!nodeProxy_)
        return;
    auto* node = reinterpret_cast<pw_node*>(nodeProxy_);
    pw_node_add_listener(node, &nodeListener_, &kNodeEvents, this);
    // The replies arrive through onNodeParam, PropInfo requested before Props so values find
    // controls to land in.
    for (const std::uint32_t param : {SPA_PARAM_EnumFormat, SPA_PARAM_PropInfo, SPA_PARAM_Props})
        pw_node_enum_params(node, 0, param, 0, UINT32_MAX, nullptr);
}

// Linked to the node by the session manager, which the target asks for.
void PipeWireCamera::connectStream()
{
    // At most one stream at a time, and only with a core and a node.
    if (stream_ || !session_.core() || nodeId_ == SPA_ID_INVALID)
        return;
    pw_properties* props
        = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
            "Camera", PW_KEY_NODE_NAME, "Lorvix", PW_KEY_TARGET_OBJECT, node_.name.c_str(), nullptr);
    stream_ = pw_stream_new(session_.core(), "Lorvix", props);
    if (!stream_) {
        qCWarning(lcPipeWire, "pw_stream_new for %s: %s", node_.name.c_str(), std::strerror(errno));
        return;
    }
    pw_stream_add_listener(stream_, &streamListener_, &kStreamEvents, this);
    std::array<std::uint8_t, kPodSpace> space{};
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(space.data(), static_cast<std::uint32_t>(space.size()));
    // Built from wanted_, which after a reconnection holds the format last negotiated.
    std::vector<const spa_pod*> formats = wantedFormats(builder, wanted_);
    const auto flags = static_cast<pw_stream_flags>(
        PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_DONT_RECONNECT);
    if (const int result = pw_stream_connect(stream_, PW_DIRECTION_INPUT, PW_ID_ANY, flags, formats.data(),
            static_cast<std::uint32_t>(formats.size()));
        result < 0) {
        qCWarning(lcPipeWire, "pw_stream_connect to %s: %s", node_.name.c_str(), std::strerror(-result));
        // Leaves stream_ null, which makes connect() fail and setFormat return false.
        dropStream();
        return;
    }
    // A new stream starts with first-frame patience.
    delivered_ = false;
    awaitFrame();
}

void PipeWireCamera::dropStream()
{
    negotiated_.reset();
    decoder_.reset();
    timespec never{};
    // Zero value and interval disarm the timer; this runs even with no stream, as loseNode relies
    // on.
    pw_loop_update_timer(session_.loop(), stall_, &never, &never, false);
    if (!stream_)
        return;
    spa_hook_remove(&streamListener_);
    pw_stream_destroy(std::exchange(stream_, nullptr));
}

void PipeWireCamera::onStateChanged(pw_stream_state state)
{
    // An error only marks frames lost; the stream itself stays until the node is lost or the
    // format set again.
    if (state == PW_STREAM_STATE_ERROR)
        frames_.setLost(true);
}

// The buffer sizes follow from the format; the decoder is made for it.
void PipeWireCamera::onParamChanged(std::uint32_t id, const spa_pod* param)
{
    if (id != SPA_PARAM_Format)
        return;
    decoder_.reset();
    // A format that cannot be read leaves negotiated_ empty, so publish refuses every frame and
    // the stall timer eventually fires.
    negotiated_ = negotiatedFormat(param);
    if (!negotiated_)
        return;
    // Remembered so a stream rebuilt after the node returns asks for this format first.
    wanted_ = negotiated_->stream;
    std::array<std::uint8_t, kPodSpace> space{};
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(space.data(), static_cast<std::uint32_t>(space.size()));
    const spa_pod* buffers = buffersParam(builder);
    pw_stream_update_params(stream_, &buffers, 1);
}

// Only the newest buffer is copied; every buffer goes back at once.
void PipeWireCamera::onProcess()
{
    // With three buffers queued, the first two go straight back and only the third is copied.
    pw_buffer* newest = pw_stream_dequeue_buffer(stream_);
    if (!newest)
        return;
    while (pw_buffer* newer = pw_stream_dequeue_buffer(stream_)) {
        pw_stream_queue_buffer(stream_, newest);
        newest = newer;
    }
    // bytesOf copies, so the buffer can be requeued right away; no buffer, no format or
    // undecodable bytes count as not shown.
    const bool shown = newest->buffer && publish(bytesOf(*newest->buffer), bytesPerLineOf(*newest->buffer));
    pw_stream_queue_buffer(stream_, newest);
    // Only a frame that can be shown rearms the timer, so a stream of unusable frames still
    // stalls.
    if (shown) {
        delivered_ = true;
        awaitFrame();
    }
}

bool PipeWireCamera::publish(std::vector<std::uint8_t> bytes, std::uint32_t bytesPerLine)
{
    if (!negotiated_)
        return false;
    // A chunk stride different from the one the decoder was made for (0 meaning the format's own)
    // builds a new decoder; earlier shots keep the old one they share.
    if (!decoder_ || negotiated_->bytesPerLine != bytesPerLine) {
        negotiated_->bytesPerLine = bytesPerLine;
        decoder_ = std::make_shared<v4l2::StreamDecoder>(*negotiated_);
    }
    if (!v4l2::mayDecode(*negotiated_, bytes))
        return false;
    std::shared_ptr<avicap::Shot> shot = v4l2::ownedShot(std::move(bytes), decoder_);
    // Stamped on the loop thread at publication, not when the camera took it.
    shot->captured = avicap::Clock::now();
    frames_.publish(std::move(shot));
    return true;
}

// The next frame is due within the stall time.
void PipeWireCamera::awaitFrame()
{
    // At 1/30 the period is 33,333,333 ns and ten periods 333 ms; with a shortest stall of 1 s the
    // limit is 1 s. A zero denominator gives period 0, leaving the shortest stall alone.
    const avicap::Fraction interval = negotiated_ ? negotiated_->stream.interval : kUnnegotiated.interval;
    const auto period = std::chrono::nanoseconds(
        interval.denominator != 0 ? 1'000'000'000LL * interval.numerator / interval.denominator : 0);
    const auto limit = std::max<std::chrono::nanoseconds>(shortestStall_, period * kStallPeriods);
    timespec due = timespecOf(delivered_ ? limit : limit * kFirstFramePatience);
    // A zero interval makes the timer one-shot; each shown frame pushes it back again.
    timespec once{};
    pw_loop_update_timer(session_.loop(), stall_, &due, &once, false);
}

void PipeWireCamera::onStall()
{
    qCWarning(lcPipeWire, "%s: no frame that can be shown came in time", node_.name.c_str());
    frames_.setLost(true);
}

void PipeWireCamera::onNodeParam(std::uint32_t id, const spa_pod* param)
{
    switch (id) {
    // Each reply appends, so watchNode clears these lists before asking.
    case SPA_PARAM_EnumFormat: addOffered(param, offered_); break;
    case SPA_PARAM_PropInfo:
        // Properties that are not integers, booleans or integer menus yield nothing and are
        // skipped.
        if (auto control = controlOf(param))
            controls_.push_back(std::move(*control));
        break;
    // Values for ids without a PropInfo control are ignored.
    case SPA_PARAM_Props: readValues(param, controls_); break;
    default: break;
    }
}

std::vector<avicap::PixelFormat> PipeWireCamera::pixelFormats()
{
    // The loop thread writes offered_, so a copy is returned under the lock.
    const Session::Lock lock(session_);
    return offered_;
}

avicap::StreamFormat PipeWireCamera::format()
{
    const Session::Lock lock(session_);
    // Negotiated first, then the last wanted, then 640x480 at 30.
    return negotiated_ ? negotiated_->stream : wanted_.value_or(kUnnegotiated);
}

// The stream starts again asking for this format first.
bool PipeWireCamera::setFormat(const avicap::StreamFormat& format)
{
    // An unknown fourcc is refused before the running stream is touched.
    if (!isKnownFourcc(format.fourcc))
        return false;
    const Session::Lock lock(session_);
    wanted_ = format;
    dropStream();
    connectStream();
    // True means a new stream connected, not that the camera took the format; format() tells once
    // it is negotiated.
    return stream_ != nullptr;
}

std::vector<avicap::Control> PipeWireCamera::controls()
{
    const Session::Lock lock(session_);
    return controls_;
}

bool PipeWireCamera::setControl(std::uint32_t id, std::int64_t value)
{
    const Session::Lock lock(session_);
    const auto control = std::find_if(controls_.begin(), controls_.end(),
        [id](const avicap::Control& candidate) { return candidate.id == id; });
    // Only controls the node described, and only while its proxy is bound.
    if (control == controls_.end() || !nodeProxy_)
        return false;
    std::array<std::uint8_t, kPodSpace> space{};
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(space.data(), static_cast<std::uint32_t>(space.size()));
    if (pw_node_set_param(
            reinterpret_cast<pw_node*>(nodeProxy_), SPA_PARAM_Props, 0, settingOf(builder, *control, value))
        < 0)
        return false;
    // Stored once the request is sent; a later Props reply overwrites it through readValues.
    control->value = value;
    return true;
}

} // namespace pipewire
