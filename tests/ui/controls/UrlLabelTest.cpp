// SPDX-License-Identifier: GPL-3.0-or-later
// Makes sure the link label opens the right target at the right moment,
// shows its colours while pressed, copies its caption, carries the hand
// cursor, and takes the values stored in a layout; a failure names the rule.
#include "controls/UrlLabel.h"

#include "TryWait.h"
#include "platform/vcl/vcl.h"
#include "platform/win/win.h"
#include "ui_LinkForm.h"

#include <QBitmap>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

// The two colours the tests expect from the label: blue is the resting text colour, and purple is
// the default ActiveColor shown while the left button is held.
const QColor kBlue(0x00, 0x00, 0xFF);
const QColor kPurple(0x80, 0x00, 0x80);

// Reads the Active-group WindowText entry of the palette, so the tests see the colour the label
// shows now rather than the value ActiveColor holds.
QColor shownColor(const QLabel& label)
{
    return label.palette().color(QPalette::Active, QPalette::WindowText);
}

// Keeps the order and any duplicates of the recorded targets, so two opens of one target show up
// as two entries when QTEST compares this list with the "opened" column.
QStringList toStringList(const std::vector<std::string>& texts)
{
    QStringList list;
    for (const std::string& text : texts)
        list << QString::fromStdString(text);
    return list;
}

} // namespace

class UrlLabelTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startsAsBlueUnderlinedLink();
    void clickOpensTarget_data();
    void clickOpensTarget();
    void showsActiveColorWhileHeldAndWhileOpening();
    void releaseOutsideRestoresColourAndOpensNothing();
    void rightButtonChangesNoColour();
    void doubleClickOpensOnce();
    void contextMenuCopiesCaption();
    void menuKeyOpensContextMenu();
    void carriesHandCursorAsScreenCursorFive();
    void loadsOnlyProgramCursors_data();
    void loadsOnlyProgramCursors();
    void shellOpensOnlyForOpen_data();
    void shellOpensOnlyForOpen();
    void storedLayoutReplacesDefaults();

private:
    // window_ owns the label through Qt parenting: resetting window_ in cleanup deletes label_, so
    // label_ must not be touched after that.
    std::unique_ptr<QWidget> window_;
    TUrlLabel* label_ = nullptr;
    // opened_ records every target passed to the opener installed in init, in call order;
    // colourWhileOpening_ keeps the colour the label showed during the most recent open.
    std::vector<std::string> opened_;
    QColor colourWhileOpening_;
};

// Every test function and data row starts with a new window and label, captioned and with no URL,
// so colours, opens and menus never carry over.
void UrlLabelTest::init()
{
    opened_.clear();
    window_ = std::make_unique<QWidget>();
    window_->resize(200, 60);
    label_ = new TUrlLabel(window_.get());
    label_->setGeometry(10, 10, 150, 20);
    label_->setText("https://caption.example/");
    // Stands in for the shell launch: it records the target, samples the label's shown colour
    // during the open and reports success.
    setShellOpener([this](const std::string& file) {
        opened_.push_back(file);
        colourWhileOpening_ = shownColor(*label_);
        return true;
    });
    window_->show();
    // Synthetic mouse events need a shown, exposed window, so the test fails early if it never
    // appears.
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
}

void UrlLabelTest::cleanup()
{
    // The opener is cleared before the window is destroyed, because its lambda captures this and
    // reads label_.
    setShellOpener(nullptr);
    window_.reset();
}

void UrlLabelTest::startsAsBlueUnderlinedLink()
{
    QCOMPARE(label_->URL(), QString());
    QCOMPARE(label_->ActiveColor(), kPurple);
    QCOMPARE(shownColor(*label_), kBlue);
    QVERIFY(label_->font().underline());
}

void UrlLabelTest::clickOpensTarget_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QStringList>("opened");

    QTest::newRow("empty URL opens the caption")
        << ""
        << "https://caption.example/" << QStringList{"https://caption.example/"};
    QTest::newRow("URL of blanks opens the caption")
        << "   "
        << "https://caption.example/" << QStringList{"https://caption.example/"};
    QTest::newRow("URL of tabs and control characters opens the caption")
        << QString("\t\x01\x1f \n") << "https://caption.example/" << QStringList{"https://caption.example/"};
    QTest::newRow("URL is opened untrimmed") << " https://url.example/\t"
                                             << "caption" << QStringList{" https://url.example/\t"};
    QTest::newRow("URL wins over a blank caption") << "https://url.example/"
                                                   << " " << QStringList{"https://url.example/"};
    QTest::newRow("caption is opened untrimmed") << ""
                                                 << " www.example.org " << QStringList{" www.example.org "};
    QTest::newRow("blank URL and caption open nothing") << " \t" << QString("\x02 ") << QStringList{};
    QTest::newRow("empty URL and caption open nothing") << ""
                                                        << "" << QStringList{};
}

