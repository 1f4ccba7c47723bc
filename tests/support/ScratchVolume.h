// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace lorvix::testing {

// A small tmpfs of its own, so that a test can make its folder full or
// read-only. Root ignores permission bits, so read-only is a read-only
// mount. Mounting needs root; where it is refused, reason() says why.
class ScratchVolume {
public:
    explicit ScratchVolume(std::size_t bytes);
    ScratchVolume(const ScratchVolume&) = delete;
    ScratchVolume& operator=(const ScratchVolume&) = delete;
    ~ScratchVolume();

    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }
    const std::filesystem::path& path() const { return path_; }

    bool setReadOnly(bool readOnly);
    // Takes the free space but for `leave` bytes; giveBackSpace returns it.
    bool fill(std::size_t leave);
    bool giveBackSpace();
    // Whether `name` is the filler that fill() made.
    bool isFiller(const std::filesystem::path& name) const;

private:
    bool remount(unsigned long flags);

    std::filesystem::path path_;
    std::string options_;
    std::string reason_;
    bool mounted_ = false;
};

} // namespace lorvix::testing
