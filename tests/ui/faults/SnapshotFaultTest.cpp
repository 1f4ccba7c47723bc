// SPDX-License-Identifier: GPL-3.0-or-later
// Makes sure the snapshot cycle of the real window rides out a working folder
// that turns read-only or full and a camera that goes away and comes back: a
// tick that cannot write leaves every snapshot and working file as it was,
// leaves no partial or temporary file and raises no error box, and the ticks
// write again once the fault is gone. A failure looks like a truncated
// now.bmp, a ".part" file, an error box, or a cycle that stays silent after.

#include "../WindowTestSupport.h"

#include "capture/VideoCap.h"
#include "platform/avicap/driver.h"
#include "platform/avicap/v4l2/v4l2.h"

#include "EmulatedDevice.h"
#include "FolderFiles.h"
#include "RecordingDriver.h"
#include "ScratchVolume.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFile>
#include <QImage>

#include <atomic>
#include <linux/videodev2.h>
#include <memory>
#include <thread>

namespace {

using namespace lorvix::testing;
namespace fs = std::filesystem;

enum class Fault { ReadOnly, Full, NearlyFull };

constexpr std::size_t kVolumeBytes = 8 << 20;
constexpr std::size_t kFrameFileBytes = 640 * 480 * 3 + 54;
constexpr std::uint32_t kDark = 0x202020;
constexpr std::uint32_t kBright = 0xE0E0E0;
constexpr int kLostTicks = 3;

QDateTime tickTime(int second)
{
    return QDateTime(QDate(2026, 12, 15), QTime(9, 5, second));
}

std::string snapshotName(int second)
{
    return "Lorvix_2026.12.15_9.5." + std::to_string(second) + ".bmp";
}

bool isBitmapOfSize(const fs::path& path, QSize size)
{
    return QImage(QString::fromStdString(path.string()), "BMP").size() == size;
}

// A folder's files as Qt Test can show them when two listings differ.
QString listing(const FolderFiles& files)
{
    QStringList lines;
    for (const auto& [name, summary] : files)
        lines << QString::fromStdString(name + ": " + summary);
    return lines.join(QStringLiteral("; "));
}

// The working pair after a tick's rotation: now.bmp has become prev.bmp.
void rotate(FolderFiles& files, bool rotates)
{
    if (!rotates || !files.count("now.bmp"))
        return;
    files["prev.bmp"] = files["now.bmp"];
    files.erase("now.bmp");
}

// Streams a mid-grey YUYV picture from the emulated device while it is
// plugged in, about as often as a camera would.
class DeviceFeeder {
public:
    explicit DeviceFeeder(std::shared_ptr<v4l2::testing::EmulatedDevice> device)
        : device_(std::move(device))
        , picture_(320 * 240 * 2, 0x80)
        , thread_([this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                if (feeding_)
                    device_->deliver(picture_);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        })
    {
    }

    void pause() { feeding_ = false; }
    void resume() { feeding_ = true; }
    // One picture that has reached the camera's frame slot.
    bool deliverOne() { return device_->deliverAndWaitTaken(picture_); }

private:
    std::shared_ptr<v4l2::testing::EmulatedDevice> device_;
    const std::vector<std::uint8_t> picture_;
    std::atomic<bool> feeding_ = true;
    std::jthread thread_;
};

} // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(v4l2::testing::Loss)

class SnapshotFaultTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void folderFaultKeepsFilesAndTicksResume_data();
    void folderFaultKeepsFilesAndTicksResume();
    void lostCameraWritesNothingAndTicksResume_data();
    void lostCameraWritesNothingAndTicksResume();
    void stalledCameraWritesNothingAndTicksResume();

private:
    void openWindow(const fs::path& folder, bool motionFilter);
    // One tick delivered as an event, so that an error escaping it reaches
    // the default error report as a timer's tick does.
    void tick(int second);
    void makeFault(Fault fault);
    void endFault(Fault fault);

    std::unique_ptr<ScratchVolume> volume_;
    std::unique_ptr<TVideo> window_;
    fs::path folder_;
    QStringList reports_;
};

void SnapshotFaultTest::init()
{
    reports_.clear();
    vcl::setExceptionReporter([this](const std::string& text) { reports_ << QString::fromStdString(text); });
    vcl::setMessageShower([this](const std::string& text) { reports_ << QString::fromStdString(text); });
}

void SnapshotFaultTest::cleanup()
{
    window_.reset();
    VideoCap::CloseCaptureWindow();
    avicap::installDriver(0, nullptr);
    vcl::setExceptionReporter(nullptr);
    vcl::setMessageShower(nullptr);
    volume_.reset();
    if (!folder_.empty()
        && (folder_.filename().string().starts_with("lorvix-lost-")
            || folder_.filename().string().starts_with("lorvix-stalled-")))
        fs::remove_all(folder_);
    folder_.clear();
}

