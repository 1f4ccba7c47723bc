# SPDX-License-Identifier: GPL-3.0-or-later
# Cross-builds for arm64 with Debian's multiarch cross compilers
# (crossbuild-essential-arm64) and the :arm64 libraries; the machine's own
# moc, uic and rcc serve the arm64 Qt. The programs run through qemu-user
# (binfmt_misc), so tests and test discovery need no emulator named here.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(PKG_CONFIG_EXECUTABLE /usr/bin/aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config of the arm64 libraries")
# Libraries and headers of the target only; programs (moc, ffmpeg) of the machine.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
