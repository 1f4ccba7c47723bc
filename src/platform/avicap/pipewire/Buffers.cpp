// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/pipewire/Buffers.h"

#include <linux/dma-buf.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <span>

namespace pipewire {
namespace {

// The bytes a block holds, within its memory.
std::span<const std::uint8_t> blockBytes(const spa_data& data, const void* memory)
{
    if (!memory || !data.chunk || data.maxsize == 0 || (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED))
        return {};
    const std::uint32_t offset = std::min(data.chunk->offset, data.maxsize);
    const std::uint32_t size = std::min(data.chunk->size, data.maxsize - offset);
    return {static_cast<const std::uint8_t*>(memory) + offset, size};
}

// A DMA buffer that the stream leaves unmapped, mapped for one read: a
// device node that streams to another program already shares its buffers
// that way, whatever this stream asked for.
class MappedDmaBuf {
public:
    explicit MappedDmaBuf(const spa_data& data)
    {
        if (data.type != SPA_DATA_DmaBuf || data.data || data.fd < 0 || data.maxsize == 0)
            return;
        const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        const std::uint64_t start = data.mapoffset / page * page;
        length_ = data.mapoffset - start + data.maxsize;
        void* mapped = ::mmap(
            nullptr, length_, PROT_READ, MAP_SHARED, static_cast<int>(data.fd), static_cast<off_t>(start));
        if (mapped == MAP_FAILED)
            return;
        mapping_ = mapped;
        fd_ = static_cast<int>(data.fd);
        sync(DMA_BUF_SYNC_START);
        memory_ = static_cast<const std::uint8_t*>(mapped) + (data.mapoffset - start);
    }

    ~MappedDmaBuf()
    {
        if (!mapping_)
            return;
        sync(DMA_BUF_SYNC_END);
        ::munmap(mapping_, length_);
    }

    MappedDmaBuf(const MappedDmaBuf&) = delete;
    MappedDmaBuf& operator=(const MappedDmaBuf&) = delete;

    const void* memory() const { return memory_; }

private:
    // Where the exporter keeps caches; other memory (a memfd) has no such call.
    void sync(std::uint64_t when) const
    {
        dma_buf_sync request{when | DMA_BUF_SYNC_READ};
        ::ioctl(fd_, DMA_BUF_IOCTL_SYNC, &request);
    }

    void* mapping_ = nullptr;
    std::size_t length_ = 0;
    int fd_ = -1;
    const void* memory_ = nullptr;
};

} // namespace

std::vector<std::uint8_t> bytesOf(const spa_buffer& buffer)
{
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t block = 0; block < buffer.n_datas; ++block) {
        const spa_data& data = buffer.datas[block];
        const MappedDmaBuf dmaBuf(data);
        const std::span<const std::uint8_t> held = blockBytes(data, data.data ? data.data : dmaBuf.memory());
        bytes.insert(bytes.end(), held.begin(), held.end());
    }
    return bytes;
}

std::uint32_t bytesPerLineOf(const spa_buffer& buffer)
{
    if (buffer.n_datas == 0 || !buffer.datas[0].chunk)
        return 0;
    const std::int32_t stride = buffer.datas[0].chunk->stride;
    return stride > 0 ? static_cast<std::uint32_t>(stride) : 0;
}

} // namespace pipewire
