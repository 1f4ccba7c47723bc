// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/avicap/RememberedCamera.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <array>
#include <string>
#include <utility>

namespace avicap {
namespace {

// Every printable character but the escape itself stays as it is.
const QByteArray kKeptAsTyped = " !\"#$&'()*+,/:;<=>?@[\\]^`{|}";

QString rememberedFile()
{
    // rememberCamera creates the folder if it is missing.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/lorvix/camera");
}

// One "key=value" line a field; values percent-encoded, so that any card name fits on its line.
std::array<std::pair<const char*, std::string CameraIdentity::*>, 5> fields()
{
    return {
        {{"by-id", &CameraIdentity::idName}, {"card", &CameraIdentity::card}, {"bus", &CameraIdentity::bus},
            {"serial", &CameraIdentity::serial}, {"pipewire-node", &CameraIdentity::nodeName}}};
}

} // namespace

std::optional<CameraIdentity> rememberedCamera()
{
    QFile file(rememberedFile());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    CameraIdentity identity;
    // Each line splits at its first '='. Lines without one, with an empty key or with an unknown
    // key are skipped, and a repeated key keeps its last value.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const qsizetype equals = line.indexOf('=');
        for (const auto& [key, field] : fields())
            if (equals > 0 && line.left(equals) == key)
                identity.*field = QByteArray::fromPercentEncoding(line.mid(equals + 1)).toStdString();
    }
    // A file that names no known field counts as no remembered camera.
    if (identity.empty())
        return std::nullopt;
    return identity;
}

bool rememberCamera(const CameraIdentity& identity)
{
    const QString path = rememberedFile();
    // Forgetting succeeds when the file is already absent.
    if (identity.empty())
        return !QFile::exists(path) || QFile::remove(path);
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // Empty fields are left out. '%', control characters such as '\n' and non-ASCII bytes are
    // percent-encoded, so each value stays on its own line.
    for (const auto& [key, field] : fields()) {
        const std::string& value = identity.*field;
        if (!value.empty())
            file.write(QByteArray(key) + '='
                + QByteArray::fromStdString(value).toPercentEncoding(kKeptAsTyped) + '\n');
    }
    // commit returns false when any write failed, and the old file is then left in place.
    return file.commit();
}

} // namespace avicap
