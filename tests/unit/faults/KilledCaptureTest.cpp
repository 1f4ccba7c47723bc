// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/vcl/vcl.h"

#include "Command.h"
#include "FolderFiles.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sys/wait.h>
#include <unistd.h>

namespace lorvix::testing {
namespace {

namespace fs = std::filesystem;

// The capture helper running in `folder`, its frame counts read line by line.
class CaptureChild {
public:
    CaptureChild(const fs::path& folder, long frames)
    {
        int output[2];
        if (::pipe(output) != 0)
            return;
        const std::string limit = std::to_string(frames);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(output[1], STDOUT_FILENO);
            ::close(output[0]);
            ::close(output[1]);
            if (::chdir(folder.c_str()) == 0)
                ::execl(LORVIX_CAPTURE_CHILD, LORVIX_CAPTURE_CHILD, limit.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(output[1]);
        lines_ = ::fdopen(output[0], "r");
    }
    CaptureChild(const CaptureChild&) = delete;
    CaptureChild& operator=(const CaptureChild&) = delete;
    ~CaptureChild()
    {
        if (pid_ > 0 && !waited_)
            kill();
        if (lines_)
            std::fclose(lines_);
    }

    // Reads counts until one reaches `frames`; false when the child ends first.
    bool waitForFrames(long frames)
    {
        char line[128];
        while (lines_ && std::fgets(line, sizeof line, lines_))
            if (std::atol(line) >= frames)
                return true;
        return false;
    }

    // The exit status once the child has ended by itself.
    int wait()
    {
        waitForFrames(std::numeric_limits<long>::max());
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void kill()
    {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        waited_ = true;
    }

private:
    pid_t pid_ = -1;
    FILE* lines_ = nullptr;
    bool waited_ = false;
};

long framesIn(const fs::path& video)
{
    const std::string count = commandOutput(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 '"
        + video.string() + "'");
    return count.empty() ? -1 : std::atol(count.c_str());
}

// Makes sure a capture that dies in the middle never damages the capture file
// before it, and that the next capture clears what the dead one left. A
// failure looks like a Video.avi without its index or a stale ".part" file.
class KilledCapture : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(folder); }
    void TearDown() override { fs::remove_all(folder); }

    const fs::path folder = fs::temp_directory_path() / ("lorvix-killed-" + std::to_string(::getpid()));
    const fs::path video = folder / "Video.avi";
    const fs::path temporary = vcl::temporaryPathFor(video.string());
};

TEST_F(KilledCapture, KeepsPreviousFileWholeAndNextCaptureRemovesTemporary)
{
    ASSERT_EQ(CaptureChild(folder, 8).wait(), 0);
    ASSERT_EQ(framesIn(video), 8);
    const std::string previous = readWhole(video);

    {
        CaptureChild dying(folder, 0);
        ASSERT_TRUE(dying.waitForFrames(20));
        ASSERT_TRUE(fs::exists(temporary));
        dying.kill();
    }
    EXPECT_EQ(readWhole(video), previous);
    EXPECT_EQ(framesIn(video), 8);
    EXPECT_TRUE(fs::exists(temporary));

    ASSERT_EQ(CaptureChild(folder, 5).wait(), 0);
    EXPECT_EQ(framesIn(video), 5);
    EXPECT_FALSE(fs::exists(temporary));
}

} // namespace
} // namespace lorvix::testing
