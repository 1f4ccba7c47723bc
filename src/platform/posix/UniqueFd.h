// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <unistd.h>
#include <utility>

// What the system's own calls need in every service.
namespace posix {

// Closes through the system call.
struct SystemClose {
    void operator()(int fd) const noexcept { ::close(fd); }
};

// The one owner of a file descriptor: closed when it goes or is replaced,
// moved but never copied. A descriptor that stands for something else than
// the kernel's (an emulated device) is closed by a closer of its own.
template <typename Close = SystemClose>
class BasicUniqueFd {
public:
    BasicUniqueFd() = default;
    // A negative fd owns nothing.
    explicit BasicUniqueFd(int fd, Close close = Close())
        : fd_(fd)
        , close_(std::move(close))
    {
    }
    BasicUniqueFd(BasicUniqueFd&& other) noexcept
        : fd_(std::exchange(other.fd_, -1))
        , close_(std::move(other.close_))
    {
    }
    BasicUniqueFd& operator=(BasicUniqueFd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
            close_ = std::move(other.close_);
        }
        return *this;
    }
    BasicUniqueFd(const BasicUniqueFd&) = delete;
    BasicUniqueFd& operator=(const BasicUniqueFd&) = delete;
    ~BasicUniqueFd() { reset(); }

    int get() const { return fd_; }
    bool isValid() const { return fd_ >= 0; }
    const Close& closer() const { return close_; }

    // Hands the descriptor over to a caller that closes it itself (to see
    // whether the close failed).
    [[nodiscard]] int release() { return std::exchange(fd_, -1); }
    // Closes the descriptor held, if any, and owns fd.
    void reset(int fd = -1)
    {
        if (fd_ >= 0)
            close_(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
    [[no_unique_address]] Close close_;
};

using UniqueFd = BasicUniqueFd<>;

} // namespace posix
