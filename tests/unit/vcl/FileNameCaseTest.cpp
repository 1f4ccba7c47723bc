// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/vcl/vcl.h"

#include "CaseName.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lorvix::testing::CaseName;

// files are made empty but for one byte. asked is the name given to resolveFileNameCase, and
// resolved is the expected result, both relative to the folder.
struct CaseRow {
    const char* name;
    std::vector<const char*> files; // made in the test folder
    const char* asked;
    const char* resolved;
};

class ResolveFileNameCaseTest : public testing::TestWithParam<CaseRow> {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("lorvix-case-" + std::to_string(::getpid()));
        // Clears any folder left by an earlier run with the same process id, so only this row's
        // files exist.
        fs::remove_all(folder);
        for (const char* file : GetParam().files) {
            // Nested names such as Clips/Video.avi need their folder made first.
            fs::create_directories((folder / file).parent_path());
            std::ofstream(folder / file) << "x";
        }
    }
    void TearDown() override { fs::remove_all(folder); }

    fs::path folder;
};

// Makes sure a name finds its file as a case-blind file system would, and only where that is unambiguous.
TEST_P(ResolveFileNameCaseTest, FindsTheOneFileDifferingInCase)
{
    const CaseRow& row = GetParam();
    EXPECT_EQ(vcl::resolveFileNameCase((folder / row.asked).string()), (folder / row.resolved).string());
}

// An exact match wins over its case twin. When two twins both differ from the asked name, when
// nothing matches, or when a folder is missing, the name comes back exactly as asked.
const CaseRow kRows[] = {
    {"ExactName", {"Video.avi"}, "Video.avi", "Video.avi"},
    {"OtherCase", {"Video.avi"}, "VIDEO.AVI", "Video.avi"},
    {"ExactNameAmongCaseTwins", {"Video.avi", "VIDEO.AVI"}, "VIDEO.AVI", "VIDEO.AVI"},
    {"AmbiguousCaseTwins", {"Video.avi", "VIDEO.avi"}, "video.AVI", "video.AVI"},
    {"NoSuchFile", {"Video.avi"}, "Other.avi", "Other.avi"},
    {"FolderInOtherCase", {"Clips/Video.avi"}, "CLIPS/VIDEO.AVI", "Clips/Video.avi"},
    {"MissingFolder", {"Video.avi"}, "none/VIDEO.AVI", "none/VIDEO.AVI"},
};

INSTANTIATE_TEST_SUITE_P(Names, ResolveFileNameCaseTest, testing::ValuesIn(kRows), CaseName{});

// Makes sure a relative name resolves in the current directory.
TEST(ResolveFileNameCase, RelativeNameInCurrentDirectory)
{
    const fs::path folder = fs::temp_directory_path() / ("lorvix-case-cwd-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "Video.avi") << "x";
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    // A relative name gives a relative result, with no folder put in front.
    EXPECT_EQ(vcl::resolveFileNameCase("VIDEO.AVI"), "Video.avi");
    // EXPECT does not stop the test, so the working directory is always restored here.
    fs::current_path(previous);
    fs::remove_all(folder);
}

} // namespace
