// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/v4l2/Holder.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace v4l2 {
namespace {

namespace fs = std::filesystem;

// Only names made wholly of digits count. "1234" gives 1234; "self" fails to parse, and "12x"
// fails the end check.
std::optional<int> pidOf(const fs::path& entry)
{
    const std::string name = entry.filename().string();
    int pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size())
        return std::nullopt;
    return pid;
}

// Any listing error, such as another user's process or one that has exited, ends the loop and
// answers false.
bool holds(const fs::path& process, const fs::path& node)
{
    std::error_code error;
    fs::directory_iterator descriptor(process / "fd", error);
    for (; !error && descriptor != fs::directory_iterator(); descriptor.increment(error)) {
        std::error_code unreadable;
        if (fs::read_symlink(descriptor->path(), unreadable) == node && !unreadable)
            return true;
    }
    return false;
}

// Empty when the file cannot be read.
std::string commandOf(const fs::path& process)
{
    std::ifstream in(process / "comm");
    std::string command;
    std::getline(in, command);
    return command;
}

} // namespace

std::optional<Holder> findHolder(const std::string& nodePath, const std::string& procRoot)
{
    // The links name the node itself, whatever name it was opened by.
    std::error_code error;
    // Resolves links such as by-id names to the node itself. A path that cannot be resolved, for
    // one that no longer exists, is only normalised.
    fs::path node = fs::canonical(nodePath, error);
    if (error)
        node = fs::path(nodePath).lexically_normal();
    // This process holds the node too and must not be reported.
    const int self = static_cast<int>(::getpid());
    fs::directory_iterator process(procRoot, error);
    // The first matching process in directory order is reported; a listing error stops the search.
    for (; !error && process != fs::directory_iterator(); process.increment(error)) {
        const auto pid = pidOf(process->path());
        if (pid && *pid != self && holds(process->path(), node))
            return Holder{*pid, commandOf(process->path())};
    }
    return std::nullopt;
}

std::string heldNotice(const std::optional<Holder>& holder)
{
    if (!holder)
        return "Camera in use by another program";
    return "Camera in use by " + holder->program + " (" + std::to_string(holder->pid) + ")";
}

} // namespace v4l2
