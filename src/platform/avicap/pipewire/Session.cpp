// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/pipewire/Session.h"

#include "platform/avicap/pipewire/Log.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>

Q_LOGGING_CATEGORY(lcPipeWire, "lorvix.pipewire", QtCriticalMsg)

namespace pipewire {
namespace {

// Wait between failed attempts to reach the daemon.
constexpr std::chrono::milliseconds kRetryPeriod{500};

// pw_init runs once per process however many Sessions are built.
void initialiseOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// An empty variable counts as unset.
const char* environment(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

// A missing dictionary or key reads as an empty string, so callers can compare it and store it in
// a std::string without null checks.
const char* lookup(const spa_dict* props, const char* key)
{
    const char* value = props ? spa_dict_lookup(props, key) : nullptr;
    return value ? value : "";
}

// Only nodes whose media class is Video/Source and whose role is Camera are bound; every other
// global is ignored.
bool isCamera(const char* type, const spa_dict* props)
{
    return std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0
        && std::strcmp(lookup(props, PW_KEY_MEDIA_CLASS), "Video/Source") == 0
        && std::strcmp(lookup(props, PW_KEY_MEDIA_ROLE), "Camera") == 0;
}

// "[ 20736 20737 ]", the device numbers of the nodes a camera uses.
std::vector<std::uint64_t> deviceNumbersOf(const std::string& list)
{
    // Any character that does not start a number is skipped one at a time: "[ 20736 20737 ]"
    // passes over '[' and the spaces and gives {20736, 20737}; a number too large for 64 bits is
    // stepped over whole.
    std::vector<std::uint64_t> numbers;
    const char* end = list.data() + list.size();
    for (const char* at = list.data(); at < end;) {
        std::uint64_t number = 0;
        const auto [next, error] = std::from_chars(at, end, number);
        if (error == std::errc())
            numbers.push_back(number);
        at = next == at ? at + 1 : next;
    }
    return numbers;
}

// The description falls back to the node name; `active` is left to onNodeInfo, which keeps it
// across property updates.
CameraNode cameraOf(const spa_dict* props)
{
    CameraNode node;
    node.name = lookup(props, PW_KEY_NODE_NAME);
    node.description = lookup(props, PW_KEY_NODE_DESCRIPTION);
    if (node.description.empty())
        node.description = node.name;
    node.v4l2Path = lookup(props, "api.v4l2.path");
    node.libcameraId = lookup(props, "api.libcamera.path");
    node.deviceNumbers = deviceNumbersOf(lookup(props, "device.devids"));
    return node;
}

// Turns a deadline into an absolute time on the loop's clock; a deadline already past clamps to
// zero, so the wait times out at once.
timespec timespecOf(Clock::time_point deadline, pw_thread_loop* loop)
{
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    timespec when{};
    pw_thread_loop_get_time(loop, &when, std::max<std::int64_t>(0, left.count()));
    return when;
}

} // namespace

bool daemonSocketPresent()
{
    // An absolute PIPEWIRE_REMOTE is checked as any existing path; a relative name is looked for
    // as a socket under PIPEWIRE_RUNTIME_DIR, else XDG_RUNTIME_DIR, and with neither set there is
    // no daemon to find.
    const char* remote = environment("PIPEWIRE_REMOTE");
    const std::string name = remote ? remote : "pipewire-0";
    if (name.front() == '/')
        return std::filesystem::exists(name);
    const char* runtime = environment("PIPEWIRE_RUNTIME_DIR");
    if (!runtime)
        runtime = environment("XDG_RUNTIME_DIR");
    if (!runtime)
        return false;
    std::error_code error;
    return std::filesystem::is_socket(std::filesystem::path(runtime) / name, error);
}

// Event tables shared by every Session; the data pointer given with each listener carries the
// Session, and the version field is set so the library knows which callbacks exist.
const pw_core_events Session::kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.done = [](void* data, std::uint32_t id, int seq) { static_cast<Session*>(data)->onDone(id, seq); };
    events.error = [](void* data, std::uint32_t id, int, int res, const char*) {
        static_cast<Session*>(data)->onError(id, res);
    };
    return events;
}();

const pw_registry_events Session::kRegistryEvents = [] {
    pw_registry_events events{};
    events.version = PW_VERSION_REGISTRY_EVENTS;
    events.global = [](void* data, std::uint32_t id, std::uint32_t, const char* type, std::uint32_t,
                        const spa_dict* props) { static_cast<Session*>(data)->onGlobal(id, type, props); };
    events.global_remove
        = [](void* data, std::uint32_t id) { static_cast<Session*>(data)->onGlobalRemoved(id); };
    return events;
}();

// Node events carry the BoundNode, not the Session, so the callback knows which id its info is
// for.
const pw_node_events Session::kNodeEvents = [] {
    pw_node_events events{};
    events.version = PW_VERSION_NODE_EVENTS;
    events.info = [](void* data, const pw_node_info* info) {
        auto* node = static_cast<BoundNode*>(data);
        node->session->onNodeInfo(node->id, *info);
    };
    return events;
}();

// The listener is removed before the proxy is destroyed so no info callback reaches a freed
// BoundNode; a node whose bind failed has no proxy or listener and is only deleted.
void Session::BoundNodeDeleter::operator()(BoundNode* node) const
{
    if (node->proxy) {
        spa_hook_remove(&node->listener);
        pw_proxy_destroy(node->proxy);
    }
    delete node;
}

// Holds the thread loop's lock for the scope; Session state and PipeWire calls from other threads
// need it, and roundTrip's waits release it while they sleep.
Session::Lock::Lock(Session& session)
    : loop_(session.loop_)
{
    pw_thread_loop_lock(loop_);
}

Session::Lock::~Lock()
{
    pw_thread_loop_unlock(loop_);
}

Session::Session(Events events)
    : events_(std::move(events))
{
    initialiseOnce();
    // When the loop cannot be made the context stays unmade, and start then fails.
    loop_ = pw_thread_loop_new("lorvix-pipewire", nullptr);
    if (loop_)
        context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
}

Session::~Session()
{
    if (!loop_)
        return;
    // Disconnecting and stopping the thread come before the timer, context and loop are destroyed,
    // so no callback runs on freed objects.
    stop();
    if (retry_)
        pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), retry_);
    if (context_)
        pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
}

