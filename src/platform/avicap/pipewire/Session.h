// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/pipewire/pipewire.h"

#include <pipewire/pipewire.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace pipewire {

using Clock = std::chrono::steady_clock;

// How long a daemon may take to answer before it counts as absent.
constexpr std::chrono::milliseconds kAnswerTimeout{1000};

// Whether a daemon's socket is there to connect to, found as libpipewire
// finds it (PIPEWIRE_REMOTE, PIPEWIRE_RUNTIME_DIR, XDG_RUNTIME_DIR).
bool daemonSocketPresent();

// A connection to the daemon on a loop thread of its own, with the camera
// nodes the daemon announces. Every callback runs on that thread with the
// loop's lock held; other threads take the lock through Lock. When the daemon
// goes away, the session says so and connects again every half second.
class Session {
public:
    struct Events {
        std::function<void(std::uint32_t id, const CameraNode& node)> nodeAdded;
        std::function<void(std::uint32_t id)> nodeRemoved;
        // The connection is about to be dropped: its nodes and proxies are gone.
        std::function<void()> disconnected;
    };

    class Lock {
    public:
        explicit Lock(Session& session);
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        ~Lock();

    private:
        pw_thread_loop* loop_;
    };

    explicit Session(Events events = {});
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // Stops the thread before anything it uses goes.
    ~Session();

    // Starts the thread and the first connection; false when neither can be made.
    bool start();
    // Drops the connection and stops the thread; safe to run twice.
    void stop();

    // Lock held. Waits until the daemon answered everything asked before;
    // false when it is not connected or does not answer by the deadline.
    // Every camera node it had is known after two trips: one brings the
    // nodes, the next their properties.
    bool roundTrip(Clock::time_point deadline);
    // Null when the session could not be made; its sources are added before start().
    pw_loop* loop() const { return loop_ ? pw_thread_loop_get_loop(loop_) : nullptr; }
    // Lock held; null while not connected.
    pw_core* core() const { return core_; }
    pw_registry* registry() const { return registry_; }
    const std::map<std::uint32_t, CameraNode>& cameras() const { return cameras_; }

private:
    // A camera node bound to learn its properties: the registry tells only some.
    struct BoundNode {
        Session* session = nullptr;
        std::uint32_t id = 0;
        pw_proxy* proxy = nullptr;
        spa_hook listener{};
    };
    struct BoundNodeDeleter {
        void operator()(BoundNode* node) const;
    };
    using BoundNodePtr = std::unique_ptr<BoundNode, BoundNodeDeleter>;

    static const pw_core_events kCoreEvents;
    static const pw_registry_events kRegistryEvents;
    static const pw_node_events kNodeEvents;

    bool connect();
    void disconnect();
    void retryLater(std::chrono::milliseconds delay);
    void onRetry();
    void onDone(std::uint32_t id, int seq);
    void onError(std::uint32_t id, int res);
    void onGlobal(std::uint32_t id, const char* type, const spa_dict* props);
    void onGlobalRemoved(std::uint32_t id);
    void onNodeInfo(std::uint32_t id, const pw_node_info& info);

    Events events_;
    pw_thread_loop* loop_ = nullptr;
    pw_context* context_ = nullptr;
    spa_source* retry_ = nullptr;
    pw_core* core_ = nullptr;
    pw_registry* registry_ = nullptr;
    spa_hook coreListener_{};
    spa_hook registryListener_{};
    bool broken_ = false;
    bool stopping_ = false;
    int lastAsked_ = 0;
    int lastAnswered_ = 0;
    std::map<std::uint32_t, BoundNodePtr> bound_;
    std::map<std::uint32_t, CameraNode> cameras_; // those whose properties came
};

} // namespace pipewire
