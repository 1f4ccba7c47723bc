// SPDX-License-Identifier: GPL-3.0-or-later
// A UVC camera made of a USB gadget: run inside a machine with gadgetfs
// mounted and a UDC (dummy_hcd), it is attached to the machine's own USB host,
// where uvcvideo takes it. It stays attached until SIGTERM or SIGINT.
#include "Camera.h"
#include "Descriptors.h"
#include "Gadget.h"
#include "Pictures.h"
#include "Report.h"

#include <atomic>
#include <csignal>
#include <sched.h>
#include <sys/mman.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

std::atomic<bool> stopRequested = false;

void onStopSignal(int)
{
    stopRequested = true;
}

void onInterruptSignal(int) { }

// Without SA_RESTART, so that the signal ends a blocking read or write.
void handle(int signal, void (*handler)(int))
{
    struct sigaction action { };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

int usage()
{
    std::fprintf(stderr,
        "usage: lorvix-uvc-camera --frames DIR [--gadgetfs DIR] [--controller NAME]\n"
        "                         [--manufacturer TEXT] [--product TEXT] [--serial TEXT]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::string frames;
    std::string gadgetfs = "/dev/gadget";
    std::string controller = "dummy_udc";
    uvccam::Identity identity;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view option = argv[i];
        std::string* target = option == "--frames" ? &frames
            : option == "--gadgetfs"               ? &gadgetfs
            : option == "--controller"             ? &controller
            : option == "--manufacturer"           ? &identity.manufacturer
            : option == "--product"                ? &identity.product
            : option == "--serial"                 ? &identity.serial
                                                   : nullptr;
        if (!target)
            return usage();
        *target = argv[i + 1];
    }
    if (frames.empty() || argc % 2 == 0)
        return usage();

    std::string problem;
    auto formats = uvccam::loadFormats(frames, problem);
    if (!formats) {
        std::fprintf(stderr, "lorvix-uvc-camera: %s\n", problem.c_str());
        return 1;
    }
    handle(SIGTERM, onStopSignal);
    handle(SIGINT, onStopSignal);
    handle(uvccam::Streamer::kInterruptSignal, onInterruptSignal);

    // gadgetfs lets the host finish a request with data before we have read
    // the data; a request sent meanwhile makes gadgetfs lose both. The host
    // waits a dummy_hcd tick (4 ms) between requests: answering at real-time
    // priority, from locked memory, keeps us ahead of it.
    const sched_param priority{.sched_priority = 50};
    sched_setscheduler(0, SCHED_FIFO, &priority);
    mlockall(MCL_CURRENT | MCL_FUTURE);

    uvccam::Camera camera(std::move(*formats));
    uvccam::Gadget gadget(camera, identity, gadgetfs, controller);
    if (!gadget.attach()) {
        std::fprintf(stderr, "lorvix-uvc-camera: cannot attach through %s/%s: %s\n", gadgetfs.c_str(),
            controller.c_str(), std::strerror(errno));
        return 1;
    }
    uvccam::report("attached");
    return gadget.serve(stopRequested) ? 0 : 1;
}
