// SPDX-License-Identifier: GPL-3.0-or-later
#include "CaseName.h"
#include "PlayerFixture.h"
#include "TestVideos.h"

#include "platform/avifile/avifile.h"
#include "platform/mci/mci.h"
#include "playback/VideoMci.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

using namespace testvideos;
using lorvix::testing::CaseName;

// A name that FFmpeg would read as its concat protocol, joining the file to itself.
std::string protocolName()
{
    // The count case for this name expects -1, so the name must be taken as a plain file name that
    // does not exist, not opened through the protocol.
    return "concat:" + mjpeg() + "|" + mjpeg();
}

struct CountCase {
    const char* name;
    std::string (*file)();
    int frames; // -2: as many as ffprobe finds packets
};

class FrameCountTest : public testing::TestWithParam<CountCase> { };

// Makes sure the track bar gets the number of frames, and -1 for what is not a video file.
TEST_P(FrameCountTest, CountsFramesOfFirstStreamWhenItIsVideo)
{
    const CountCase& c = GetParam();
    const std::string file = c.file();
    int expected = c.frames;
    // A truncated file's count depends on where the cut falls, so the expectation comes from
    // ffprobe: it counts the packets it can read in the first video stream (v:0), csv=p=0 prints
    // only the number, and the text is trimmed and read as an integer. The file name is put in
    // single quotes for the shell.
    if (expected == -2)
        expected = output("ffprobe -v error -select_streams v:0 -count_packets -show_entries "
                          "stream=nb_read_packets -of csv=p=0 '"
            + file + "'")
                       .trimmed()
                       .toInt();
    // Only the file name is set; the count is asked for without opening a player.
    VideoMci::SetVideoFileName(file);
    EXPECT_EQ(VideoMci::FrameCount(), expected);
}

// AudioStreamFirst expects -1 because only the first stream is counted, and here it is audio.
const CountCase kCountCases[] = {
    {"Mjpeg", mjpeg, kFrames},
    {"Uncompressed", uncompressed, kFrames},
    {"BFrames", bFrames, kFrames},
    {"SingleFrame", singleFrame, 1},
    {"AudioStreamFirst", audioFirst, -1},
    {"MissingFile", missing, -1},
    {"NotAVideo", notVideo, -1},
    {"Truncated", truncatedMjpeg, -2},
    {"NameIsNoProtocol", protocolName, -1},
};

INSTANTIATE_TEST_SUITE_P(Files, FrameCountTest, testing::ValuesIn(kCountCases), CaseName{});

struct ExportCase {
    const char* name;
    std::string (*file)();
    int frame;
    QSize size;
};

class FrameExportTest : public PlayerFixture, public testing::TestWithParam<ExportCase> { };

// Makes sure the exported picture is the very frame ffmpeg decodes at the player's position.
TEST_P(FrameExportTest, ExportsFrameAtPlayerPosition)
{
    const ExportCase& c = GetParam();
    const std::string file = c.file();
    openAt(file, c.frame);
    QImage bitmap;
    ASSERT_TRUE(VideoMci::CurrentFrameToBitmap(bitmap));
    // The reference picture is cut from ffmpeg's decode of the whole file at the case's size, for
    // example 161x121 for the odd-size case; a largest difference of 0 means every pixel matches.
    const QImage reference = frameOf(decodedFrames(file), c.frame, c.size);
    ASSERT_FALSE(reference.isNull());
    EXPECT_EQ(largestDifference(bitmap, reference), 0);
}

const ExportCase kExportCases[] = {
    {"MjpegFirst", mjpeg, 0, {160, 120}},
    {"MjpegMiddle", mjpeg, 17, {160, 120}},
    {"UncompressedLast", uncompressed, 29, {160, 120}},
    {"UncompressedOddSize", uncompressedOddSize, 7, {161, 121}},
    {"BFramesFirst", bFrames, 0, {160, 120}},
    {"BFramesAfterFirstKeyFrame", bFrames, 11, {160, 120}},
    {"BFramesKeyFrame", bFrames, 12, {160, 120}},
    {"BFramesMiddle", bFrames, 17, {160, 120}},
    {"BFramesLast", bFrames, 29, {160, 120}},
    {"SingleFrame", singleFrame, 0, {160, 120}},
    {"TruncatedFirst", truncatedMjpeg, 3, {160, 120}},
};

