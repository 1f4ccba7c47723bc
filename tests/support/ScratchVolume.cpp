// SPDX-License-Identifier: GPL-3.0-or-later
#include "ScratchVolume.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace lorvix::testing {
namespace {

// isFiller matches this name so that filesIn can leave the filler out.
constexpr const char* kFillerName = ".filler";

std::size_t freeBytes(const std::filesystem::path& path)
{
    struct statvfs volume { };
    if (::statvfs(path.c_str(), &volume) != 0)
        return 0;
    // Free blocks open to unprivileged users times the fragment size; 0 when statvfs fails, and
    // fill then writes nothing.
    return static_cast<std::size_t>(volume.f_bavail) * volume.f_frsize;
}

// Writes until `bytes` are written or the volume refuses more.
void writeUpTo(int fd, std::size_t bytes)
{
    const std::vector<char> chunk(4096, 'f');
    while (bytes > 0) {
        // std::min makes the last write only as long as the bytes still due.
        const ssize_t written = ::write(fd, chunk.data(), std::min(bytes, chunk.size()));
        // An interrupted write is tried again; a write that fails otherwise or writes nothing ends
        // the loop, as on a full volume.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes -= static_cast<std::size_t>(written);
    }
}

} // namespace

ScratchVolume::ScratchVolume(std::size_t bytes)
    : options_("size=" + std::to_string(bytes) + ",mode=0755")
{
    std::string pattern = (std::filesystem::temp_directory_path() / "lorvix-volume-XXXXXX").string();
    // On failure mounted_ stays false and reason_ tells why.
    if (!::mkdtemp(pattern.data())) {
        reason_ = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    path_ = pattern;
    // Mounting needs privilege, so this fails in many sandboxes.
    if (::mount("lorvix-scratch", path_.c_str(), "tmpfs", 0, options_.c_str()) != 0) {
        reason_ = std::string("mounting a tmpfs is not allowed here: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

ScratchVolume::~ScratchVolume()
{
    // A busy mount is detached lazily, so the unmount still takes effect once it is no longer in
    // use.
    if (mounted_ && ::umount2(path_.c_str(), 0) != 0)
        ::umount2(path_.c_str(), MNT_DETACH);
    if (!path_.empty())
        ::rmdir(path_.c_str());
}

bool ScratchVolume::remount(unsigned long flags)
{
    // MS_REMOUNT keeps the files; the same options are passed again so the size does not change,
    // and flags of 0 clear read-only.
    return ::mount("lorvix-scratch", path_.c_str(), "tmpfs", MS_REMOUNT | flags, options_.c_str()) == 0;
}

bool ScratchVolume::setReadOnly(bool readOnly)
{
    return remount(readOnly ? MS_RDONLY : 0);
}

bool ScratchVolume::fill(std::size_t leave)
{
    // O_APPEND lets a second fill add to the filler already there.
    const int fd = ::open((path_ / kFillerName).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const std::size_t available = freeBytes(path_);
    // With 1 MiB free and leave 4096, 1044480 bytes are written; when leave is at least the free
    // space, nothing is.
    writeUpTo(fd, available > leave ? available - leave : 0);
    ::close(fd);
    // True only when the free space now reported is at most leave.
    return freeBytes(path_) <= leave;
}

bool ScratchVolume::giveBackSpace()
{
    // Deleting the filler gives its space back to the volume.
    return ::unlink((path_ / kFillerName).c_str()) == 0;
}

bool ScratchVolume::isFiller(const std::filesystem::path& name) const
{
    // Only the last path component is compared, so a full path and a bare name both match.
    return name.filename() == kFillerName;
}

} // namespace lorvix::testing
