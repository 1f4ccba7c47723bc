// SPDX-License-Identifier: GPL-3.0-or-later
// Prints the capture drivers as the program's probe finds them, a line an
// index that answers: "index<TAB>name<TAB>version". The end-to-end cases read
// it to see each camera listed once.

#include "platform/avicap/avicap.h"

#include <array>
#include <cstdio>

int main()
{
    for (UINT index = 0; index < 10; ++index) {
        std::array<char, 80> name{};
        std::array<char, 100> version{};
        if (capGetDriverDescriptionA(index, name.data(), static_cast<int>(name.size()), version.data(),
                static_cast<int>(version.size())))
            std::printf("%u\t%s\t%s\n", index, name.data(), version.data());
    }
    return 0;
}