INSTANTIATE_TEST_SUITE_P(Frames, FrameExportTest, testing::ValuesIn(kExportCases), CaseName{});

class FrameExportOrderTest : public PlayerFixture, public testing::Test { };

// Makes sure random access in any order gives the frames of a decode from the start.
TEST_F(FrameExportOrderTest, EveryFrameOfBFrameFileInScrambledOrder)
{
    // Decoded once and reused for every frame in the loop.
    const QByteArray reference = decodedFrames(bFrames());
    for (int step = 0; step < kFrames; ++step) {
        // Each frame comes up exactly once as long as kFrames shares no factor with 7; with 30
        // frames, steps 0 to 4 give 3, 10, 17, 24 and 1.
        const int frame = (step * 7 + 3) % kFrames;
        openAt(bFrames(), frame);
        QImage bitmap;
        ASSERT_TRUE(VideoMci::CurrentFrameToBitmap(bitmap)) << "frame " << frame;
        EXPECT_EQ(largestDifference(bitmap, frameOf(reference, frame)), 0) << "frame " << frame;
        // Closing after each frame means every frame is reached by a fresh open, not by moving on
        // from the one before.
        VideoMci::ClosePlayer();
    }
}

struct FailureCase {
    const char* name;
    std::string (*file)();
};

class FrameExportFailureTest : public PlayerFixture, public testing::TestWithParam<FailureCase> { };

// Makes sure a failed export leaves the bitmap object as it was.
TEST_P(FrameExportFailureTest, KeepsBitmapWhenNoFrameComes)
{
    // The player is first left on frame 25 of a good file, and only the name is switched
    // afterwards, so the export reads the case's file at position 25; for singleFrame that
    // position lies past its only frame.
    openAt(mjpeg(), 25);
    VideoMci::SetVideoFileName(GetParam().file());
    QImage bitmap(4, 3, QImage::Format_BGR888);
    bitmap.fill(Qt::green);
    // A deep copy of the green 4x3 picture, so any write to bitmap would show up as a difference.
    const QImage before = bitmap.copy();
    EXPECT_FALSE(VideoMci::CurrentFrameToBitmap(bitmap));
    EXPECT_EQ(bitmap, before);
}

const FailureCase kFailureCases[] = {
    {"MissingFile", missing},
    {"NotAVideo", notVideo},
    {"AudioStreamFirst", audioFirst},
    {"PositionBeyondLastFrame", singleFrame},
};

INSTANTIATE_TEST_SUITE_P(Files, FrameExportFailureTest, testing::ValuesIn(kFailureCases), CaseName{});

