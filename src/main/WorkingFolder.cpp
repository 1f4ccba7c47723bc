// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/WorkingFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <filesystem>
#include <unistd.h>

namespace {

bool writable(const QString& folder)
{
    // Needs write permission and search (X) permission, since files are made inside the folder.
    return ::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0;
}

bool sameFolder(const QString& one, const QString& other)
{
    // A path that does not exist has an empty canonical form and so never counts as the same, even
    // when both are missing.
    const QString canonical = QFileInfo(one).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(other).canonicalFilePath();
}

std::string withSeparator(const QString& folder)
{
    // cleanPath drops trailing and doubled separators before exactly one is added:
    // "/home/u/Pictures//" and "/sub" become "/home/u/Pictures/sub/".
    return QFile::encodeName(QDir::cleanPath(folder) + QLatin1Char('/')).toStdString();
}

} // namespace

std::string chooseWorkingFolder(
    const QString& programFolder, const QString& installedFolder, const QString& picturesFolder)
{
    if (writable(programFolder) && !sameFolder(programFolder, installedFolder))
        return withSeparator(programFolder);
    return withSeparator(picturesFolder + QStringLiteral("/Lorvix"));
}

std::string workingFolderOfThisProgram()
{
    return chooseWorkingFolder(QCoreApplication::applicationDirPath(),
        QStringLiteral(LORVIX_INSTALLED_BINDIR),
        QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
}

bool makeWorkingFolder(const std::string& folder)
{
    std::error_code error;
    // The error_code overload does not throw. A folder that already exists leaves the error clear,
    // so the result is true.
    std::filesystem::create_directories(folder, error);
    return !error;
}
