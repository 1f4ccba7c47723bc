// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <sys/types.h>

namespace lorvix::testing {

// The runtime folder that this process's PipeWire look-ups go to, exported
// before main and never changed: empty when it could not be made.
const std::string& pipeWireRuntimeFolder();

// A PipeWire daemon of the test's own, with no session manager, in the
// process's runtime folder; the look-ups go to it while it lives. Camera-like
// sources are GStreamer pipelines of known frames, linked to a stream by the
// test as a session manager would.
class PipeWireDaemon {
public:
    PipeWireDaemon();
    PipeWireDaemon(const PipeWireDaemon&) = delete;
    PipeWireDaemon& operator=(const PipeWireDaemon&) = delete;
    ~PipeWireDaemon();

    // False when the daemon could not be started.
    bool running() const { return daemon_ > 0; }
    const std::string& runtimeFolder() const { return folder_; }

    // Stops the daemon and starts it again in the same folder.
    bool restart();

    // A node of media class Video/Source and role Camera showing 640 x 480
    // SMPTE colour bars in YUY2 at 30 frames a second; `extra` adds stream
    // properties ("api.v4l2.path=/dev/video7"). True once the node is there.
    bool startSource(const std::string& name, const std::string& description, const std::string& extra = {});
    // Such a node that agrees on its format and then sends no frame.
    bool startSilentSource(const std::string& name);
    void stopSource(const std::string& name);

    // Links the source's port to the capture stream's once that is there.
    bool linkToStream(const std::string& source);

private:
    bool startPipeline(const std::string& name, const std::string& description, const std::string& extra,
        const std::string& filter);
    bool startDaemon();
    void stopDaemon();
    pid_t spawn(const std::string& command) const;
    std::string run(const std::string& command) const;
    bool waitFor(const std::function<bool()>& condition) const;

    std::string folder_;
    pid_t daemon_ = -1;
    std::map<std::string, pid_t> sources_;
};

// The colour bars of the sources: seven bars, left to right, as BGR.
struct Bar {
    int centreX;
    unsigned char bgr[3];
};
std::span<const Bar> colourBars();

} // namespace lorvix::testing