// Makes sure the library's records and frames have the layouts the callers read.
TEST(AviFileLibrary, DescribesStreamsAndDeliversPackedDibs)
{
    AVIFileInit();
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenA(&file, audioFirst().c_str(), OF_READ, nullptr), AVIERR_OK);
    PAVISTREAM stream = nullptr;
    ASSERT_EQ(AVIFileGetStream(file, &stream, streamtypeVIDEO, 0), AVIERR_OK);
    // The file is released before its stream is used, so the stream has to stay usable on its own.
    AVIFileRelease(file);
    AVISTREAMINFO info{};
    ASSERT_EQ(AVIStreamInfo(stream, &info, sizeof info), AVIERR_OK);
    EXPECT_EQ(info.fccType, 0x73646976u);
    EXPECT_EQ(info.fccHandler, mmioFOURCC('M', 'J', 'P', 'G'));
    EXPECT_EQ(double(info.dwRate) / info.dwScale, 15.0);
    EXPECT_EQ(info.rcFrame.right, 160);
    EXPECT_EQ(info.rcFrame.bottom, 120);
    PGETFRAME frames = AVIStreamGetFrameOpen(stream, nullptr);
    ASSERT_NE(frames, nullptr);
    // Frame 3 comes as a 24-bit DIB with a 40-byte header. Its image size is 160*3*120 = 57600:
    // each row takes 480 bytes, which is already a multiple of 4.
    const auto* dib = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(frames, 3));
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(dib->biSize, 40u);
    EXPECT_EQ(dib->biWidth, 160);
    EXPECT_EQ(dib->biHeight, 120);
    EXPECT_EQ(dib->biBitCount, 24);
    EXPECT_EQ(dib->biSizeImage, 160u * 3 * 120);
    // dwLength is one past the last frame, so asking for it yields null.
    EXPECT_EQ(AVIStreamGetFrame(frames, LONG(info.dwLength)), nullptr);
    EXPECT_EQ(AVIStreamGetFrameClose(frames), AVIERR_OK);
    AVIStreamRelease(stream);
    AVIFileExit();
}

// Makes sure only the asked-for number of bytes of the record is written.
TEST(AviFileLibrary, CopiesNoMoreOfTheRecordThanAsked)
{
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenA(&file, mjpeg().c_str(), OF_READ, nullptr), AVIERR_OK);
    PAVISTREAM stream = nullptr;
    ASSERT_EQ(AVIFileGetStream(file, &stream, 0, 0), AVIERR_OK);
    unsigned char record[sizeof(AVISTREAMINFO)];
    // Every byte starts as 0xAB, so anything written past the four bytes asked for would show at
    // record[4].
    std::memset(record, 0xAB, sizeof record);
    ASSERT_EQ(AVIStreamInfo(stream, reinterpret_cast<AVISTREAMINFO*>(record), 4), AVIERR_OK);
    EXPECT_EQ(record[0], 'v');
    EXPECT_EQ(record[4], 0xAB);
    AVIStreamRelease(stream);
    AVIFileRelease(file);
}

// Makes sure stale and null handles are refused, never followed.
TEST(AviFileLibrary, RefusesNullAndReleasedHandles)
{
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenA(&file, mjpeg().c_str(), OF_READ, nullptr), AVIERR_OK);
    AVIFileRelease(file);
    // A second release of the same handle, and a release of null, must both do nothing harmful.
    AVIFileRelease(file);
    AVIFileRelease(nullptr);
    PAVISTREAM stream = reinterpret_cast<PAVISTREAM>(1);
    // stream starts out non-null, so the null check below proves a failed call clears the output.
    EXPECT_NE(AVIFileGetStream(file, &stream, 0, 0), AVIERR_OK);
    EXPECT_EQ(stream, nullptr);
    AVIStreamRelease(nullptr);
    EXPECT_EQ(AVIStreamGetFrameOpen(nullptr, nullptr), nullptr);
    EXPECT_EQ(AVIStreamGetFrame(nullptr, 0), nullptr);
    EXPECT_NE(AVIStreamGetFrameClose(nullptr), AVIERR_OK);
}

// Makes sure a missing stream is an error and not a handle.
TEST(AviFileLibrary, FailsForStreamThatIsNotThere)
{
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenA(&file, mjpeg().c_str(), OF_READ, nullptr), AVIERR_OK);
    PAVISTREAM stream = nullptr;
    // Index 1 of any type and index 0 of the audio type are both absent from this file, and each
    // gives AVIERR_NODATA.
    EXPECT_EQ(AVIFileGetStream(file, &stream, 0, 1), AVIERR_NODATA);
    EXPECT_EQ(AVIFileGetStream(file, &stream, streamtypeAUDIO, 0), AVIERR_NODATA);
    EXPECT_EQ(stream, nullptr);
    AVIFileRelease(file);
}

} // namespace
