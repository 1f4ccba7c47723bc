// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/posix/UniqueFd.h"

#include <QApplication>
#include <QCursor>
#include <QFrame>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

class QImage;
class QLineEdit;
class QToolButton;

// What the class library gives the modules beyond Qt itself.
namespace vcl {

// A method reference of the class library's event kind: it takes a sender.
using TNotifyEvent = std::function<void(QObject* sender)>;

// An error raised by the class library; it reaches the default error report.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Reads the whole text as a signed 32-bit integer: blanks (code 32) before
// the number, an optional sign, then decimal digits or a hexadecimal number
// introduced by "$" or "0x", and nothing after. Raises EConvertError.
std::int32_t StrToInt(std::string_view text);

// Files appear whole or not at all: the bytes go to a temporary file beside
// the target, reach the disk, and only then replace the target. A file
// written piece by piece needs no buffer holding all of it.
class WholeFile {
public:
    explicit WholeFile(std::string target);
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;
    // Uncommitted, the file leaves no trace and the target is untouched.
    ~WholeFile();

    // False from the first failure on; the temporary file is then gone.
    bool write(std::span<const std::byte> bytes);
    // Appends the rest of an open file, copied inside the kernel.
    bool copyFrom(int source);
    // Flushes and replaces the target; false when anything failed.
    bool commit();
    // A name under which another writer (a library that opens files by name)
    // reaches this very file, whatever becomes of the temporary's name; empty
    // after a failure.
    std::string descriptorPath() const;

private:
    void discard();

    std::string target_;
    std::string temporary_;
    posix::UniqueFd fd_;
};

bool writeFileWhole(const std::string& target, std::span<const std::byte> bytes);
// Copies the source's bytes inside the kernel (a clone of its blocks where the
// file system shares them), replacing the target whole.
bool copyFileWhole(const std::string& source, const std::string& target);

// The temporary name that WholeFile uses for a target; a file left there by a
// run that died is removed on the next write.
std::string temporaryPathFor(const std::string& target);

// The class library's strings hold the local 8-bit encoding, as file names do;
// every text it shows on the screen is decoded by this one rule.
QString localText(const std::string& text);

// The simple message dialog: modal, centred on the screen, captioned with the
// application name, the text, one OK button and no icon. Tests can replace
// how it is shown; null restores the dialog.
void ShowMessage(const std::string& text);
void setMessageShower(std::function<void(const std::string& text)> shower);

// The bitmap object's file I/O. Loading reads every common bitmap file
// variant and raises Exception naming the file when it cannot; saving writes
// a bitmap file whole or not at all.
QImage loadBitmapFile(const std::string& path);
bool saveBitmapFile(const QImage& bitmap, const std::string& path);

// The class library's timer: enabling starts the period; a different interval
// restarts it; the same interval changes nothing; interval 0 stops the ticks
// while the timer stays enabled. Periods are kept to the millisecond, the
// longest (49.7 days) included. A std::exception escaping a tick goes to the
// default error report and the timer runs on.
class Timer : public QObject {
    Q_OBJECT
public:
    explicit Timer(QObject* parent = nullptr);

    bool isEnabled() const;
    void setEnabled(bool enabled);
    std::uint32_t interval() const; // milliseconds
    void setInterval(std::uint32_t milliseconds);

    // Whether ticks are due, and how often a period has been started.
    bool isTicking() const;
    int periodStarts() const;

signals:
    void timeout();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    using Clock = std::chrono::steady_clock;

    void restart();
    void stopWaiting();
    void waitForDue();
    bool chained() const;

