// SPDX-License-Identifier: GPL-3.0-or-later
#include "PipeWireDaemon.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace lorvix::testing {
namespace {

using namespace std::chrono_literals;

// waitFor gives up after 15 s, checking every 20 ms, so about 750 checks at most.
constexpr auto kPatience = 15s;
constexpr auto kPollPeriod = 20ms;

// What a daemon needs to let clients link streams: no devices, no session manager.
constexpr const char* kConfig = R"(
context.properties = { core.daemon = true core.name = pipewire-0 }
context.spa-libs = { support.* = support/libspa-support }
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-access }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
]
context.objects = [
    { factory = spa-node-factory
      args = { factory.name = support.node.driver node.name = Dummy-Driver priority.driver = 20000 } }
]
)";

// Non-positive pids are skipped because kill with 0 or -1 would signal a whole process group or
// every process; waitpid blocks until the child exits and reaps it.
void stop(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// A port's name depends on the PipeWire release (out_0, capture_1): read it
// off the node's first line of a pw-link listing, "node:port".
std::string firstPort(const std::string& listing, const std::string& node)
{
    // For node "src" and listing "src:out_0" then "src:out_1" this returns "src:out_0"; the colon
    // keeps "src2" from matching "src", and an empty string means no port yet.
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(node + ":"))
            return line;
    return {};
}

// The daemons of a process share one runtime folder, exported before main:
// the process-wide PipeWire session reads the environment on its loop thread
// whenever it connects again, and a setenv beside that read is a data race.
class RuntimeFolder {
public:
    // Runs during static initialisation of sharedFolder, before main; if mkdtemp fails the path
    // stays empty and no variable is exported.
    RuntimeFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "lorvix-pipewire-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        path_ = pattern;
        // The configuration that startDaemon passes to pipewire with -c.
        std::ofstream(path_ + "/test.conf") << kConfig;
        ::setenv("PIPEWIRE_RUNTIME_DIR", path_.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
        ::unsetenv("PIPEWIRE_REMOTE");
    }
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;
    ~RuntimeFolder()
    {
        std::error_code error;
        if (!path_.empty())
            std::filesystem::remove_all(path_, error);
    }

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A namespace-scope object, so it is built before main and its destructor removes the folder at
// exit.
const RuntimeFolder sharedFolder;

} // namespace

const std::string& pipeWireRuntimeFolder()
{
    return sharedFolder.path();
}

PipeWireDaemon::PipeWireDaemon()
    : folder_(pipeWireRuntimeFolder())
{
    // With no folder no daemon is started, and running() stays false.
    if (!folder_.empty())
        startDaemon();
}

PipeWireDaemon::~PipeWireDaemon()
{
    // Sources go first, then the daemon they are linked through.
    for (const auto& [name, pid] : sources_)
        stop(pid);
    stopDaemon();
    std::error_code error;
    std::filesystem::remove(folder_ + "/children.log", error);
}

bool PipeWireDaemon::restart()
{
    stopDaemon();
    return startDaemon();
}

bool PipeWireDaemon::startDaemon()
{
    // exec replaces the shell, so daemon_ is pipewire's own pid and SIGTERM reaches it rather than
    // sh.
    daemon_ = spawn("exec pipewire -c '" + folder_ + "/test.conf'");
    const std::string socket = folder_ + "/pipewire-0";
    // The daemon counts as ready once its socket file appears, waiting up to kPatience.
    if (daemon_ > 0 && waitFor([&] { return std::filesystem::exists(socket); }))
        return true;
    // A failed start is cleaned up the same way as a stop, leaving daemon_ at -1.
    stopDaemon();
    return false;
}

void PipeWireDaemon::stopDaemon()
{
    stop(daemon_);
    // -1 makes running() false and lets a second stop skip the kill.
    daemon_ = -1;
    std::error_code error;
    // Socket and lock are removed so the next startDaemon waits for a fresh socket instead of
    // finding a stale file.
    std::filesystem::remove(folder_ + "/pipewire-0", error);
    std::filesystem::remove(folder_ + "/pipewire-0.lock", error);
}