void SnapshotFaultTest::openWindow(const fs::path& working, bool motionFilter)
{
    folder_ = working;
    window_ = std::make_unique<TVideo>();
    window_->setWorkingFolder(folder_.string() + "/");
    window_->show();
    if (control<QCheckBox>(*window_, "diff")->isChecked() != motionFilter)
        control<QCheckBox>(*window_, "diff")->click();
    control<QAbstractButton>(*window_, "Button1")->click();
    timerOf(*window_)->setEnabled(false); // only the test's ticks
}

void SnapshotFaultTest::tick(int second)
{
    window_->setClock([second] { return tickTime(second); });
    QMetaObject::invokeMethod(window_.get(), &TVideo::Timer1Timer, Qt::QueuedConnection);
    QCoreApplication::sendPostedEvents(window_.get(), QEvent::MetaCall);
}

void SnapshotFaultTest::makeFault(Fault fault)
{
    if (fault == Fault::ReadOnly)
        QVERIFY(volume_->setReadOnly(true));
    else
        QVERIFY(volume_->fill(fault == Fault::Full ? 0 : kFrameFileBytes / 2));
}

void SnapshotFaultTest::endFault(Fault fault)
{
    if (fault == Fault::ReadOnly)
        QVERIFY(volume_->setReadOnly(false));
    else
        QVERIFY(volume_->giveBackSpace());
}

void SnapshotFaultTest::folderFaultKeepsFilesAndTicksResume_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("motionFilter");
    QTest::addColumn<QSize>("faultFrame"); // the camera's frame size at the tick under the fault
    QTest::addColumn<bool>("saved"); // whether that tick's grab still fits

    const QSize same(640, 480);
    const QSize larger(1280, 720);
    QTest::newRow("read-only, every frame") << Fault::ReadOnly << false << same << false;
    QTest::newRow("read-only, motion filter") << Fault::ReadOnly << true << same << false;
    QTest::newRow("full, every frame") << Fault::Full << false << same << false;
    // Deleting prev.bmp makes room for now.bmp, but none is left for the copy.
    QTest::newRow("full, the rotation frees room") << Fault::Full << true << same << true;
    QTest::newRow("full beyond what the rotation frees") << Fault::Full << true << larger << false;
    QTest::newRow("nearly full, every frame") << Fault::NearlyFull << false << same << false;
    QTest::newRow("nearly full beyond what the rotation frees")
        << Fault::NearlyFull << true << larger << false;
}

// Two good ticks (with the filter: now.bmp, prev.bmp and one kept snapshot),
// one tick under the fault, one after it. Each tick's frame differs from the
// one before, so that the filter keeps it.
void SnapshotFaultTest::folderFaultKeepsFilesAndTicksResume()
{
    QFETCH(Fault, fault);
    QFETCH(bool, motionFilter);
    QFETCH(QSize, faultFrame);
    QFETCH(bool, saved);
    volume_ = std::make_unique<ScratchVolume>(kVolumeBytes);
    if (!volume_->mounted())
        QSKIP(volume_->reason().c_str());
    auto driver = std::make_shared<RecordingDriver>("Camera");
    avicap::installDriver(0, driver);
    openWindow(volume_->path(), motionFilter);
    RecordingCamera* camera = driver->camera();
    QVERIFY(camera);
    const auto grabAt = [camera](QSize size, std::uint32_t colour) {
        camera->setFormat({camera->format().fourcc, size.width(), size.height(), {1, 30}});
        camera->grabColour = colour;
    };

    grabAt(QSize(640, 480), kDark);
    tick(1);
    grabAt(QSize(640, 480), kBright);
    tick(2);
    const FolderFiles healthy = filesIn(*volume_);
    QCOMPARE(healthy.count(motionFilter ? "now.bmp" : snapshotName(2)), 1u);

    makeFault(fault);
    grabAt(faultFrame, kDark);
    tick(3);
    FolderFiles expected = healthy;
    rotate(expected, motionFilter && fault != Fault::ReadOnly); // a rotation needs no space
    if (saved)
        expected["now.bmp"] = filesIn(*volume_)["now.bmp"];
    QCOMPARE(listing(filesIn(*volume_)), listing(expected));
    if (saved)
        QVERIFY(isBitmapOfSize(volume_->path() / "now.bmp", faultFrame));
    QCOMPARE(reports_, QStringList());

    endFault(fault);
    grabAt(QSize(640, 480), saved ? kBright : kDark); // unlike the newest frame kept
    tick(4);
    QVERIFY(isBitmapOfSize(volume_->path() / snapshotName(4), QSize(640, 480)));
    if (motionFilter)
        QCOMPARE(readWhole(volume_->path() / "now.bmp"), readWhole(volume_->path() / snapshotName(4)));
    for (const auto& [name, file] : filesIn(*volume_))
        QVERIFY2(!name.ends_with(".part"), name.c_str());
    QCOMPARE(reports_, QStringList());
}

