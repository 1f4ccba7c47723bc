// SPDX-License-Identifier: GPL-3.0-or-later
// Makes sure "Démarrer" enables exactly the dialog buttons the camera driver
// offers, and disables itself for the rest of the run.

#include "WindowTestSupport.h"

#include "capture/VideoCap.h"
#include "platform/avicap/driver.h"

#include <QAbstractButton>
#include <QTemporaryDir>

#include <memory>

namespace {

// A still camera whose dialogs show what the test asks for.
class DialogCamera : public avicap::Camera {
public:
    // Publishes one 32 by 24 frame before any caller asks, so the window has a picture as soon as
    // it connects; the buffer holds three bytes per pixel, 32 * 24 * 3 = 2304, all set to the same
    // value.
    DialogCamera(bool format, bool source)
        : format_(format)
        , source_(source)
    {
        auto frame = std::make_shared<avicap::Frame>();
        frame->width = 32;
        frame->height = 24;
        frame->bgr.assign(32 * 24 * 3, 0x80);
        frame->captured = avicap::Clock::now();
        slot_.publish(std::move(frame));
    }

    avicap::FrameSlot& frames() override { return slot_; }
    // An empty list here is the case the test expects to leave "VideoFormatBtn" disabled; one
    // entry is the case it expects to enable it.
    std::vector<avicap::PixelFormat> pixelFormats() override
    {
        if (!format_)
            return {};
        // Uses the same code and size that format() reports, so the one listed format is also the
        // current one.
        return {{0x33524742, "BGR", {{32, 24, {{1, 30}}}}}};
    }
    avicap::StreamFormat format() override { return {0x33524742, 32, 24, {1, 30}}; }
    bool setFormat(const avicap::StreamFormat&) override { return true; }
    // Two inputs when the source dialog is wanted and none otherwise; the test ties
    // "VideoSourceBtn" being enabled to this flag alone.
    std::vector<avicap::Input> inputs() override
    {
        if (!source_)
            return {};
        return {{0, "Camera"}, {1, "Composite"}};
    }
    std::uint32_t input() override { return 0; }
    bool setInput(std::uint32_t) override { return true; }
    std::vector<avicap::Control> controls() override { return {}; }
    bool setControl(std::uint32_t, std::int64_t) override { return false; }

private:
    avicap::FrameSlot slot_;
    bool format_;
    bool source_;
};

class DialogDriver : public avicap::Driver {
public:
    DialogDriver(bool format, bool source)
        : format_(format)
        , source_(source)
    {
    }

    bool describe(std::string& name, std::string& version) override
    {
        name = "Dialog camera";
        // Moved in whole: GCC 12 sees no bound on a copy into the caller's string.
        version = std::string("1");
        return true;
    }
    // Each call builds a new camera with the flags given to the driver, so every connection in a
    // row sees the same dialogs.
    std::unique_ptr<avicap::Camera> connect() override
    {
        return std::make_unique<DialogCamera>(format_, source_);
    }

private:
    bool format_;
    bool source_;
};

} // namespace

class StartCommandTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void dialogButtonsFollowTheDriver_data();
    void dialogButtonsFollowTheDriver();
};

// Runs after every row: it closes any capture still open, then installs a null driver in slot 0,
// so the next row starts with only the driver it installs itself.
void StartCommandTest::cleanup()
{
    VideoCap::CloseCaptureWindow();
    avicap::installDriver(0, nullptr);
}

void StartCommandTest::dialogButtonsFollowTheDriver_data()
{
    QTest::addColumn<bool>("format");
    QTest::addColumn<bool>("source");

    // The four rows cover every combination of the two flags, each in both states.
    QTest::newRow("source dialog only") << false << true;
    QTest::newRow("format dialog only") << true << false;
    QTest::newRow("format and source dialogs") << true << true;
    QTest::newRow("no dialog") << false << false;
}

void StartCommandTest::dialogButtonsFollowTheDriver()
{
    QFETCH(bool, format);
    QFETCH(bool, source);

    // The driver goes in before the window is built, so the window's capture uses this driver.
    avicap::installDriver(0, std::make_shared<DialogDriver>(format, source));
    QTemporaryDir folder;
    TVideo window;
    // The folder path gets a trailing slash; the temporary directory is removed when the test
    // returns.
    window.setWorkingFolder(QFile::encodeName(folder.path() + '/').toStdString());
    window.show();

    // Presses "Démarrer"; every check below reads the state this one click leaves behind.
    control<QAbstractButton>(window, "Button1")->click();
    QCOMPARE(control(window, "VideoFormatBtn")->isEnabled(), format);
    QCOMPARE(control(window, "VideoSourceBtn")->isEnabled(), source);
    // The display button stays disabled in every row, whatever the driver offers.
    QVERIFY(!control(window, "VideoDisplayBtn")->isEnabled());
    QVERIFY(!control(window, "Button1")->isEnabled());
    // The capture timer runs once capture has started.
    QVERIFY(timerOf(window)->isEnabled());
    // Closes the capture while the window and the temporary folder still exist; cleanup() closes
    // it again after the row.
    VideoCap::CloseCaptureWindow();
}

LORVIX_WINDOW_TEST_MAIN(StartCommandTest, )

#include "StartCommandTest.moc"
