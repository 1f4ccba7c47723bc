// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/MjpegAviWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class MjpegAviWriterTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string name = (fs::temp_directory_path() / "lorvix-writer-XXXXXX").string();
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        folder = name;
    }
    void TearDown() override { fs::remove_all(folder); }

    std::string openAt(const std::string& path) { return writer.open(path, 160, 120, 15, 1); }

    fs::path folder;
    avicap::MjpegAviWriter writer;
};

// Makes sure a FIFO or a device under the capture's name is refused at once, never written.
TEST_F(MjpegAviWriterTest, RefusesWhatIsNotARegularFile)
{
    const fs::path fifo = folder / "fifo.avi";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(openAt(fifo.string()).empty());
    const fs::path device = folder / "device.avi";
    fs::create_symlink("/dev/null", device);
    avicap::MjpegAviWriter second;
    EXPECT_FALSE(second.open(device.string(), 160, 120, 15, 1).empty());
}

// Makes sure a name that FFmpeg would read as a protocol is written as the file of that name.
TEST_F(MjpegAviWriterTest, NameIsAFileNeverAProtocol)
{
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    const std::string opened = openAt("pipe:1");
    avicap::Frame frame;
    frame.width = 160;
    frame.height = 120;
    frame.bgr.assign(160 * 120 * 3, 0x80);
    const std::string written = opened.empty() ? writer.write(frame) : opened;
    const std::string finished = writer.finish();
    fs::current_path(previous);
    EXPECT_EQ(opened, "");
    EXPECT_EQ(written, "");
    EXPECT_EQ(finished, "");
    EXPECT_GT(fs::file_size(folder / "pipe:1"), 0u);
}

} // namespace
