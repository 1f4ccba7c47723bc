// SPDX-License-Identifier: GPL-3.0-or-later
#include "Uvc.h"

#include "Command.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace uvc {
namespace {

namespace fs = std::filesystem;

// The first path that exists is the daemon started; the rest are not tried.
constexpr const char* kUdevDaemons[] = {"/usr/lib/systemd/systemd-udevd", "/lib/systemd/systemd-udevd"};
// How long a line the camera is to log may take under emulation.
constexpr std::chrono::seconds kLogWait{5};
// uvc-camera.sh's default.
constexpr int kCameraProcessor = 0;
// udev does nothing in a chroot, where the cases run, unless told to.
constexpr const char* kInChroot = "SYSTEMD_IGNORE_CHROOT=1 ";

// Set by tests/kernel/run-cases: the pictures made on the host before boot.
std::string framesFolder()
{
    // An unset variable gives an empty folder, and attach then passes no --frames option.
    const char* folder = std::getenv("LORVIX_UVC_FRAMES");
    return folder ? folder : "";
}

std::string quoted(const std::string& text)
{
    // Single quotes make a path with spaces reach sh as one word.
    return '\'' + text + '\'';
}

// The node printed after "capture " or "metadata ".
std::string nodeIn(const std::string& printed, const std::string& role)
{
    // Reads the output as word pairs and returns the second word of the first pair whose first
    // word is the role, e.g. "metadata" in "capture /dev/video2 metadata /dev/video3" gives
    // /dev/video3; empty if none matches.
    std::istringstream lines(printed);
    std::string name;
    std::string node;
    while (lines >> name >> node) {
        if (name == role)
            return node;
    }
    return {};
}

} // namespace

