// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace lorvix::testing {

// The user's configuration folder (XDG_CONFIG_HOME), a temporary one while it lives.
class ConfigurationFolder {
public:
    ConfigurationFolder()
        : saved_(qgetenv("XDG_CONFIG_HOME"))
        , had_(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", folder_.path().toLocal8Bit());
    }
    ConfigurationFolder(const ConfigurationFolder&) = delete;
    ConfigurationFolder& operator=(const ConfigurationFolder&) = delete;
    ~ConfigurationFolder()
    {
        if (had_)
            qputenv("XDG_CONFIG_HOME", saved_);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

    // Where the capture service keeps the camera chosen last.
    QString rememberedFile() const { return folder_.path() + "/lorvix/camera"; }

private:
    QTemporaryDir folder_;
    QByteArray saved_;
    bool had_;
};

} // namespace lorvix::testing
