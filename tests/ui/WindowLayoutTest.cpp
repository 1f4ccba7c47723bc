// SPDX-License-Identifier: GPL-3.0-or-later
// Makes sure the window opens as its users know it: every control in its
// place with its caption, the hidden group out of reach, the keyboard focus
// on "Quitter", and the keys that press buttons.

#include "WindowTestSupport.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSignalSpy>

#include <cstdlib>
#include <memory>

// Each slot runs on a new window built by init() and destroyed by cleanup(), so no test sees
// focus, visibility or quit state left over from another.
class WindowLayoutTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void controlsSitWhereTheLayoutPutsThem_data();
    void controlsSitWhereTheLayoutPutsThem();
    void windowHasFixedOuterSizeCentredOnScreen();
    void titleBarOffersMinimizeButNoMaximize();
    void bitmapButtonsCarryNormalAndDisabledGlyphs_data();
    void bitmapButtonsCarryNormalAndDisabledGlyphs();
    void bitmapButtonsKeepGlyphMarginAndSpacing_data();
    void bitmapButtonsKeepGlyphMarginAndSpacing();
    void cameraPanelDrawsItsBevels();
    void tabOrderFollowsTheLayout();
    void keyboardFocusOpensOnQuitter();
    void tabVisitsOnlyVisibleEnabledControls();
    void keysPressTheButtons_data();
    void keysPressTheButtons();

private:
    // Expected geometry assumes text 13 pixels high; the ratio is 1.0 at that height, and, for
    // example, a font 16 pixels high gives 16 / 13 ≈ 1.23.
    double textScale() const { return window_->fontMetrics().height() / 13.0; }
    QRect scaled(const QRect& design) const;

    std::unique_ptr<TVideo> window_;
};

void WindowLayoutTest::init()
{
    window_ = std::make_unique<TVideo>();
    // Points the window at a folder under the temporary directory; these tests never start a
    // capture, so nothing is written there.
    window_->setWorkingFolder(QDir::tempPath().toStdString() + "/lorvix-layout-test-unused/");
    window_->show();
    window_->activateWindow();
    // Fails init() unless the window becomes active, since the focus and key tests need the
    // keyboard to reach it.
    QVERIFY(QTest::qWaitForWindowActive(window_.get()));
}

void WindowLayoutTest::cleanup()
{
    window_.reset();
}

// Scales and rounds each of the four values on its own; with a ratio of 1.2, Button1's {346, 40,
// 159, 25} becomes {415, 48, 191, 30}, since 346 * 1.2 = 415.2 and 159 * 1.2 = 190.8.
QRect WindowLayoutTest::scaled(const QRect& design) const
{
    const double ratio = textScale();
    return {qRound(design.x() * ratio), qRound(design.y() * ratio), qRound(design.width() * ratio),
        qRound(design.height() * ratio)};
}

void WindowLayoutTest::controlsSitWhereTheLayoutPutsThem_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("enabled");

    // The widget name also serves as the row tag; enabled defaults to true, so only the three
    // video buttons below pass false.
    const auto row
        = [](const char* name, QRect geometry, const char* caption, bool visible, bool enabled = true) {
              QTest::newRow(name) << QString::fromLatin1(name) << geometry << QString::fromUtf8(caption)
                                  << visible << enabled;
          };
    row("Panel1", {10, 10, 330, 250}, "", true);
    row("VideoArea", {5, 5, 320, 240}, "", true);
    row("Image1", {0, 0, 320, 240}, "", true);
    row("Label9", {344, 13, 49, 13}, "Intervalle :", true);
    row("Edit2", {398, 10, 67, 21}, "1", true);
    row("UpDown2", {465, 10, 15, 21}, "", true);
    row("Label10", {485, 13, 20, 13}, "sec.", true);
    row("Button1", {346, 40, 159, 25}, "Démarrer", true);
    // The three video buttons start disabled until a capture driver enables them.
    row("VideoDisplayBtn", {346, 109, 160, 25}, "Video - Display", true, false);
    row("VideoSourceBtn", {346, 139, 160, 25}, "Video - Source", true, false);
    row("VideoFormatBtn", {346, 168, 160, 25}, "Video - Format", true, false);
    row("CancelBtn", {346, 230, 159, 30}, "Quitter", true);
    row("diff", {8, 272, 265, 17}, "Enregistrer seulement si mouvement", true);
    row("Label8", {10, 304, 191, 13}, "Auteur : l'équipe Lorvix", true);
    row("UrlLabel1", {414, 302, 91, 13}, "lorvix.example", true);

    // Each row from here on must exist with its design geometry and caption but be hidden inside
    // the window; some sit beyond its 523-pixel outer width.
    row("VideoLabel", {16, 262, 8, 13}, "**", false);
    row("imgprev", {568, 216, 105, 105}, "", false);
    row("imgnow", {568, 400, 105, 105}, "", false);
    row("Label5", {570, 16, 116, 20}, "Capture Video", false);
    row("Label1", {712, 181, 19, 13}, "max", false);
    row("Label3", {813, 180, 42, 13}, "Seconds", false);
    row("Label4", {702, 120, 65, 13}, "capture video", false);
    row("Label2", {560, 80, 117, 52},
        "If you want to capture video, you have to activate the video driver first", false);
    row("Label6", {30, 469, 73, 13}, "Video playback", false);
    row("Label7", {232, 432, 201, 39},
        "If you want to playback the captured video, you have to activate the MCI-video driver:", false);
    row("StartVideoBtn", {704, 142, 75, 25}, "Start", false);
    row("StopVideoBtn", {784, 142, 75, 25}, "Stop", false);
    row("Edit1", {758, 177, 36, 21}, "3", false);
    row("UpDown1", {794, 177, 12, 21}, "", false);
    row("SingleImageBtn", {705, 78, 160, 25}, "Store single image", false);
    row("StartDspBtn", {30, 490, 75, 25}, "Start", false);
    row("StopDspBtn", {110, 490, 74, 25}, "Stop", false);
    row("VideoTBar", {22, 520, 551, 30}, "", false);
    row("StoreVideoFrameBBtn", {194, 490, 180, 25}, "Store single image", false);
    row("CapRBtn", {574, 140, 113, 17}, "Cap Driver", false);
    row("MciRBtn", {138, 442, 87, 17}, "MCI Driver", false);
    row("LoopCBox", {400, 489, 97, 17}, "Display-Loop", false);
}

