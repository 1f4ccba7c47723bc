// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/win/win.h"

#include <cstdint>

// The AVI file library: streams of a video file and their decoded frames.
using HRESULT = std::int32_t;
using ULONG = std::uint32_t;

constexpr HRESULT AVIERR_OK = 0;
constexpr HRESULT AVIERR_BADPARAM = -1;
constexpr HRESULT AVIERR_FILEOPEN = -2; // missing, unreadable or not a media file
constexpr HRESULT AVIERR_NODATA = -3; // no such stream
constexpr HRESULT AVIERR_READONLY = -4; // files are read only

constexpr DWORD mmioFOURCC(char a, char b, char c, char d)
{
    return DWORD(BYTE(a)) | DWORD(BYTE(b)) << 8 | DWORD(BYTE(c)) << 16 | DWORD(BYTE(d)) << 24;
}
constexpr DWORD streamtypeVIDEO = mmioFOURCC('v', 'i', 'd', 's');
constexpr DWORD streamtypeAUDIO = mmioFOURCC('a', 'u', 'd', 's');
static_assert(streamtypeVIDEO == 0x73646976);

constexpr UINT OF_READ = 0;

struct AVISTREAMINFO {
    DWORD fccType; // streamtypeVIDEO, streamtypeAUDIO, or another code
    DWORD fccHandler; // the codec's four-character code
    DWORD dwFlags;
    DWORD dwCaps;
    WORD wPriority;
    WORD wLanguage;
    DWORD dwScale; // dwRate / dwScale: frames (samples) a second
    DWORD dwRate;
    DWORD dwStart;
    DWORD dwLength; // in frames for video
    DWORD dwInitialFrames;
    DWORD dwSuggestedBufferSize;
    DWORD dwQuality;
    DWORD dwSampleSize;
    struct {
        LONG left;
        LONG top;
        LONG right;
        LONG bottom;
    } rcFrame;
    DWORD dwEditCount;
    DWORD dwFormatChangeCount;
    char szName[64];
};
static_assert(sizeof(AVISTREAMINFO) == 140);

// Handles name objects of the library; releasing null or a released handle does nothing.
struct AviFile;
struct AviStream;
struct AviGetFrame;
using PAVIFILE = AviFile*;
using PAVISTREAM = AviStream*;
using PGETFRAME = AviGetFrame*;

void AVIFileInit();
void AVIFileExit();

// Opens for reading (OF_READ); handler must be null.
HRESULT AVIFileOpenA(PAVIFILE* file, const char* fileName, UINT mode, const void* handler);
ULONG AVIFileRelease(PAVIFILE file);

// The index-th stream of type fccType, or of any type when fccType is 0.
HRESULT AVIFileGetStream(PAVIFILE file, PAVISTREAM* stream, DWORD fccType, LONG index);
// Copies up to size bytes of the record.
HRESULT AVIStreamInfo(PAVISTREAM stream, AVISTREAMINFO* info, LONG size);
ULONG AVIStreamRelease(PAVISTREAM stream);

// Frames come as packed DIBs: a BITMAPINFOHEADER, then 24-bit rows bottom-up,
// each padded to 4 bytes. wanted must be null. Null on failure.
PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM stream, const BITMAPINFOHEADER* wanted);
// The frame at position, valid until the next call on getFrame; null when it cannot be decoded.
void* AVIStreamGetFrame(PGETFRAME getFrame, LONG position);
HRESULT AVIStreamGetFrameClose(PGETFRAME getFrame);
