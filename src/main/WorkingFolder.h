// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <string>

// Where the snapshots and the working pair go, ending with a separator: the
// program file's folder when the user can write it and the program is not
// the installed one (a copied program keeps its pictures beside it), else
// "Lorvix" in the user's pictures folder. The installed program's folder is
// shared by every user and no place for pictures, root's included.
std::string chooseWorkingFolder(
    const QString& programFolder, const QString& installedFolder, const QString& picturesFolder);

// The working folder of this program file.
std::string workingFolderOfThisProgram();

// Makes the folder where it is missing; false when it cannot be made.
bool makeWorkingFolder(const std::string& folder);
