// SPDX-License-Identifier: GPL-3.0-or-later
#include "playback/VideoMci.h"

#include "platform/avifile/avifile.h"
#include "platform/mci/mci.h"
#include "platform/vcl/vcl.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cstdint>

namespace VideoMci {

namespace {

// Every command after the open addresses the device by this alias.
const std::string kAlias = "QuelmVideo";
// The reply buffer's size, handed to mciSendStringA, including the terminating byte.
constexpr UINT kReplyLength = 255;

// Module state. Names kept from the Windows program (VideoFileName, PlayerOk)
// stand as they were there; the rest follow our own style.
struct PlayerState {
    // QPointer turns null once the panel is deleted, so later calls see no panel rather than a
    // stale one.
    QPointer<QWidget> playerPanel;
    std::string VideoFileName = "Video.avi";
    // Passed with every command as its callback window; 0 until SetNotifyWindow is called.
    HWND notifyWindow = 0;
    // Set by OpenPlayer and cleared by any failing command; the guarded commands are skipped while
    // it is false.
    bool PlayerOk = false;
};

PlayerState& state()
{
    static PlayerState player;
    return player;
}

// Sends the command and returns the reply; a failure makes the player not open.
std::string sendWithReply(const std::string& command)
{
    std::array<char, kReplyLength> reply{};
    // Any nonzero result clears PlayerOk, so one failed command silences the guarded ones until
    // OpenPlayer runs again.
    if (mciSendStringA(command.c_str(), reply.data(), kReplyLength, state().notifyWindow) != 0)
        state().PlayerOk = false;
    // Forces termination inside the buffer, so the returned string holds at most 254 characters.
    reply.back() = '\0';
    return reply.data();
}

// The AVI file library around one use.
class AviLibrary {
public:
    AviLibrary() { AVIFileInit(); }
    ~AviLibrary() { AVIFileExit(); }
    AviLibrary(const AviLibrary&) = delete;
    AviLibrary& operator=(const AviLibrary&) = delete;
};

// Stream 0 of the file, of any type; released before the file.
class FirstStream {
public:
    explicit FirstStream(const std::string& fileName)
    {
        // When the open fails, both pointers stay null; stream type 0 asks for the first stream of
        // any kind.
        if (AVIFileOpenA(&file_, fileName.c_str(), OF_READ, nullptr) != AVIERR_OK)
            file_ = nullptr;
        else if (AVIFileGetStream(file_, &stream_, 0, 0) != AVIERR_OK)
            stream_ = nullptr;
    }
    ~FirstStream()
    {
        if (stream_)
            AVIStreamRelease(stream_);
        if (file_)
            AVIFileRelease(file_);
    }
    FirstStream(const FirstStream&) = delete;
    FirstStream& operator=(const FirstStream&) = delete;

    PAVISTREAM get() const { return stream_; }

private:
    PAVIFILE file_ = nullptr;
    PAVISTREAM stream_ = nullptr;
};

class FrameDecoder {
public:
    // A null format asks for the decoder's default output; decoder_ is null when no decoder can be
    // opened.
    explicit FrameDecoder(PAVISTREAM stream)
        : decoder_(AVIStreamGetFrameOpen(stream, nullptr))
    {
    }
    ~FrameDecoder()
    {
        if (decoder_)
            AVIStreamGetFrameClose(decoder_);
    }
    FrameDecoder(const FrameDecoder&) = delete;
    FrameDecoder& operator=(const FrameDecoder&) = delete;