    bool enabled_ = false;
    std::uint32_t interval_ = 1000;
    Clock::time_point due_;
    int timerId_ = 0;
    int periodStarts_ = 0;
};

// The up-down control with its buddy edit field. Stepping reads the buddy's
// text first, so a typed integer within the range is where it steps from; it
// steps within [minimum, maximum], wraps only when wrap is set, and writes
// plain decimal digits into the buddy. The Up and Down keys in the buddy step
// it too.
class UpDown : public QWidget {
    Q_OBJECT
    // Range before position, so that a stored layout sets them in this order.
    Q_PROPERTY(int minimum READ minimum WRITE setMinimum)
    Q_PROPERTY(int maximum READ maximum WRITE setMaximum)
    Q_PROPERTY(int position READ position WRITE setPosition)
    Q_PROPERTY(bool wrap READ wrap WRITE setWrap)
public:
    explicit UpDown(QWidget* parent = nullptr);

    void setBuddy(QLineEdit* buddy);
    QLineEdit* buddy() const;
    void setMinimum(int minimum);
    int minimum() const;
    void setMaximum(int maximum);
    int maximum() const;
    // The buddy's text when it is an integer within the range, else the last
    // position set or stepped to.
    int position() const;
    void setPosition(int position);
    void setWrap(bool wrap);
    bool wrap() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void step(int direction); // +1 up, -1 down

    QToolButton* upButton_;
    QToolButton* downButton_;
    QPointer<QLineEdit> buddy_;
    int minimum_ = 0;
    int maximum_ = 100;
    int position_ = 0;
    bool wrap_ = false;
};

// The class library's panel: an outer bevel, a border of the panel's colour,
// then an inner bevel, each bevel one pixel wide.
class Panel : public QFrame {
    Q_OBJECT
public:
    enum Bevel { None, Lowered, Raised };
    Q_ENUM(Bevel)
    Q_PROPERTY(Bevel bevelOuter READ bevelOuter WRITE setBevelOuter)
    Q_PROPERTY(Bevel bevelInner READ bevelInner WRITE setBevelInner)
    Q_PROPERTY(int borderWidth READ borderWidth WRITE setBorderWidth)

    explicit Panel(QWidget* parent = nullptr);

    Bevel bevelOuter() const { return bevelOuter_; }
    void setBevelOuter(Bevel bevel);
    Bevel bevelInner() const { return bevelInner_; }
    void setBevelInner(Bevel bevel);
    int borderWidth() const { return borderWidth_; }
    void setBorderWidth(int width);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Bevel bevelOuter_ = Raised;
    Bevel bevelInner_ = None;
    int borderWidth_ = 0;
};

// The class library's bitmap button: the glyph sits `margin` pixels from the
// left edge and the caption `spacing` pixels after it. A spacing of -1 centres
// the caption in the room right of the glyph; a margin of -1 centres glyph and
// caption together, and with a spacing of -1 as well the room is shared out
// evenly before, between and after them.
class BitBtn : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(int margin READ margin WRITE setMargin)
    Q_PROPERTY(int spacing READ spacing WRITE setSpacing)
public:
    explicit BitBtn(QWidget* parent = nullptr);

    int margin() const { return margin_; }
    void setMargin(int margin);
    int spacing() const { return spacing_; }
    void setSpacing(int spacing);

    // Where the glyph and the caption are drawn.
    QRect glyphRect() const;
    QRect captionRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int margin_ = -1;
    int spacing_ = -1;
};

// The application object with the default error report: a std::exception
// escaping any event handler goes to showException and the program runs on.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// The default error report: a message box captioned with the application
// name, showing the error text with a stop icon and an OK button.
void showException(const std::exception& error);
// Replaces how the report is shown (tests); null restores the message box.
void setExceptionReporter(std::function<void(const std::string& text)> reporter);

// The screen object's cursor table; a number never set gives the arrow.
void setScreenCursor(int number, const QCursor& cursor);
QCursor screenCursor(int number);
// Names a file as a case-blind file system would: a path whose file does not
// exist as written names the one entry of each folder that differs only in
// case. Without exactly one such entry the path is returned as written.
std::string resolveFileNameCase(const std::string& path);

} // namespace vcl