bool Session::start()
{
    if (!context_)
        return false;
    // The retry timer exists before the thread starts, so a failed first connect can be retried.
    retry_ = pw_loop_add_timer(
        pw_thread_loop_get_loop(loop_),
        [](void* data, std::uint64_t) { static_cast<Session*>(data)->onRetry(); }, this);
    if (!retry_ || pw_thread_loop_start(loop_) != 0)
        return false;
    const Lock lock(*this);
    // A daemon that cannot be reached yet still counts as a start: the timer keeps trying every
    // 500 ms, and only a failure to make the loop, context, timer or thread returns false.
    if (!connect())
        retryLater(kRetryPeriod);
    return true;
}

// Dropped while the loop still runs: once it stops, the realtime thread would
// call the stream's process in its own place instead of queueing it.
void Session::stop()
{
    if (!loop_)
        return;
    {
        const Lock lock(*this);
        // Set before disconnecting so connect and onRetry make no new connection while the loop
        // winds down.
        stopping_ = true;
        disconnect();
    }
    pw_thread_loop_stop(loop_);
}

bool Session::roundTrip(Clock::time_point deadline)
{
    // A daemon that left a question unanswered is not waited for again.
    if (!core_ || broken_ || lastAnswered_ != lastAsked_)
        return false;
    // The daemon answers a sync after every message sent before it; two round trips in a row let
    // the node info asked for by binds made during the first arrive before the second returns.
    const int asked = pw_core_sync(core_, PW_ID_CORE, 0);
    if (asked < 0)
        return false;
    lastAsked_ = asked;
    // Rechecked after every wake, since onError and disconnect signal the loop as well as onDone;
    // a timeout leaves lastAnswered_ behind, failing later calls until a reconnect resets both
    // counters.
    while (core_ && !broken_ && lastAnswered_ != asked) {
        timespec until = timespecOf(deadline, loop_);
        if (pw_thread_loop_timed_wait_full(loop_, &until) != 0)
            return false;
    }
    return core_ && !broken_;
}

bool Session::connect()
{
    if (stopping_)
        return false;
    core_ = pw_context_connect(context_, nullptr, 0);
    if (!core_) {
        qCWarning(lcPipeWire, "pw_context_connect: %s", std::strerror(errno));
        return false;
    }
    // A fresh core starts unbroken with both sequence counters at zero.
    broken_ = false;
    lastAsked_ = lastAnswered_ = 0;
    pw_core_add_listener(core_, &coreListener_, &kCoreEvents, this);
    registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
    // Without a registry the core is dropped again, and the caller's retry starts over.
    if (!registry_) {
        disconnect();
        return false;
    }
    pw_registry_add_listener(registry_, &registryListener_, &kRegistryEvents, this);
    return true;
}

