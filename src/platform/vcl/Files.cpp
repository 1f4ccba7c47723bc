// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/vcl/vcl.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vcl {
namespace {

constexpr std::size_t kCopyChunkBytes = std::size_t{256} * 1024;

bool writeAll(int fd, std::span<const std::byte> bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

// Reads what comes next, again when a signal interrupted the read.
ssize_t readSome(int fd, std::span<std::byte> buffer)
{
    ssize_t result;
    do
        result = ::read(fd, buffer.data(), buffer.size());
    while (result < 0 && errno == EINTR);
    return result;
}

bool copyInPieces(int source, int target)
{
    std::vector<std::byte> chunk(kCopyChunkBytes);
    for (;;) {
        const ssize_t read = readSome(source, chunk);
        if (read <= 0)
            return read == 0;
        if (!writeAll(target, std::span(chunk).first(static_cast<std::size_t>(read))))
            return false;
    }
}

// The rest of source onto the end of target, the bytes copied by the kernel:
// a clone of the blocks where the file system has them (FICLONE: the target
// is empty and the source is read from its start), else copy_file_range,
// which falls back to the pieces of read and write where it cannot work.
bool copyInKernel(int source, int target)
{
    if (::ioctl(target, FICLONE, source) == 0)
        return true;
    bool copiedAny = false;
    for (;;) {
        const ssize_t copied = ::copy_file_range(source, nullptr, target, nullptr, std::size_t{1} << 30, 0);
        if (copied == 0)
            return true;
        if (copied > 0) {
            copiedAny = true;
            continue;
        }
        if (errno == EINTR)
            continue;
        const bool unsupported = errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
        return !copiedAny && unsupported && copyInPieces(source, target);
    }
}

// The folder is not flushed after the rename: a crash then leaves the old
// file or the new one, each whole, and a flush more would double what a
// snapshot tick waits for the disk.
bool flushAndRename(int fd, const std::string& temporary, const std::string& target)
{
    const bool flushed = ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!flushed || !closed || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// A file left by a run that died goes first. The temporary is then made anew
// and never opened through a symbolic link planted under its name.
int createTemporary(const std::string& temporary)
{
    ::unlink(temporary.c_str());
    return ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

} // namespace

WholeFile::WholeFile(std::string target)
    : target_(std::move(target))
    , temporary_(temporaryPathFor(target_))
    , fd_(createTemporary(temporary_))
{
}

WholeFile::~WholeFile()
{
    discard();
}

bool WholeFile::write(std::span<const std::byte> bytes)
{
    if (fd_.isValid() && !writeAll(fd_.get(), bytes))
        discard();
    return fd_.isValid();
}

bool WholeFile::copyFrom(int source)
{
    if (fd_.isValid() && !copyInKernel(source, fd_.get()))
        discard();
    return fd_.isValid();
}

// The close is the commit's own, to see whether it failed.
bool WholeFile::commit()
{
    if (!fd_.isValid())
        return false;
    return flushAndRename(fd_.release(), temporary_, target_);
}

std::string WholeFile::descriptorPath() const
{
    return fd_.isValid() ? "/proc/self/fd/" + std::to_string(fd_.get()) : std::string();
}

void WholeFile::discard()
{
    if (!fd_.isValid())
        return;
    fd_.reset();
    ::unlink(temporary_.c_str());
}

std::string temporaryPathFor(const std::string& target)
{
    const std::filesystem::path path(target);
    // Appended, not inserted before a literal: GCC 12 at -O3 sees no bound on that copy.
    std::string name = ".";
    name.append(path.filename().string()).append(".part");
    return (path.parent_path() / name).string();
}

bool writeFileWhole(const std::string& target, std::span<const std::byte> bytes)
{
    WholeFile file(target);
    return file.write(bytes) && file.commit();
}

bool copyFileWhole(const std::string& source, const std::string& target)
{
    const posix::UniqueFd input(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!input.isValid())
        return false;
    WholeFile output(target);
    return output.copyFrom(input.get()) && output.commit();
}

} // namespace vcl
