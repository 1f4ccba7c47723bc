// SPDX-License-Identifier: GPL-3.0-or-later
// Makes sure ten thousand snapshot ticks in a row through the real window and
// the virtual camera leave the process as they found it: the same open file
// descriptors, and resident memory within a few megabytes, measured after a
// warm-up. A failure looks like a descriptor, a bitmap or a frame kept by
// every tick.

#include "../WindowTestSupport.h"

#include "capture/VideoCap.h"
#include "main/Heap.h"
#include "platform/avicap/driver.h"
#include "platform/avicap/virtual/VirtualCamera.h"

#include "FolderFiles.h"
#include "ObservedCamera.h"
#include "ScratchVolume.h"

#include <QAbstractButton>
#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>
#include <QThreadPool>

#include <fstream>
#include <memory>

namespace {

using namespace lorvix::testing;
namespace fs = std::filesystem;

constexpr int kWarmUpTicks = 300;
constexpr int kTicks = 10'000;
constexpr long kRssGrowthBoundKiB = 8 * 1024;
#if defined(__SANITIZE_ADDRESS__)
// Freed blocks wait in AddressSanitizer's quarantine, so resident memory swings
// by megabytes either way; leaks are LeakSanitizer's to find in that build.
constexpr bool kResidentMemoryTells = false;
#else
constexpr bool kResidentMemoryTells = true;
#endif
constexpr std::uint32_t kBrightnessId = 1;
constexpr std::int64_t kBrightnessSwing = 60;

// Qt's image conversions keep idle pool threads for half a minute, each with a
// wake-up descriptor of its own: they are let go first, so that only what the
// ticks left open is counted.
int openDescriptors()
{
    QThreadPool::globalInstance()->waitForDone();
    return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long kib = -1;
    while (status >> key)
        if (key == "VmRSS:" && status >> kib)
            return kib;
    return kib;
}

} // namespace

class SoakTest : public QObject {
    Q_OBJECT

private slots:
    void tenThousandTicksKeepDescriptorsAndMemoryFlat();

private:
    // Every tick moves (the brightness swings), so that each one saves,
    // rotates, loads both files, compares and copies.
    void runTicks(int count);

    std::shared_ptr<lorvix::bench::ObservedDriver> driver_;
    std::unique_ptr<TVideo> window_;
    int ticks_ = 0;
};

void SoakTest::runTicks(int count)
{
    for (int tick = 0; tick < count; ++tick, ++ticks_) {
        driver_->camera()->setControl(kBrightnessId, ticks_ % 2 ? kBrightnessSwing : -kBrightnessSwing);
        window_->Timer1Timer();
        QCoreApplication::processEvents();
    }
}

void SoakTest::tenThousandTicksKeepDescriptorsAndMemoryFlat()
{
    // A tmpfs of its own where it may: the ticks then measure the program,
    // not the disk's flushes.
    ScratchVolume volume(16 << 20);
    QTemporaryDir fallback;
    const fs::path working = volume.mounted() ? volume.path() : fs::path(fallback.path().toStdString());

    // The virtual camera's "frames:" source hands over one picture per grab,
    // so that the ticks need not wait for a frame period.
    QTemporaryDir frames;
    QImage picture(320, 240, QImage::Format_BGR888);
    picture.fill(QColor(128, 128, 128));
    QVERIFY(picture.save(frames.filePath(QStringLiteral("000.bmp")), "BMP"));
    driver_ = std::make_shared<lorvix::bench::ObservedDriver>(
        avicap::makeVirtualDriver("frames:" + frames.path().toStdString()));
    avicap::installDriver(0, driver_);

    window_ = std::make_unique<TVideo>();
    window_->setWorkingFolder(working.string() + "/");
    window_->setClock([] { return QDateTime(QDate(2026, 12, 15), QTime(9, 5, 7)); });
    window_->show();
    control<QAbstractButton>(*window_, "Button1")->click();
    timerOf(*window_)->setEnabled(false); // only the test's ticks
    QVERIFY(driver_->camera());

    runTicks(kWarmUpTicks);
    const int descriptorsBefore = openDescriptors();
    const long residentBefore = residentKiB();
    QElapsedTimer elapsed;
    elapsed.start();
    runTicks(kTicks);
    const double seconds = static_cast<double>(elapsed.elapsed()) / 1000;
    const int descriptorsAfter = openDescriptors();
    const long residentAfter = residentKiB();
    qInfo("%d ticks in %.1f s; open descriptors %d -> %d; VmRSS %ld -> %ld KiB", kTicks, seconds,
        descriptorsBefore, descriptorsAfter, residentBefore, residentAfter);

    // The last tick moved too, so its frame is the kept snapshot.
    QCOMPARE(readWhole(working / "Lorvix_2026.12.15_9.5.7.bmp"), readWhole(working / "now.bmp"));
    QCOMPARE(descriptorsAfter, descriptorsBefore);
    if (kResidentMemoryTells)
        QVERIFY2(residentAfter - residentBefore < kRssGrowthBoundKiB,
            qPrintable(QStringLiteral("grew by %1 KiB").arg(residentAfter - residentBefore)));

    window_.reset();
    VideoCap::CloseCaptureWindow();
    avicap::installDriver(0, nullptr);
}

LORVIX_WINDOW_TEST_MAIN(SoakTest, mapLargeBlocksOnTheirOwn())

#include "SoakTest.moc"