void UrlLabelTest::clickOpensTarget()
{
    QFETCH(QString, url);
    QFETCH(QString, caption);
    label_->setURL(url);
    label_->setText(caption);
    QSignalSpy clicks(label_, &TUrlLabel::clicked);

    QTest::mouseClick(label_, Qt::LeftButton);

    QCOMPARE(clicks.count(), 1);
    QTEST(toStringList(opened_), "opened");
}

void UrlLabelTest::showsActiveColorWhileHeldAndWhileOpening()
{
    QTest::mousePress(label_, Qt::LeftButton);
    QCOMPARE(shownColor(*label_), kPurple);
    QTest::mouseRelease(label_, Qt::LeftButton);
    QCOMPARE(opened_.size(), 1u);
    QCOMPARE(colourWhileOpening_, kPurple);
    QCOMPARE(shownColor(*label_), kBlue);

    // A changed ActiveColor shows on the next press, and the resting colour stays blue.
    label_->setActiveColor(Qt::red);
    QTest::mousePress(label_, Qt::LeftButton);
    QCOMPARE(shownColor(*label_), QColor(Qt::red));
    QTest::mouseRelease(label_, Qt::LeftButton);
    QCOMPARE(shownColor(*label_), kBlue);
}

void UrlLabelTest::releaseOutsideRestoresColourAndOpensNothing()
{
    QSignalSpy clicks(label_, &TUrlLabel::clicked);
    QTest::mousePress(label_, Qt::LeftButton);
    // The release at (-5, -5) falls outside the label, so it only restores the colour and counts
    // as no click.
    QTest::mouseRelease(label_, Qt::LeftButton, {}, QPoint(-5, -5));
    QCOMPARE(shownColor(*label_), kBlue);
    QCOMPARE(clicks.count(), 0);
    QVERIFY(opened_.empty());
}

void UrlLabelTest::rightButtonChangesNoColour()
{
    QSignalSpy clicks(label_, &TUrlLabel::clicked);
    // Only the left button colours the label or opens a target; the right button does neither.
    QTest::mousePress(label_, Qt::RightButton);
    QCOMPARE(shownColor(*label_), kBlue);
    QTest::mouseRelease(label_, Qt::RightButton);
    QCOMPARE(shownColor(*label_), kBlue);
    QCOMPARE(clicks.count(), 0);
    QVERIFY(opened_.empty());
}

void UrlLabelTest::doubleClickOpensOnce()
{
    // What a double click delivers: press, release, double-click press, release.
    QTest::mouseClick(label_, Qt::LeftButton);
    QTest::mouseDClick(label_, Qt::LeftButton);
    QCOMPARE(shownColor(*label_), kPurple);
    QTest::mouseRelease(label_, Qt::LeftButton);
    QCOMPARE(opened_.size(), 1u);
    QCOMPARE(shownColor(*label_), kBlue);
}

void UrlLabelTest::contextMenuCopiesCaption()
{
    QGuiApplication::clipboard()->clear();
    auto* menu = label_->findChild<QMenu*>();
    QVERIFY(menu);
    // The menu already exists as a child of the label before any request; the press alone must not
    // show it.
    QTest::mousePress(label_, Qt::RightButton, {}, QPoint(5, 5));
    QVERIFY2(!menu->isVisible(), "the menu waits for the release");
    QTest::mouseRelease(label_, Qt::RightButton, {}, QPoint(5, 5));
    LORVIX_TRY_VERIFY(menu->isVisible());
    QCOMPARE(menu->actions().size(), 1);
    QCOMPARE(menu->actions().front()->text(), "Copy");
    // Copy puts the caption on the clipboard. The URL here is empty, and the action opens nothing.
    menu->actions().front()->trigger();
    menu->close();

    QCOMPARE(QGuiApplication::clipboard()->text(), "https://caption.example/");
    QCOMPARE(shownColor(*label_), kBlue);
    QVERIFY(opened_.empty());
}

void UrlLabelTest::menuKeyOpensContextMenu()
{
    auto* menu = label_->findChild<QMenu*>();
    QVERIFY(menu);
    // A Keyboard-reason event, carrying both a local and a global position, must open the same
    // menu as the right button does.
    QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(5, 5), label_->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(label_, &request);
    LORVIX_TRY_VERIFY(menu->isVisible());
    menu->close();
}

// The label's cursor must equal screen cursor 5: a 32 by 32 bitmap cursor whose hot spot is at (5,
// 0).
void UrlLabelTest::carriesHandCursorAsScreenCursorFive()
{
    const QCursor cursor = label_->cursor();
    QCOMPARE(cursor, vcl::screenCursor(5));
    QCOMPARE(cursor.shape(), Qt::BitmapCursor);
    QCOMPARE(cursor.hotSpot(), QPoint(5, 0));
    const QImage shape = cursor.bitmap().toImage();
    const QImage mask = cursor.mask().toImage();
    QCOMPARE(shape.size(), QSize(32, 32));
    QCOMPARE(mask.size(), QSize(32, 32));
    // The fingertip at the hot spot is drawn black; the corner opposite is clear.
    QCOMPARE(QColor(mask.pixel(5, 0)), QColor(Qt::black));
    QCOMPARE(QColor(shape.pixel(5, 0)), QColor(Qt::black));
    QCOMPARE(QColor(mask.pixel(31, 31)), QColor(Qt::white));
}

