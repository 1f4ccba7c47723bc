#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

class QImage;
class QObject;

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
// the target, reach the disk, and only then replace the target.
bool writeFileWhole(const std::string& target, std::span<const std::byte> bytes);

// The temporary name that writeFileWhole and commitTemporaryFile use for a
// target; a file left there by a run that died is replaced on the next write.
std::string temporaryPathFor(const std::string& target);

// Flushes a finished temporary file to disk and renames it over the target.
// On failure the temporary file is removed and the target is untouched.
bool commitTemporaryFile(const std::string& temporary, const std::string& target);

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

} // namespace vcl