void SnapshotFaultTest::lostCameraWritesNothingAndTicksResume_data()
{
    QTest::addColumn<v4l2::testing::Loss>("loss");
    QTest::addColumn<bool>("motionFilter");

    QTest::newRow("poll error, every frame") << v4l2::testing::Loss::PollError << false;
    QTest::newRow("no device, motion filter") << v4l2::testing::Loss::DequeueNoDevice << true;
    QTest::newRow("I/O error, motion filter") << v4l2::testing::Loss::DequeueIoError << true;
}

// With the filter the target is now.bmp, which the rotation moves away
// first; without it, a new snapshot name each tick.
void SnapshotFaultTest::lostCameraWritesNothingAndTicksResume()
{
    QFETCH(v4l2::testing::Loss, loss);
    QFETCH(bool, motionFilter);
    auto device = std::make_shared<v4l2::testing::EmulatedDevice>(
        "/dev/video0", v4l2::testing::singleFormat(V4L2_PIX_FMT_YUYV, 320, 240));
    avicap::installDriver(0, v4l2::makeV4l2Driver("/dev/video0", device));
    const fs::path working = fs::temp_directory_path() / ("lorvix-lost-" + std::to_string(::getpid()));
    fs::create_directories(working);
    DeviceFeeder feeder(device);
    openWindow(working, motionFilter);
    const auto target
        = [&](int second) { return working / (motionFilter ? "now.bmp" : snapshotName(second)); };

    tick(1);
    QVERIFY(isBitmapOfSize(target(1), QSize(320, 240)));

    feeder.pause();
    device->unplug(loss);
    QVERIFY(device->waitUntil([](const auto& d) { return d.openDescriptors() == 0; }));
    for (int second = 2; second < 2 + kLostTicks; ++second) {
        FolderFiles expected = filesIn(working);
        rotate(expected, motionFilter);
        tick(second);
        QVERIFY(!fs::exists(target(second)));
        QCOMPARE(listing(filesIn(working)), listing(expected));
    }
    QCOMPARE(reports_, QStringList());

    device->replug();
    QVERIFY(feeder.deliverOne());
    feeder.resume();
    const int back = 2 + kLostTicks;
    tick(back);
    QVERIFY(isBitmapOfSize(target(back), QSize(320, 240)));
    QCOMPARE(reports_, QStringList());
}

// A camera that goes silent without an error is lost to the ticks until it
// delivers again; its stall limit is shortened from the program's 2 s.
void SnapshotFaultTest::stalledCameraWritesNothingAndTicksResume()
{
    auto device = std::make_shared<v4l2::testing::EmulatedDevice>(
        "/dev/video0", v4l2::testing::singleFormat(V4L2_PIX_FMT_YUYV, 320, 240));
    avicap::installDriver(0, v4l2::makeV4l2Driver("/dev/video0", device, {std::chrono::milliseconds(50)}));
    const fs::path working = fs::temp_directory_path() / ("lorvix-stalled-" + std::to_string(::getpid()));
    fs::create_directories(working);
    DeviceFeeder feeder(device);
    openWindow(working, false);

    tick(1);
    QVERIFY(isBitmapOfSize(working / snapshotName(1), QSize(320, 240)));

    feeder.pause();
    const int streamOns = device->streamOnCount();
    QVERIFY(device->waitUntil([streamOns](const auto& d) { return d.streamOnCount() > streamOns; }));
    for (int second = 2; second < 2 + kLostTicks; ++second) {
        const FolderFiles expected = filesIn(working);
        tick(second);
        QCOMPARE(listing(filesIn(working)), listing(expected));
    }
    QCOMPARE(reports_, QStringList());

    feeder.resume();
    QVERIFY(feeder.deliverOne());
    const int back = 2 + kLostTicks;
    tick(back);
    QVERIFY(isBitmapOfSize(working / snapshotName(back), QSize(320, 240)));
    QCOMPARE(reports_, QStringList());
}

LORVIX_WINDOW_TEST_MAIN(SnapshotFaultTest, )

#include "SnapshotFaultTest.moc"