void WindowLayoutTest::controlsSitWhereTheLayoutPutsThem()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(bool, visible);
    QFETCH(bool, enabled);

    const QWidget* widget = control(*window_, name.toLatin1().constData());
    const QRect expected = scaled(geometry);
    // Position and height must match exactly; only the width of a label may exceed the design.
    QCOMPARE(widget->pos(), expected.topLeft());
    QCOMPARE(widget->height(), expected.height());
    if (qobject_cast<const QLabel*>(widget)) {
        // A label grows to its text where the font is wider than the design's.
        QVERIFY(widget->width() >= expected.width());
        QCOMPARE(qobject_cast<const QLabel*>(widget)->text(), caption);
    } else {
        QCOMPARE(widget->width(), expected.width());
    }
    // Captions are compared for labels, buttons and line edits only; for any other widget the
    // caption column is not read.
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        QCOMPARE(button->text(), caption);
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget))
        QCOMPARE(edit->text(), caption);
    // isVisibleTo() checks the widget against the window itself, so a control hidden on its own
    // shows up as false here.
    QCOMPARE(widget->isVisibleTo(window_.get()), visible);
    QCOMPARE(widget->isEnabled(), enabled);
}

void WindowLayoutTest::windowHasFixedOuterSizeCentredOnScreen()
{
    // Compares the frame size, title bar and borders included; equal minimum and maximum sizes
    // mean the window cannot be resized.
    QCOMPARE(window_->frameGeometry().size(), QSize(523, 352));
    QCOMPARE(window_->minimumSize(), window_->maximumSize());
    QCOMPARE(window_->windowTitle(), QStringLiteral("Lorvix"));
    QVERIFY(!window_->windowIcon().isNull());
    // A tolerance of 2 pixels in total allows for rounding when halving odd sizes, such as the
    // 523-pixel width.
    const QPoint offCentre
        = window_->frameGeometry().center() - window_->screen()->availableGeometry().center();
    QVERIFY2(offCentre.manhattanLength() <= 2, "the window opens centred on the screen");
}

void WindowLayoutTest::titleBarOffersMinimizeButNoMaximize()
{
    const Qt::WindowFlags flags = window_->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
}

