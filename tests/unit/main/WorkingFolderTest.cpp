// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/WorkingFolder.h"

#include "CaseName.h"
#include "ScratchVolume.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <filesystem>
#include <unistd.h>

namespace lorvix::testing {
namespace {

namespace fs = std::filesystem;

// Folders of a machine: a copied program's, the install prefix's bin folder
// and the user's pictures folder.
class Folders {
public:
    Folders()
    {
        fs::create_directories(local("app"));
        fs::create_directories(local("usr/bin"));
    }

    QString path(const char* relative) const { return scratch_.filePath(QString::fromLatin1(relative)); }
    std::string local(const char* relative) const { return QFile::encodeName(path(relative)).toStdString(); }
    std::string beside(const char* relative) const { return local(relative) + '/'; }
    std::string pictures() const { return beside("Bilder/Lorvix"); }
    std::string choose(const QString& program) const
    {
        return chooseWorkingFolder(program, path("usr/bin"), path("Bilder"));
    }

private:
    QTemporaryDir scratch_;
};

// Makes sure the snapshots go beside a copied program and into the pictures
// folder for the installed one, however its folder is named; a failure looks
// like pictures in /usr/bin or a portable copy that keeps nothing beside it.
struct FolderCase : NamedCase {
    const char* program;
    bool besideProgram;
};

class Choice : public ::testing::TestWithParam<FolderCase> { };

TEST_P(Choice, PicksTheFolder)
{
    const Folders folders;
    fs::create_symlink(folders.local("usr/bin"), folders.local("link"));
    const std::string chosen = folders.choose(folders.path(GetParam().program));
    EXPECT_EQ(chosen, GetParam().besideProgram ? folders.beside(GetParam().program) : folders.pictures());
}

INSTANTIATE_TEST_SUITE_P(Folders, Choice,
    ::testing::Values(FolderCase{{"CopiedProgram"}, "app", true},
        FolderCase{{"InstalledProgram"}, "usr/bin", false},
        FolderCase{{"InstalledThroughLink"}, "link", false},
        FolderCase{{"InstalledUncleanName"}, "usr/./bin/", false},
        FolderCase{{"ProgramFolderGone"}, "gone", false}),
    CaseName());

// Makes sure a program folder the user cannot write sends the snapshots to the
// pictures folder. Root writes anywhere, so for root the folder is a
// read-only mount.
TEST(Choice, ReadOnlyProgramFolderGivesPictures)
{
    const Folders folders;
    if (::geteuid() != 0) {
        fs::permissions(folders.local("app"), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(folders.choose(folders.path("app")), folders.pictures());
        fs::permissions(folders.local("app"), fs::perms::owner_all);
        return;
    }
    ScratchVolume volume(1 << 20);
    if (!volume.mounted())
        GTEST_SKIP() << volume.reason();
    ASSERT_TRUE(volume.setReadOnly(true));
    EXPECT_EQ(folders.choose(QFile::decodeName(volume.path().c_str())), folders.pictures());
}

// Makes sure the pictures folder's "Lorvix" is made when the first tick needs
// it, and that a file in its way is reported.
TEST(MakeWorkingFolder, MakesTheMissingFolders)
{
    const Folders folders;
    const std::string working = folders.pictures();
    EXPECT_TRUE(makeWorkingFolder(working));
    EXPECT_TRUE(fs::is_directory(working));
    EXPECT_TRUE(makeWorkingFolder(working));
}

TEST(MakeWorkingFolder, FileInTheWayFails)
{
    const Folders folders;
    QFile blocker(folders.path("Bilder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(makeWorkingFolder(folders.pictures()));
}

} // namespace
} // namespace lorvix::testing
