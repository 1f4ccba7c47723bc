// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/avicap/v4l2/v4l2.h"
#include "platform/posix/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace v4l2 {

// An open device node; the one owner of its descriptor, closed through its door.
class Node {
public:
    Node() = default;
    // Closed when nothing answers at the path; openError() then says why.
    Node(std::shared_ptr<DeviceIo> io, const std::string& path);

    bool isOpen() const { return fd_.isValid(); }
    int fd() const { return fd_.get(); }
    const std::shared_ptr<DeviceIo>& io() const { return fd_.closer().io; }
    // The errno of the open, 0 when it opened.
    int openError() const { return openError_; }

    // 0 or the errno; an interrupted call is repeated.
    int control(unsigned long request, void* argument) const;
    void close() { fd_.reset(); }

private:
    struct DoorClose {
        void operator()(int fd) const { io->close(fd); }
        std::shared_ptr<DeviceIo> io;
    };

    posix::BasicUniqueFd<DoorClose> fd_;
    int openError_ = 0;
};

// What tells one camera from another, and what describes it.
struct Identity {
    std::string card;
    std::string busInfo;
    std::string driver;
    std::uint32_t version = 0;

    bool sameCamera(const Identity& other) const { return card == other.card && busInfo == other.busInfo; }
};

// The text of a fixed-size field of the kernel's records, which may lack its
// terminating zero.
std::string textOf(const void* field, std::size_t size);

// The identity of a node that captures video by streaming; none for any
// other node (a metadata node, an output device).
std::optional<Identity> queryCaptureDevice(const Node& node);

} // namespace v4l2