// LoadCursorA must find HAND only in the program's own module. An unknown name, a null instance or
// another module's handle must each give a null cursor.
void UrlLabelTest::loadsOnlyProgramCursors_data()
{
    QTest::addColumn<HINSTANCE>("instance");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("loaded");

    QTest::newRow("HAND of the program") << GetModuleHandleA(nullptr) << "HAND" << true;
    QTest::newRow("a name without resource") << GetModuleHandleA(nullptr) << "FOOT" << false;
    QTest::newRow("HAND of no module") << HINSTANCE(0) << "HAND" << false;
    QTest::newRow("HAND of another module") << GetModuleHandleA("user32") << "HAND" << false;
}

void UrlLabelTest::loadsOnlyProgramCursors()
{
    QFETCH(HINSTANCE, instance);
    QFETCH(QString, name);
    QFETCH(bool, loaded);
    const HCURSOR cursor = LoadCursorA(instance, name.toLocal8Bit().constData());
    QCOMPARE(cursor != 0, loaded);
    // Loading the same name again must return the same handle.
    QCOMPARE(LoadCursorA(instance, name.toLocal8Bit().constData()), cursor);
    // cursorFromHandle turns a null handle into the arrow shape.
    QCOMPARE(cursorFromHandle(cursor).shape(), loaded ? Qt::BitmapCursor : Qt::ArrowCursor);
}

// A null operation and "OPEN" both count as open, matched without regard to case. Any other
// operation, or an empty file, neither reaches the opener nor succeeds.
void UrlLabelTest::shellOpensOnlyForOpen_data()
{
    QTest::addColumn<QString>("operation"); // null: no operation given
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<bool>("succeeds");

    QTest::newRow("open") << "open"
                          << "https://a.example/" << true << true;
    QTest::newRow("open in capitals") << "OPEN"
                                      << "https://a.example/" << true << true;
    QTest::newRow("no operation opens") << QString() << "https://a.example/" << true << true;
    QTest::newRow("another operation") << "print"
                                       << "https://a.example/" << false << false;
    QTest::newRow("empty file") << "open"
                                << "" << false << false;
}

void UrlLabelTest::shellOpensOnlyForOpen()
{
    QFETCH(QString, operation);
    QFETCH(QString, file);
    // The Latin-1 bytes stay in a named local so that constData remains valid through the call. A
    // null operation passes nullptr rather than an empty string.
    const QByteArray operationBytes = operation.toLatin1();
    const HINSTANCE result
        = ShellExecuteA(GetDesktopWindow(), operation.isNull() ? nullptr : operationBytes.constData(),
            file.toLocal8Bit().constData(), nullptr, nullptr, SW_SHOWNORMAL);
    // "opens" checks whether the opener set in init was reached; "succeeds" uses the shell
    // convention that results above 32 mean success.
    QTEST(!opened_.empty(), "opens");
    QTEST(result > 32, "succeeds");
}

// The LinkForm layout sets values on StoredLabel, and these must override the constructor's
// defaults. PlainLabel sets none, so it keeps the blue, underlined link with screen cursor 5.
void UrlLabelTest::storedLayoutReplacesDefaults()
{
    QWidget form;
    Ui::LinkForm layout;
    layout.setupUi(&form);

    QCOMPARE(layout.StoredLabel->URL(), "https://stored.example/");
    QCOMPARE(layout.StoredLabel->ActiveColor(), QColor(Qt::red));
    QVERIFY(!layout.StoredLabel->font().underline());
    QCOMPARE(layout.StoredLabel->font().pointSize(), 12);
    QCOMPARE(layout.StoredLabel->cursor().shape(), Qt::CrossCursor);

    QCOMPARE(layout.PlainLabel->URL(), QString());
    QCOMPARE(layout.PlainLabel->ActiveColor(), kPurple);
    QVERIFY(layout.PlainLabel->font().underline());
    QCOMPARE(shownColor(*layout.PlainLabel), kBlue);
    QCOMPARE(layout.PlainLabel->cursor(), vcl::screenCursor(5));

    // Joining the buddy copies the up-down's position into the edit as text, so 3000 reads "3000".
    layout.UpDown2->setBuddy(layout.Edit2);
    QCOMPARE(layout.UpDown2->position(), 3000);
    QCOMPARE(layout.Edit2->text(), "3000");
}

// Unlike the window tests, this program only creates the application object before running the
// tests.
int main(int argc, char** argv)
{
    vcl::Application application(argc, argv);
    UrlLabelTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "UrlLabelTest.moc"