    PGETFRAME get() const { return decoder_; }

private:
    PGETFRAME decoder_;
};

// Makes a bitmap of the packed DIB on the player panel's device context and
// hands it to the bitmap object; the object is untouched on failure.
bool replaceImage(QImage& bitmap, const void* dib)
{
    const auto* header = static_cast<const BITMAPINFOHEADER*>(dib);
    // The pixels follow the 40-byte header directly, because the accepted 24- and 32-bit formats
    // carry no colour table between them.
    const auto* pixels = static_cast<const std::byte*>(dib) + sizeof(BITMAPINFOHEADER);
    // With no panel the handle is 0, and GetDC then gives a screen DC, so creation still proceeds.
    const HWND window = windowHandle(state().playerPanel);
    const HDC dc = GetDC(window);
    const HBITMAP handle = CreateDIBitmap(
        dc, header, CBM_INIT, pixels, reinterpret_cast<const BITMAPINFO*>(header), DIB_RGB_COLORS);
    ReleaseDC(window, dc);
    // A failed CreateDIBitmap returns 0, which names no bitmap, so takeBitmap gives a null image
    // and the target stays as it was.
    QImage image = takeBitmap(handle);
    if (image.isNull())
        return false;
    bitmap = std::move(image);
    return true;
}

} // namespace

void SetPlayerPanel(QWidget* panel)
{
    state().playerPanel = panel;
}

void SetVideoFileName(const std::string& name)
{
    state().VideoFileName = name;
}

void SetNotifyWindow(HWND window)
{
    state().notifyWindow = window;
}

bool PlayerOk()
{
    return state().PlayerOk;
}

void SendPlayerCommand(const std::string& command)
{
    sendWithReply(command);
}

std::string QueryPlayer(const std::string& command)
{
    return sendWithReply(command);
}

void OpenPlayer()
{
    PlayerState& player = state();
    // Raised first so that the open command itself is sent; each later step runs only if every
    // earlier one succeeded.
    player.PlayerOk = true;
    SendPlayerCommand("open " + player.VideoFileName + " alias " + kAlias + " style child parent "
        + std::to_string(windowHandle(player.playerPanel)) + " wait");
    QWidget* panel = player.playerPanel;
    if (player.PlayerOk && panel)
        SendPlayerCommand("put " + kAlias + " window at " + std::to_string(panel->x() - 5) + " "
            + std::to_string(panel->y() - 5) + " " + std::to_string(panel->width()) + " "
            + std::to_string(panel->height()) + " wait");
    if (player.PlayerOk)
        SendPlayerCommand("set " + kAlias + " seek exactly off wait");
}

void ClosePlayer()
{
    if (state().PlayerOk)
        SendPlayerCommand("close " + kAlias + " wait");
}

void StopPlayback()
{
    if (state().PlayerOk)
        SendPlayerCommand("stop " + kAlias + " wait");
}

void SeekToFrame(int frame)
{
    if (state().PlayerOk)
        SendPlayerCommand("seek " + kAlias + " to " + std::to_string(frame) + " wait");
}

int CurrentFrame()
{
    // Sent even when the player is not open; a reply left empty gives frame 0, and any other text
    // must be an integer or StrToInt raises EConvertError.
    const std::string reply = QueryPlayer("status " + kAlias + " position wait");
    return reply.empty() ? 0 : vcl::StrToInt(reply);
}

void PlayFromFrame(int frame)
{
    if (state().PlayerOk)
        SendPlayerCommand("play " + kAlias + " from " + std::to_string(frame) + " notify");
}

int FrameCount()
{
    const AviLibrary library;
    const FirstStream video(state().VideoFileName);
    AVISTREAMINFO info{};
    if (!video.get() || AVIStreamInfo(video.get(), &info, sizeof info) != AVIERR_OK
        || info.fccType != streamtypeVIDEO)
        return -1;
    // Clamped so that a length above INT32_MAX, such as 3000000000, yields 2147483647 rather than
    // a negative number.
    return int(std::min<DWORD>(info.dwLength, INT32_MAX));
}

bool CurrentFrameToBitmap(QImage& bitmap)
{
    // Taken from the MCI device before the AVI library is opened, so the decoded frame is the
    // player's current position.
    const int position = CurrentFrame();
    // Declared first so it is destroyed last: the decoder, the stream and the file are all
    // released before AVIFileExit.
    const AviLibrary library;
    const FirstStream video(state().VideoFileName);
    if (!video.get())
        return false;
    const FrameDecoder decoder(video.get());
    if (!decoder.get())
        return false;
    const void* dib = AVIStreamGetFrame(decoder.get(), position);
    // The frame buffer belongs to the decoder; replaceImage copies it into a bitmap before the
    // decoder closes on return.
    return dib && replaceImage(bitmap, dib);
}

} // namespace VideoMci