void WindowLayoutTest::bitmapButtonsCarryNormalAndDisabledGlyphs_data()
{
    QTest::addColumn<QString>("name");
    // Nine buttons, the visible and the hidden ones alike, must each have a glyph.
    for (const char* name : {"VideoDisplayBtn", "VideoSourceBtn", "VideoFormatBtn", "StartVideoBtn",
             "StopVideoBtn", "SingleImageBtn", "StartDspBtn", "StopDspBtn", "StoreVideoFrameBBtn"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void WindowLayoutTest::bitmapButtonsCarryNormalAndDisabledGlyphs()
{
    QFETCH(QString, name);
    const QIcon glyph = control<QAbstractButton>(*window_, name.toLatin1().constData())->icon();
    // Both modes are rendered at 16 by 16, so the two images can be compared pixel for pixel.
    const QImage normal = glyph.pixmap(QSize(16, 16), QIcon::Normal).toImage();
    const QImage disabled = glyph.pixmap(QSize(16, 16), QIcon::Disabled).toImage();
    QVERIFY(!normal.isNull());
    QVERIFY(!disabled.isNull());
    QVERIFY2(normal != disabled, "the disabled glyph is an image of its own");
}

void WindowLayoutTest::bitmapButtonsKeepGlyphMarginAndSpacing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("margin");
    QTest::addColumn<int>("spacing");

    // Three groups: margin 5 with centred caption, margin and spacing both 10, and fully centred.
    for (const char* name : {"VideoDisplayBtn", "VideoSourceBtn", "VideoFormatBtn"})
        QTest::newRow(name) << QString::fromLatin1(name) << 5 << -1;
    for (const char* name : {"SingleImageBtn", "StoreVideoFrameBBtn"})
        QTest::newRow(name) << QString::fromLatin1(name) << 10 << 10;
    for (const char* name : {"CancelBtn", "StartVideoBtn", "StopVideoBtn", "StartDspBtn", "StopDspBtn"})
        QTest::newRow(name) << QString::fromLatin1(name) << -1 << -1;
}

// A margin places the glyph from the left edge, a spacing the caption after
// it; -1 centres: the caption in the room after the glyph, or both together
// with the room shared out evenly.
void WindowLayoutTest::bitmapButtonsKeepGlyphMarginAndSpacing()
{
    QFETCH(QString, name);
    QFETCH(int, margin);
    QFETCH(int, spacing);

    const auto* button = control<vcl::BitBtn>(*window_, name.toLatin1().constData());
    QCOMPARE(button->margin(), margin);
    QCOMPARE(button->spacing(), spacing);
    const QRect glyph = button->glyphRect();
    const QRect caption = button->captionRect();
    QVERIFY(!glyph.isEmpty());
    // The gaps are counted in pixels; for example, a glyph spanning x = 5 to 20 and a caption
    // starting at 26 give before = 5 and between = 26 - 20 - 1 = 5.
    const int before = glyph.left();
    const int between = caption.left() - glyph.right() - 1;
    const int after = button->width() - caption.right() - 1;
    if (margin >= 0)
        QCOMPARE(before, margin);
    if (spacing >= 0)
        QCOMPARE(between, spacing);
    // With a fixed margin and centred caption, the room left of the caption and right of it may
    // differ by at most one pixel.
    if (margin >= 0 && spacing < 0)
        QVERIFY2(std::abs(between - after) <= 1, qPrintable(QStringLiteral("%1 %2").arg(between).arg(after)));
    // Fully centred: the gaps must be within 1 pixel of each other, and within 2 on the right,
    // where the leftover pixel of an odd width can fall.
    if (margin < 0 && spacing < 0)
        QVERIFY2(std::abs(before - between) <= 1 && std::abs(between - after) <= 2,
            qPrintable(QStringLiteral("%1 %2 %3").arg(before).arg(between).arg(after)));
}

// Panel1: a raised outer bevel, a border of three pixels in the panel's
// colour, then a lowered inner bevel around the black VideoArea, which has
// no bevel of its own.
void WindowLayoutTest::cameraPanelDrawsItsBevels()
{
    auto* panel = control<vcl::Panel>(*window_, "Panel1");
    auto* videoArea = control<vcl::Panel>(*window_, "VideoArea");
    QCOMPARE(panel->bevelOuter(), vcl::Panel::Raised);
    QCOMPARE(panel->bevelInner(), vcl::Panel::Lowered);
    QCOMPARE(panel->borderWidth(), 3);
    QCOMPARE(videoArea->bevelOuter(), vcl::Panel::None);
    QCOMPARE(videoArea->bevelInner(), vcl::Panel::None);

    // Reads the rendered pixels: the top-left corner is the light edge of the raised outer bevel,
    // the bottom-right the dark edge, x = 1 to 3 at mid height the three-pixel border, and x = 4
    // the dark left edge of the lowered inner bevel.
    const QImage shot = panel->grab().toImage();
    const QPalette& colours = panel->palette();
    QCOMPARE(shot.pixel(0, 0), colours.color(QPalette::Light).rgb());
    QCOMPARE(shot.pixel(panel->width() - 1, panel->height() - 1), colours.color(QPalette::Dark).rgb());
    for (const int border : {1, 2, 3})
        QCOMPARE(shot.pixel(border, panel->height() / 2), colours.color(QPalette::Window).rgb());
    QCOMPARE(shot.pixel(4, panel->height() / 2), colours.color(QPalette::Dark).rgb());
    const QImage area = videoArea->grab().toImage();
    QCOMPARE(area.pixel(0, 0), QColor(Qt::black).rgb());
}

void WindowLayoutTest::tabOrderFollowsTheLayout()
{
    // The up-down controls hold numbers in the order but are no tab stops.
    const QStringList order = {"CancelBtn", "StartVideoBtn", "StopVideoBtn", "Edit1", "SingleImageBtn",
        "StartDspBtn", "StopDspBtn", "VideoFormatBtn", "VideoDisplayBtn", "VideoSourceBtn", "VideoTBar",
        "StoreVideoFrameBBtn", "CapRBtn", "MciRBtn", "LoopCBox", "Button1", "Edit2", "diff"};
    // Walks the focus chain once round from CancelBtn back to itself, keeping only the listed
    // names in the order met; other widgets in the chain are skipped.
    QStringList chain;
    QWidget* widget = control(*window_, "CancelBtn");
    do {
        if (order.contains(widget->objectName()))
            chain << widget->objectName();
        widget = widget->nextInFocusChain();
    } while (widget != control(*window_, "CancelBtn"));
    QCOMPARE(chain, order);
    // Both up-down controls must refuse focus, so tabbing never stops on them.
    QCOMPARE(control(*window_, "UpDown1")->focusPolicy(), Qt::NoFocus);
    QCOMPARE(control(*window_, "UpDown2")->focusPolicy(), Qt::NoFocus);
}

void WindowLayoutTest::keyboardFocusOpensOnQuitter()
{
    QCOMPARE(QApplication::focusWidget(), control(*window_, "CancelBtn"));
}

void WindowLayoutTest::tabVisitsOnlyVisibleEnabledControls()
{
    QStringList visited;
    // Records the focus before each of five Tab presses; hidden and disabled controls are skipped,
    // so after "diff" the focus wraps back to CancelBtn.
    for (int press = 0; press < 5; ++press) {
        visited << QApplication::focusWidget()->objectName();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QCOMPARE(visited, QStringList({"CancelBtn", "Button1", "Edit2", "diff", "CancelBtn"}));
}

void WindowLayoutTest::keysPressTheButtons_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("focus");
    QTest::addColumn<bool>("quits");

    // Escape quits from any focused control but not with Shift, Ctrl or Alt; Return, keypad Enter
    // and Space quit only while Quitter has the focus, and Return in the interval field does not.
    QTest::newRow("Escape on Quitter")
        << int(Qt::Key_Escape) << Qt::KeyboardModifiers() << "CancelBtn" << true;
    QTest::newRow("Escape in the interval field")
        << int(Qt::Key_Escape) << Qt::KeyboardModifiers() << "Edit2" << true;
    QTest::newRow("Escape on the check box")
        << int(Qt::Key_Escape) << Qt::KeyboardModifiers() << "diff" << true;
    QTest::newRow("Shift+Escape") << int(Qt::Key_Escape) << Qt::KeyboardModifiers(Qt::ShiftModifier)
                                  << "CancelBtn" << false;
    QTest::newRow("Ctrl+Escape") << int(Qt::Key_Escape) << Qt::KeyboardModifiers(Qt::ControlModifier)
                                 << "CancelBtn" << false;
    QTest::newRow("Alt+Escape") << int(Qt::Key_Escape) << Qt::KeyboardModifiers(Qt::AltModifier)
                                << "CancelBtn" << false;
    QTest::newRow("Enter on Quitter")
        << int(Qt::Key_Return) << Qt::KeyboardModifiers() << "CancelBtn" << true;
    QTest::newRow("keypad Enter on Quitter")
        << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << "CancelBtn" << true;
    QTest::newRow("space on Quitter") << int(Qt::Key_Space) << Qt::KeyboardModifiers() << "CancelBtn" << true;
    QTest::newRow("Enter in the interval field")
        << int(Qt::Key_Return) << Qt::KeyboardModifiers() << "Edit2" << false;
}

void WindowLayoutTest::keysPressTheButtons()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, focus);
    QFETCH(bool, quits);

    QWidget* focused = control(*window_, focus.toLatin1().constData());
    focused->setFocus();
    // Counts clicks on Quitter; a row that quits expects exactly one click and the window hidden,
    // and any other row expects no click and the window still shown.
    QSignalSpy quitCommands(control<QAbstractButton>(*window_, "CancelBtn"), &QAbstractButton::clicked);
    QTest::keyClick(focused, Qt::Key(key), modifiers);
    QCOMPARE(quitCommands.count(), quits ? 1 : 0);
    QCOMPARE(window_->isVisible(), !quits);
}

LORVIX_WINDOW_TEST_MAIN(WindowLayoutTest, )

#include "WindowLayoutTest.moc"
