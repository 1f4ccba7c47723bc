#include "platform/vcl/vcl.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::span<const std::byte> bytesOf(const std::string& text)
{
    return std::as_bytes(std::span(text.data(), text.size()));
}

// Makes sure a file is replaced whole and that a failed write touches nothing.
class WriteFileWholeTest : public testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("lorvix-files-" + std::to_string(::getpid()));
        fs::create_directories(folder);
    }
    void TearDown() override
    {
        fs::permissions(folder, fs::perms::owner_all);
        fs::remove_all(folder);
    }

    fs::path folder;
};

TEST_F(WriteFileWholeTest, ReplacesTargetAndLeavesNoTemporary)
{
    const std::string target = (folder / "now.bmp").string();
    ASSERT_TRUE(vcl::writeFileWhole(target, bytesOf("first")));
    ASSERT_TRUE(vcl::writeFileWhole(target, bytesOf("second")));
    EXPECT_EQ(readFile(target), "second");
    EXPECT_FALSE(fs::exists(vcl::temporaryPathFor(target)));
}

TEST_F(WriteFileWholeTest, RemovesTemporaryLeftByEarlierRun)
{
    const std::string target = (folder / "now.bmp").string();
    std::ofstream(vcl::temporaryPathFor(target)) << "half a file";
    ASSERT_TRUE(vcl::writeFileWhole(target, bytesOf("whole")));
    EXPECT_EQ(readFile(target), "whole");
    EXPECT_FALSE(fs::exists(vcl::temporaryPathFor(target)));
}

TEST_F(WriteFileWholeTest, ReadOnlyFolderKeepsExistingFile)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    const std::string target = (folder / "now.bmp").string();
    ASSERT_TRUE(vcl::writeFileWhole(target, bytesOf("kept")));
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(vcl::writeFileWhole(target, bytesOf("lost")));
    EXPECT_EQ(readFile(target), "kept");
}

TEST_F(WriteFileWholeTest, MissingFolderFails)
{
    EXPECT_FALSE(vcl::writeFileWhole((folder / "absent" / "now.bmp").string(), bytesOf("x")));
}

} // namespace