TestCamera::TestCamera()
{
    std::string pattern = (fs::temp_directory_path() / "lorvix-uvc-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place; state_ is set only when the folder was made.
    if (::mkdtemp(pattern.data()))
        state_ = pattern;
}

TestCamera::~TestCamera()
{
    // The camera is stopped through the script before its state folder under state_ is removed.
    lorvix::testing::commandOutput(script("stop"));
    std::error_code error;
    fs::remove_all(state_, error);
}

std::string TestCamera::script(const std::string& arguments) const
{
    // The script's stderr is appended to script.log in the state folder, which log() reads back.
    return "UVC_CAMERA_STATE=" + quoted(state_ + "/state")
        + " LORVIX_UVC_CAMERA=" + quoted(LORVIX_UVC_CAMERA_PROGRAM) + " sh "
        + quoted(LORVIX_UVC_CAMERA_SCRIPT) + ' ' + arguments + " 2>>" + quoted(state_ + "/script.log");
}

bool TestCamera::attach()
{
    std::string options;
    // Serial, product and frames are passed only while no state/pid file exists.
    if (!fs::exists(state_ + "/state/pid")) {
        options = " --serial " + std::string(kSerial) + " --product " + quoted(kProduct);
        if (!framesFolder().empty())
            options += " --frames " + quoted(framesFolder());
    }
    const std::string printed = lorvix::testing::commandOutput(script("attach" + options));
    capture_ = nodeIn(printed, "capture");
    metadata_ = nodeIn(printed, "metadata");
    // Attaching counts as done only when both a capture and a metadata node were printed.
    return !capture_.empty() && !metadata_.empty();
}

bool TestCamera::detach()
{
    // The echo runs only when the script exits with zero, so the exact comparison reports whether
    // detaching succeeded.
    return lorvix::testing::commandOutput(script("detach") + " && echo detached") == "detached\n";
}

std::string TestCamera::log() const
{
    std::ifstream in(state_ + "/state/log");
    // Missing files read as empty text, giving the camera log followed by the script's stderr.
    std::string text(std::istreambuf_iterator<char>(in), {});
    std::ifstream script(state_ + "/script.log");
    return text + std::string(std::istreambuf_iterator<char>(script), {});
}

bool TestCamera::loggedLine(const std::function<bool(const std::string&)>& wanted) const
{
    // The whole log is reread every 50 ms until kLogWait passes; the do-while reads it at least
    // once.
    const auto due = std::chrono::steady_clock::now() + kLogWait;
    do {
        std::ifstream in(state_ + "/state/log");
        for (std::string line; std::getline(in, line);) {
            if (wanted(line))
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < due);
    return false;
}

bool TestCamera::logged(const std::string& line) const
{
    return loggedLine([&](const std::string& logged) { return logged == line; });
}

bool TestCamera::loggedStart(const std::string& start) const
{
    return loggedLine([&](const std::string& logged) { return logged.starts_with(start); });
}

std::unique_ptr<TestCamera> CameraSuite::camera_;
bool CameraSuite::attached_ = false;
cpu_set_t CameraSuite::processors_{};

void CameraSuite::SetUpTestSuite()
{
    // The process's processors are saved, then it is pinned to kCameraProcessor before the camera
    // starts, so processes it spawns inherit that pinning.
    sched_getaffinity(0, sizeof processors_, &processors_);
    cpu_set_t cameras{};
    CPU_SET(kCameraProcessor, &cameras);
    sched_setaffinity(0, sizeof cameras, &cameras);
    camera_ = std::make_unique<TestCamera>();
    attached_ = camera_->attach();
}

void CameraSuite::TearDownTestSuite()
{
    camera_.reset();
    attached_ = false;
    // Affinity is restored only after the camera is stopped in reset().
    sched_setaffinity(0, sizeof processors_, &processors_);
}

void CameraSuite::SetUp()
{
    // A failed suite-level attach fails every case up front, printing the camera's logs.
    ASSERT_TRUE(attached_) << "the camera was not plugged in: " << camera_->log();
}

std::vector<std::vector<std::uint8_t>> fedPictures(const std::string& set)
{
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator entry(fs::path(framesFolder()) / "rgb" / set, error);
         !error && entry != fs::directory_iterator(); entry.increment(error))
        files.push_back(entry->path());
    // Sorting by path makes a picture's index in the result follow its file name order; an
    // unreadable folder gives no pictures.
    std::sort(files.begin(), files.end());
    std::vector<std::vector<std::uint8_t>> pictures;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        pictures.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return pictures;
}

Match nearestFed(const avicap::Frame& frame, const std::vector<std::vector<std::uint8_t>>& fed)
{
    const std::size_t pixels = static_cast<std::size_t>(frame.width) * frame.height;
    Match nearest;
    for (std::size_t index = 0; index < fed.size(); ++index) {
        const std::vector<std::uint8_t>& rgb = fed[index];
        // A fed picture is skipped when its size is not width*height*3 or the frame holds too few
        // bytes at its pixelBytes stride.
        if (rgb.size() != pixels * 3 || frame.bgr.size() < pixels * frame.pixelBytes)
            continue;
        std::uint64_t sum = 0;
        for (std::size_t pixel = 0; pixel < pixels; ++pixel) {
            const std::uint8_t* shown = &frame.bgr[pixel * frame.pixelBytes];
            const std::uint8_t* wanted = &rgb[pixel * 3];
            for (int channel = 0; channel < 3; ++channel)
                sum += static_cast<std::uint64_t>(std::abs(int{shown[2 - channel]} - int{wanted[channel]}));
        }
        // Mean absolute gap per channel, e.g. a 2x1 frame with sum 12 gives 12/6 = 2; only a
        // strictly smaller mean replaces the match, so ties keep the earlier index.
        const double mean = static_cast<double>(sum) / static_cast<double>(pixels * 3);
        if (mean < nearest.meanDifference)
            nearest = {mean, static_cast<int>(index)};
    }
    return nearest;
}

Udev::Udev()
{
    for (const char* daemon : kUdevDaemons) {
        if (!fs::exists(daemon))
            continue;
        lorvix::testing::commandOutput(std::string(kInChroot) + daemon + " --daemon >/dev/null 2>&1");
        // The nodes there already get their names as if just plugged in.
        lorvix::testing::commandOutput(
            std::string(kInChroot) + "udevadm trigger --action=add --subsystem-match=video4linux");
        settle();
        // running_ stays false when no daemon exists, and the destructor then does nothing.
        running_ = true;
        return;
    }
}

Udev::~Udev()
{
    if (!running_)
        return;
    lorvix::testing::commandOutput(std::string(kInChroot) + "udevadm control --exit");
    std::error_code error;
    // The /dev/v4l tree left by udev's naming is removed.
    fs::remove_all("/dev/v4l", error);
}

void Udev::settle() const
{
    // Waits for udev's event queue to empty, for at most 60 seconds.
    lorvix::testing::commandOutput(std::string(kInChroot) + "udevadm settle --timeout=60");
}

} // namespace uvc