bool PipeWireDaemon::startSource(
    const std::string& name, const std::string& description, const std::string& extra)
{
    return startPipeline(name, description, extra, {});
}

bool PipeWireDaemon::startSilentSource(const std::string& name)
{
    // Every buffer is dropped after the format is agreed, so the node links but sends nothing.
    return startPipeline(name, name, {}, " ! identity drop-probability=1.0");
}

bool PipeWireDaemon::startPipeline(const std::string& name, const std::string& description,
    const std::string& extra, const std::string& filter)
{
    // Starting a name again first stops the process already running under it.
    stopSource(name);
    // GStreamer's parser ends a value at a blank, quoted or not, unless it is escaped.
    std::string escaped;
    for (const char c : description)
        escaped += c == ' ' ? std::string("\\ ") : std::string(1, c);
    std::string properties = "props,media.class=Video/Source,media.role=Camera,node.name=" + name
        + ",node.description=\\\"" + escaped + "\\\"";
    if (!extra.empty())
        properties += "," + extra;
    sources_[name] = spawn("exec gst-launch-1.0 -q videotestsrc pattern=smpte100 is-live=true"
                           " ! video/x-raw,format=YUY2,width=640,height=480,framerate=30/1"
        + filter + " ! pipewiresink mode=provide \"stream-properties=" + properties + "\"");
    // Ready once pw-link -o lists a port beginning with "name:".
    return waitFor([&] { return run("pw-link -o").find(name + ":") != std::string::npos; });
}

void PipeWireDaemon::stopSource(const std::string& name)
{
    const auto source = sources_.find(name);
    if (source == sources_.end())
        return;
    stop(source->second);
    sources_.erase(source);
    // Waits until the ports are gone; a timeout here is ignored.
    waitFor([&] { return run("pw-link -o").find(name + ":") == std::string::npos; });
}

bool PipeWireDaemon::linkToStream(const std::string& source)
{
    std::string output;
    std::string input;
    // Both listings are read again on every try, because either port may appear later; the capture
    // stream's input node is "Lorvix".
    const bool found = waitFor([&] {
        output = firstPort(run("pw-link -o"), source);
        input = firstPort(run("pw-link -i"), "Lorvix");
        return !output.empty() && !input.empty();
    });
    // Succeeds only when both ports were found and pw-link exits with status 0.
    return found && std::system(("pw-link '" + output + "' '" + input + "' >/dev/null 2>&1").c_str()) == 0;
}

pid_t PipeWireDaemon::spawn(const std::string& command) const
{
    // Made before the fork: the child of a process with threads must not allocate.
    const std::string line = command + " >>'" + folder_ + "/children.log' 2>&1";
    // The child runs sh and exits with 127 if exec fails; a failed fork returns -1, which
    // startDaemon's check daemon_ > 0 rejects.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", line.c_str(), nullptr);
        ::_exit(127);
    }
    return pid;
}

std::string PipeWireDaemon::run(const std::string& command) const
{
    std::string output;
    // Standard error is discarded so only the listing is parsed.
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return output;
    std::array<char, 256> chunk{};
    // fgets reads at most 255 characters at a time; a longer line arrives in pieces that are
    // appended in order.
    while (std::fgets(chunk.data(), chunk.size(), pipe))
        output += chunk.data();
    ::pclose(pipe);
    return output;
}

// The daemon and pw-link tell of changes only to those who listen: ask again.
bool PipeWireDaemon::waitFor(const std::function<bool()>& condition) const
{
    // The condition is checked before any sleep, so one already true returns at once.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(kPollPeriod);
    }
    return true;
}

// Each bar is 640 / 7, about 91.4 pixels wide, so the first centre is about 45.7, rounded to 46,
// and the second about 137.1, rounded to 137.
std::span<const Bar> colourBars()
{
    // SMPTE 100 % bars, each a seventh of the width.
    static const std::array<Bar, 7> bars{{
        {46, {255, 255, 255}},
        {137, {0, 255, 255}},
        {228, {255, 255, 0}},
        {320, {0, 255, 0}},
        {411, {255, 0, 255}},
        {502, {0, 0, 255}},
        {594, {255, 0, 0}},
    }};
    return bars;
}

} // namespace lorvix::testing
