// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary command strings through the media command interpreter, in an
// empty folder, so that no command reaches a real file.
#include "platform/mci/mci.h"

#include "FuzzApplication.h"

#include <QTemporaryDir>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzApplication();
    static QTemporaryDir emptyFolder;
    if (!emptyFolder.isValid() || chdir(emptyFolder.path().toLocal8Bit().constData()) != 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first byte is the reply buffer's length; a path could leave the folder.
    if (size == 0 || std::memchr(data, '/', size))
        return -1;
    const std::string command(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::array<char, 256> reply;
    reply.fill('\xAA');
    const UINT length = data[0];
    const MCIERROR error = mciSendStringA(command.c_str(), reply.data(), length, 0);
    // A reply always ends within the buffer it was given.
    if (error == 0 && length > 0 && !std::memchr(reply.data(), '\0', length))
        std::abort();
    return 0;
}