void Session::disconnect()
{
    if (!core_)
        return;
    // The disconnected event fires first, while cameras_ still holds the nodes; nodeRemoved is not
    // sent for them.
    if (events_.disconnected)
        events_.disconnected();
    cameras_.clear();
    // Node proxies are destroyed before the registry and core they were made on.
    bound_.clear();
    if (registry_) {
        spa_hook_remove(&registryListener_);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
        registry_ = nullptr;
    }
    spa_hook_remove(&coreListener_);
    pw_core_disconnect(std::exchange(core_, nullptr));
    broken_ = false;
    // Wakes any roundTrip waiting, which then sees no core and returns false.
    pw_thread_loop_signal(loop_, false);
}

// A one-shot relative timer: the zero interval stops it repeating; 500 ms becomes {0 s, 500000000
// ns}.
void Session::retryLater(std::chrono::milliseconds delay)
{
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(delay).count();
    timespec value{
        static_cast<time_t>(nanoseconds / 1'000'000'000), static_cast<long>(nanoseconds % 1'000'000'000)};
    timespec once{};
    pw_loop_update_timer(pw_thread_loop_get_loop(loop_), retry_, &value, &once, false);
}

// The core that broke is dropped here, outside its own callbacks.
void Session::onRetry()
{
    if (broken_)
        disconnect();
    // After a failed connect the timer is rearmed unless the session is stopping.
    if (!core_ && !connect() && !stopping_)
        retryLater(kRetryPeriod);
}

void Session::onDone(std::uint32_t id, int seq)
{
    if (id != PW_ID_CORE)
        return;
    // Any sequence is stored; roundTrip compares it with the one it asked for.
    lastAnswered_ = seq;
    pw_thread_loop_signal(loop_, false);
}

void Session::onError(std::uint32_t id, int res)
{
    // Only a broken pipe on the core counts, and only once until the next reconnect; other errors
    // are ignored.
    if (id != PW_ID_CORE || res != -EPIPE || broken_)
        return;
    qCWarning(lcPipeWire, "the daemon's connection broke: %s", std::strerror(-res));
    broken_ = true;
    pw_thread_loop_signal(loop_, false);
    // Waiters are woken at once, and the reconnect runs 1 ms later from the timer.
    retryLater(std::chrono::milliseconds(1));
}

void Session::onGlobal(std::uint32_t id, const char* type, const spa_dict* props)
{
    if (!isCamera(type, props))
        return;
    // bound_ owns the binding; when the bind fails the BoundNode is deleted here and the id is
    // never recorded.
    BoundNodePtr node(new BoundNode{this, id});
    node->proxy
        = static_cast<pw_proxy*>(pw_registry_bind(registry_, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (!node->proxy)
        return;
    pw_node_add_listener(reinterpret_cast<pw_node*>(node->proxy), &node->listener, &kNodeEvents, node.get());
    bound_[id] = std::move(node);
}

// The first info tells everything; later ones what changed.
void Session::onNodeInfo(std::uint32_t id, const pw_node_info& info)
{
    const bool known = cameras_.contains(id);
    // A node is recorded only once an info with properties arrives; a state-only info for an
    // unrecorded id is ignored.
    if (!known && !(info.change_mask & PW_NODE_CHANGE_MASK_PROPS))
        return;
    CameraNode& node = cameras_[id];
    if (info.change_mask & PW_NODE_CHANGE_MASK_PROPS) {
        const bool active = node.active;
        node = cameraOf(info.props);
        node.active = active;
    }
    if (info.change_mask & PW_NODE_CHANGE_MASK_STATE)
        node.active = info.state == PW_NODE_STATE_IDLE || info.state == PW_NODE_STATE_RUNNING;
    // nodeAdded fires once per id, after both properties and state of that first info are applied.
    if (!known && events_.nodeAdded)
        events_.nodeAdded(id, node);
}

void Session::onGlobalRemoved(std::uint32_t id)
{
    // The binding goes for any removed id; nodeRemoved is sent only for ids recorded as cameras.
    bound_.erase(id);
    if (cameras_.erase(id) == 0)
        return;
    if (events_.nodeRemoved)
        events_.nodeRemoved(id);
}

} // namespace pipewire
