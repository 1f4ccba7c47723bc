#include "platform/vcl/vcl.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace vcl {
namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    bool close()
    {
        if (fd_ < 0)
            return true;
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0;
    }

private:
    int fd_;
};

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

} // namespace

std::string temporaryPathFor(const std::string& target)
{
    const std::filesystem::path path(target);
    return (path.parent_path() / ("." + path.filename().string() + ".part")).string();
}

bool commitTemporaryFile(const std::string& temporary, const std::string& target)
{
    Descriptor file(::open(temporary.c_str(), O_RDWR | O_CLOEXEC));
    const bool durable = file.valid() && ::fsync(file.get()) == 0 && file.close();
    if (!durable || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    // The folder is not flushed after the rename: a crash then leaves the old
    // file or the new one, each whole, and a flush more would double what a
    // snapshot tick waits for the disk.
    return true;
}

bool writeFileWhole(const std::string& target, std::span<const std::byte> bytes)
{
    const std::string temporary = temporaryPathFor(target);
    Descriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file.valid())
        return false;
    if (!writeAll(file.get(), bytes) || !file.close()) {
        ::unlink(temporary.c_str());
        return false;
    }
    return commitTemporaryFile(temporary, target);
}

} // namespace vcl
