// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/VideoCap.h"
#include "platform/avicap/driver.h"
#include "platform/avicap/virtual/VirtualCamera.h"
#include "platform/vcl/vcl.h"
#include "platform/win/win.h"

#include "CaseName.h"
#include "FolderFiles.h"
#include "ScratchVolume.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace lorvix::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kVolumeBytes = 4 << 20;
// 640 × 480 × 3 + 54 is 921654 bytes, one 24-bit bitmap of a camera frame with its 54-byte header;
// NearlyFull leaves half of that free, 460827 bytes, so a save can start writing but cannot
// finish.
constexpr std::size_t kFrameFileBytes = 640 * 480 * 3 + 54;
// The virtual driver installed in SetUp shows this colour, so a grabbed snapshot must carry it at
// its centre.
constexpr QRgb kCameraColour = 0x336699;
// Differs from the grey old target and the red source, so showsColour can only pass when this save
// reached the target.
constexpr QRgb kSavedColour = 0x20C040;

enum class Fault { ReadOnly, Full, NearlyFull };

QImage plainBitmap(QRgb colour)
{
    QImage bitmap(640, 480, QImage::Format_BGR888);
    bitmap.fill(QColor(colour));
    return bitmap;
}

// Checks the size and only the centre pixel; pixel() reports the alpha as 0xFF, so it is added to
// the RGB value before comparing.
bool showsColour(const std::string& path, QRgb colour)
{
    const QImage bitmap = vcl::loadBitmapFile(path);
    return bitmap.size() == QSize(640, 480) && bitmap.pixel(320, 240) == (0xFF000000 | colour);
}

// One way the program writes a file in the folder, and how to tell that the
// target holds what it wrote.
struct WriteCase : NamedCase {
    std::function<void(const fs::path& folder, const std::string& target)> write;
    std::function<bool(const fs::path& folder, const std::string& target)> written;
};

struct FaultCase : NamedCase {
    WriteCase operation;
    Fault fault;
};

// Makes sure a save into a folder that is read-only, full or nearly full
// leaves the folder as it was (no new file, no partial file, no temporary,
// the old target whole) and that the same save works once the fault is gone.
// A failure looks like a truncated snapshot or a ".part" file left behind.
class FolderFault : public ::testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override
    {
        if (!volume.mounted())
            GTEST_SKIP() << volume.reason();
        // The driver must be in place before OpenCaptureWindow connects to it.
        avicap::installDriver(0, avicap::makeVirtualDriver("color:336699"));
        panel.resize(320, 240);
        VideoCap::SetHostPanel(&panel);
        ASSERT_TRUE(VideoCap::OpenCaptureWindow());
        VideoCap::StartPreview();
        // The old target and the source are made before any fault, so both belong to the listing
        // that every check compares against.
        ASSERT_TRUE(vcl::saveBitmapFile(plainBitmap(0x808080), target()));
        ASSERT_TRUE(vcl::saveBitmapFile(plainBitmap(0xC00000), source()));
    }

    void TearDown() override
    {
        VideoCap::CloseCaptureWindow();
        VideoCap::SetHostPanel(nullptr);
        avicap::installDriver(0, nullptr);
    }

    std::string target() const { return (volume.path() / "Lorvix_2026.12.15_9.5.7.bmp").string(); }
    std::string source() const { return (volume.path() / "now.bmp").string(); }

    // Full leaves no free bytes; NearlyFull leaves room for half a frame file, which tests the
    // case where a write fails partway through.
    void makeFault(Fault fault)
    {
        if (fault == Fault::ReadOnly)
            ASSERT_TRUE(volume.setReadOnly(true));
        else
            ASSERT_TRUE(volume.fill(fault == Fault::Full ? 0 : kFrameFileBytes / 2));
    }

    void endFault(Fault fault)
    {
        if (fault == Fault::ReadOnly)
            ASSERT_TRUE(volume.setReadOnly(false));
        else
            ASSERT_TRUE(volume.giveBackSpace());
    }

    ScratchVolume volume{kVolumeBytes};
    QWidget panel;
};

TEST_P(FolderFault, LeavesFolderAsItWasAndWorksOnceFaultEnds)
{
    const WriteCase& operation = GetParam().operation;
    const FolderFiles before = filesIn(volume);
    // The snapshot is taken before the fault, while the folder can still be read in its normal
    // state.
    makeFault(GetParam().fault);
    operation.write(volume.path(), target());
    // A failed save must leave exactly the listing taken before: no new file, no leftover
    // temporary, and the old target still there as it was.
    EXPECT_EQ(filesIn(volume), before);

    endFault(GetParam().fault);
    operation.write(volume.path(), target());
    EXPECT_TRUE(operation.written(volume.path(), target()));
    FolderFiles after = filesIn(volume);
    // erase returns 1 only when the target is in the listing, and it removes the target so that
    // the rest can be compared with the folder as it was.
    EXPECT_EQ(after.erase(fs::path(target()).filename().string()), 1u);
    FolderFiles untouched = before;
    untouched.erase(fs::path(target()).filename().string());
    EXPECT_EQ(after, untouched);
}

const WriteCase kGrabAndSave{{"GrabAndSave"},
    [](const fs::path&, const std::string& target) {
        VideoCap::SetImageFileName(target);
        VideoCap::GrabToFile();
        VideoCap::ResumePreview();
    },
    [](const fs::path&, const std::string& target) { return showsColour(target, kCameraColour); }};

const WriteCase kCopyFile{{"CopyFileA"},
    [](const fs::path& folder, const std::string& target) {
        // The last argument false lets the copy overwrite the target, which SetUp has already
        // made.
        CopyFileA((folder / "now.bmp").c_str(), target.c_str(), false);
    },
    [](const fs::path& folder, const std::string& target) {
        return readWhole(target) == readWhole(folder / "now.bmp");
    }};

const WriteCase kSaveBitmap{{"SaveBitmapFile"},
    [](const fs::path&, const std::string& target) {
        vcl::saveBitmapFile(plainBitmap(kSavedColour), target);
    },
    [](const fs::path&, const std::string& target) { return showsColour(target, kSavedColour); }};

std::vector<FaultCase> faultCases()
{
    std::vector<FaultCase> cases;
    // There are 3 writes × 3 faults, 9 cases in all, named for example "CopyFileA_NearlyFull".
    for (const WriteCase& operation : {kGrabAndSave, kCopyFile, kSaveBitmap})
        for (const auto& [name, fault] : {std::pair{"ReadOnly", Fault::ReadOnly}, {"Full", Fault::Full},
                 {"NearlyFull", Fault::NearlyFull}})
            cases.push_back({{operation.name + "_" + name}, operation, fault});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Saves, FolderFault, ::testing::ValuesIn(faultCases()), CaseName());

} // namespace
} // namespace lorvix::testing
