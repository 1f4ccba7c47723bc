// SPDX-License-Identifier: GPL-3.0-or-later
// Makes sure a buffer is read only where its chunks say it is valid, and its
// line length only where one is given; a failure looks like a crash on a
// block without a chunk, or every raw frame dropped for a stride of 0 or less,
// or for a DMA buffer that the stream left unmapped.

#include "platform/avicap/pipewire/Buffers.h"

#include "CaseName.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

namespace {

using lorvix::testing::CaseName;

struct Block {
    bool chunk = true;
    std::uint32_t offset = 0;
    std::uint32_t size = 4;
    std::int32_t stride = 8;
    bool corrupted = false;
};

struct BufferCase {
    const char* name;
    std::vector<Block> blocks;
    std::vector<std::uint8_t> bytes; // of the blocks' memories 0-7, 10-17, ...
    std::uint32_t bytesPerLine;
};

class BuffersTest : public testing::TestWithParam<BufferCase> { };

TEST_P(BuffersTest, ReadsWhatTheChunksSay)
{
    const BufferCase& c = GetParam();
    std::vector<std::array<std::uint8_t, 8>> memories(c.blocks.size());
    std::vector<spa_chunk> chunks(c.blocks.size());
    std::vector<spa_data> datas(c.blocks.size());
    for (std::size_t i = 0; i < c.blocks.size(); ++i) {
        for (std::size_t k = 0; k < memories[i].size(); ++k)
            memories[i][k] = static_cast<std::uint8_t>(10 * i + k);
        const Block& block = c.blocks[i];
        chunks[i] = {block.offset, block.size, block.stride,
            block.corrupted ? std::int32_t(SPA_CHUNK_FLAG_CORRUPTED) : 0};
        datas[i].data = memories[i].data();
        datas[i].maxsize = static_cast<std::uint32_t>(memories[i].size());
        datas[i].chunk = block.chunk ? &chunks[i] : nullptr;
    }
    spa_buffer buffer{};
    buffer.n_datas = static_cast<std::uint32_t>(datas.size());
    buffer.datas = datas.data();
    EXPECT_EQ(pipewire::bytesOf(buffer), c.bytes);
    EXPECT_EQ(pipewire::bytesPerLineOf(buffer), c.bytesPerLine);
}

const BufferCase kBufferCases[] = {
    {"OneBlock", {{}}, {0, 1, 2, 3}, 8},
    {"Offset", {{true, 2, 4, 8}}, {2, 3, 4, 5}, 8},
    {"SizeBeyondTheMemory", {{true, 6, 100, 8}}, {6, 7}, 8},
    {"PlanesInBlocksOfTheirOwn", {{true, 0, 2, 8}, {true, 1, 2, 4}}, {0, 1, 11, 12}, 8},
    {"NoChunk", {{false}}, {}, 0},
    {"CorruptedChunk", {{true, 0, 4, 8, true}}, {}, 8},
    {"NegativeStride", {{true, 0, 4, -8}}, {0, 1, 2, 3}, 0},
    {"NoStride", {{true, 0, 4, 0}}, {0, 1, 2, 3}, 0},
    {"NoBlock", {}, {}, 0},
};

INSTANTIATE_TEST_SUITE_P(Buffers, BuffersTest, testing::ValuesIn(kBufferCases), CaseName{});

// A camera node that already streams to another program shares its DMA
// buffers with every stream, which PipeWire leaves unmapped: a memfd stands in
// for the buffer, its block at an offset that is not on a page boundary.
TEST(DmaBufTest, UnmappedBufferIsRead)
{
    for (const std::uint32_t mapOffset : {0u, 4100u}) {
        SCOPED_TRACE(mapOffset);
        const int fd = ::memfd_create("frame", MFD_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::vector<std::uint8_t> memory(mapOffset + 8);
        for (std::size_t k = 0; k < 8; ++k)
            memory[mapOffset + k] = static_cast<std::uint8_t>(k);
        ASSERT_EQ(::write(fd, memory.data(), memory.size()), static_cast<ssize_t>(memory.size()));
        spa_chunk chunk{2, 4, 8, 0};
        spa_data data{};
        data.type = SPA_DATA_DmaBuf;
        data.fd = fd;
        data.mapoffset = mapOffset;
        data.maxsize = 8;
        data.chunk = &chunk;
        spa_buffer buffer{};
        buffer.n_datas = 1;
        buffer.datas = &data;
        EXPECT_EQ(pipewire::bytesOf(buffer), (std::vector<std::uint8_t>{2, 3, 4, 5}));
        ::close(fd);
    }
}

} // namespace
