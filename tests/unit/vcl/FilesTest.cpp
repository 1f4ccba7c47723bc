// SPDX-License-Identifier: GPL-3.0-or-later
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
    // A view of the string's bytes, not a copy, valid only while the string lives.
    // bytesOf("first") builds a temporary string that lasts until the end of the call's full
    // expression.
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
        // Gives back the write permission that ReadOnlyFolderKeepsExistingFile takes away, so
        // remove_all can delete the folder's contents.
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
    // temporaryPathFor names where writeFileWhole stages the bytes; nothing may remain there after
    // success.
    EXPECT_FALSE(fs::exists(vcl::temporaryPathFor(target)));
}

TEST_F(WriteFileWholeTest, RemovesTemporaryLeftByEarlierRun)
{
    const std::string target = (folder / "now.bmp").string();
    // Leaves a partial file at the temporary's name, as an interrupted run would.
    std::ofstream(vcl::temporaryPathFor(target)) << "half a file";
    ASSERT_TRUE(vcl::writeFileWhole(target, bytesOf("whole")));
    EXPECT_EQ(readFile(target), "whole");
    EXPECT_FALSE(fs::exists(vcl::temporaryPathFor(target)));
}

// Makes sure a symbolic link planted under the temporary's name, dangling or
// not, is removed like any stale temporary and never written through.
TEST_F(WriteFileWholeTest, PlantedLinkAtTemporaryIsNotFollowed)
{
    const std::string target = (folder / "now.bmp").string();
    const fs::path victim = folder / "victim";
    // Runs once with the link's target present and once with it absent. fs::remove on a missing
    // victim returns false without throwing.
    for (const bool dangling : {false, true}) {
        fs::remove(victim);
        if (!dangling)
            std::ofstream(victim) << "not yours";
        fs::create_symlink(victim, vcl::temporaryPathFor(target));
        ASSERT_TRUE(vcl::writeFileWhole(target, bytesOf("whole"))) << "dangling " << dangling;
        EXPECT_EQ(readFile(target), "whole");
        // The target must be a regular file, not the planted link moved into place.
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(target)));
        EXPECT_EQ(fs::exists(victim), !dangling) << "nothing is created through the link";
        if (!dangling) {
            EXPECT_EQ(readFile(victim), "not yours");
        }
    }
}

TEST_F(WriteFileWholeTest, ReadOnlyFolderKeepsExistingFile)
{
    // Root ignores the permission bits, so the failed write cannot be produced.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    const std::string target = (folder / "now.bmp").string();
    ASSERT_TRUE(vcl::writeFileWhole(target, bytesOf("kept")));
    // The folder stays readable and searchable but not writable, so no file in it can be created
    // or renamed.
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(vcl::writeFileWhole(target, bytesOf("lost")));
    EXPECT_EQ(readFile(target), "kept");
}

TEST_F(WriteFileWholeTest, MissingFolderFails)
{
    EXPECT_FALSE(vcl::writeFileWhole((folder / "absent" / "now.bmp").string(), bytesOf("x")));
}

TEST_F(WriteFileWholeTest, PiecesMakeOneFileOnlyWhenCommitted)
{
    const std::string target = (folder / "now.bmp").string();
    ASSERT_TRUE(vcl::writeFileWhole(target, bytesOf("old")));
    {
        vcl::WholeFile file(target);
        ASSERT_TRUE(file.write(bytesOf("ne")));
        ASSERT_TRUE(file.write(bytesOf("w")));
        // Written pieces sit only in the temporary until commit.
        EXPECT_EQ(readFile(target), "old") << "the target changes only on commit";
        EXPECT_TRUE(file.commit());
    }
    EXPECT_EQ(readFile(target), "new");
    {
        vcl::WholeFile abandoned(target);
        ASSERT_TRUE(abandoned.write(bytesOf("half")));
    }
    EXPECT_EQ(readFile(target), "new");
    EXPECT_FALSE(fs::exists(vcl::temporaryPathFor(target)));
}

// Makes sure a copy larger than the pieces it is read in arrives byte for byte.
TEST_F(WriteFileWholeTest, CopyArrivesWholeAcrossPieces)
{
    // 600,001 bytes is odd, so it is no multiple of any power-of-two piece size. The pattern
    // repeats every 251 bytes, a prime, so a piece copied to the wrong offset shows as different
    // bytes.
    std::string content(600'001, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 % 251);
    const std::string source = (folder / "now.bmp").string();
    const std::string target = (folder / "snapshot.bmp").string();
    ASSERT_TRUE(vcl::writeFileWhole(source, bytesOf(content)));
    // The target already exists, so the copy must replace it whole.
    ASSERT_TRUE(vcl::writeFileWhole(target, bytesOf("old")));
    ASSERT_TRUE(vcl::copyFileWhole(source, target));
    EXPECT_EQ(readFile(target), content);
    EXPECT_FALSE(fs::exists(vcl::temporaryPathFor(target)));
}

TEST_F(WriteFileWholeTest, CopyOfMissingSourceTouchesNothing)
{
    const std::string target = (folder / "snapshot.bmp").string();
    ASSERT_TRUE(vcl::writeFileWhole(target, bytesOf("kept")));
    EXPECT_FALSE(vcl::copyFileWhole((folder / "absent.bmp").string(), target));
    EXPECT_EQ(readFile(target), "kept");
    EXPECT_FALSE(fs::exists(vcl::temporaryPathFor(target)));
}

} // namespace
