// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/media/media.h"

#include "platform/ffmpeg/ffmpeg.h"

#include <QImage>
#include <QLoggingCategory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <string_view>

// Why a video file failed to open, for field reports: off unless
// QT_LOGGING_RULES switches it on (lorvix.media=true).
Q_LOGGING_CATEGORY(lcMedia, "lorvix.media", QtCriticalMsg)

namespace media {

namespace {

using ffmpeg::CodecPtr;
using ffmpeg::FramePtr;
using ffmpeg::PacketPtr;
using ffmpeg::ScalerPtr;
using FormatPtr = ffmpeg::InputPtr;

StreamKind kindOf(AVMediaType type)
{
    switch (type) {
    case AVMEDIA_TYPE_VIDEO: return StreamKind::Video;
    case AVMEDIA_TYPE_AUDIO: return StreamKind::Audio;
    default: return StreamKind::Other;
    }
}

AVRational frameRateOf(const AVStream& stream)
{
    for (const AVRational rate : {stream.avg_frame_rate, stream.r_frame_rate})
        if (rate.num > 0 && rate.den > 0)
            return rate;
    if (stream.time_base.num > 0 && stream.time_base.den > 0)
        return av_inv_q(stream.time_base);
    return AVRational{0, 1};
}

StreamDescription describe(const AVStream& stream, std::int64_t packets)
{
    const AVCodecParameters& codec = *stream.codecpar;
    StreamDescription description;
    description.kind = kindOf(codec.codec_type);
    description.codecTag = codec.codec_tag;
    description.length = packets;
    if (description.kind == StreamKind::Audio) {
        description.rate = std::uint32_t(std::max(codec.sample_rate, 0));
    } else {
        const AVRational rate = frameRateOf(stream);
        description.rate = std::uint32_t(rate.num);
        description.scale = std::uint32_t(rate.den);
        description.width = codec.width;
        description.height = codec.height;
    }
    return description;
}

// Among the first `count` streams.
int findVideoStream(const AVFormatContext& input, std::size_t count, int streamIndex)
{
    if (streamIndex == FrameReader::kFirstVideoStream) {
        for (std::size_t i = 0; i < count; ++i)
            if (input.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                return int(i);
        return -1;
    }
    if (streamIndex < 0 || std::size_t(streamIndex) >= count
        || input.streams[streamIndex]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
        return -1;
    return streamIndex;
}

// Bounds what a damaged or hostile file can make us allocate: 4096 x 4096 at most.
bool isSaneSize(int width, int height)
{
    constexpr std::int64_t kMostPixels = std::int64_t{4096} * 4096;
    return width > 0 && height > 0 && std::int64_t(width) * height <= kMostPixels;
}

std::string errorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

CodecPtr openDecoder(const AVCodecParameters& parameters)
{
    const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
    if (!codec || !isSaneSize(parameters.width, parameters.height))
        return nullptr;
    CodecPtr context(avcodec_alloc_context3(codec));
    if (!context)
        return nullptr;
    int result = avcodec_parameters_to_context(context.get(), &parameters);
    if (result >= 0)
        result = avcodec_open2(context.get(), codec, nullptr);
    if (result < 0) {
        qCWarning(lcMedia, "avcodec_open2 %s: %s", codec->name, errorText(result).c_str());
        return nullptr;
    }
    return context;
}

bool isIntraOnly(AVCodecID codec)
{
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
    return descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY);
}

// Where one packet of a stream sits.
struct PacketEntry {
    std::int64_t timestamp;
    std::int64_t position; // -1: not known
    bool key;
};

// One stream's packets in decode order, kept compact: the table of an hour of
// video stays below the size that the C library maps afresh for every open.
class PacketTable {
public:
    void reserve(std::size_t count)
    {
        times_.reserve(count);
        keys_.reserve(count);
    }
    void add(const PacketEntry& entry)
    {
        times_.push_back(entry.timestamp);
        keys_.push_back(entry.key);
        if (entry.position >= 0 && positions_.size() + 1 == times_.size())
            positions_.push_back(entry.position);
        else
            positions_.clear(); // by time alone unless every position is known
    }
    std::size_t size() const { return times_.size(); }
    bool empty() const { return times_.empty(); }
    PacketEntry operator[](std::size_t index) const
    {
        return {times_[index], positions_.empty() ? -1 : positions_[index], bool(keys_[index])};
    }

private:
    std::vector<std::int64_t> times_;
    std::vector<bool> keys_;
    std::vector<std::int64_t> positions_;
};

std::int64_t decodeTime(const AVPacket& packet)
{
    return packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
}

bool isPacket(const AVPacket& packet, const PacketEntry& entry)
{
    if (packet.pos >= 0 && entry.position >= 0)
        return packet.pos == entry.position;
    return decodeTime(packet) == entry.timestamp;
}

// Whether the packet comes after the entry in the file; decode times rise.
bool isPast(const AVPacket& packet, const PacketEntry& entry)
{
    if (packet.pos >= 0 && entry.position >= 0)
        return packet.pos > entry.position;
    return decodeTime(packet) != AV_NOPTS_VALUE && entry.timestamp != AV_NOPTS_VALUE
        && decodeTime(packet) > entry.timestamp;
}

// An empty packet carries no picture (an AVI drop frame), and the decoder would
// take it for the end of the stream.
bool carriesData(const AVPacket& packet)
{
    return packet.size > 0;
}

// The demuxer whose index, read with the header, lists every packet: the AVI
// idx1 and OpenDML indexes. Others index key frames at most, or list packets
// that are never shown (MP4's edit lists), and are read whole.
bool indexListsEveryPacket(const AVInputFormat& format)
{
    return std::string_view(format.name) == "avi";
}

// The packets of every stream from the container's index, without reading them.
std::optional<std::vector<PacketTable>> indexedPackets(const AVFormatContext& input)
{
    if (!indexListsEveryPacket(*input.iformat))
        return std::nullopt;
    std::vector<PacketTable> tables(input.nb_streams);
    bool indexed = false;
    for (unsigned i = 0; i < input.nb_streams; ++i) {
        AVStream* stream = input.streams[i];
        const int count = avformat_index_get_entries_count(stream);
        tables[i].reserve(std::size_t(std::max(count, 0)));
        for (int k = 0; k < count; ++k) {
            const AVIndexEntry* entry = avformat_index_get_entry(stream, k);
            // An entry's position is its chunk's, not its data's as packets give it.
            if (entry->size > 0)
                tables[i].add({entry->timestamp, -1, (entry->flags & AVINDEX_KEYFRAME) != 0});
        }
        indexed = indexed || count > 0;
    }
    if (!indexed)
        return std::nullopt;
    return tables;
}

// Reads every packet of the file once, in file order.
void forEachPacket(AVFormatContext* input, const std::function<void(const AVPacket&)>& visit)
{
    const PacketPtr packet(av_packet_alloc());
    if (!packet)
        return;
    while (av_read_frame(input, packet.get()) >= 0) {
        visit(*packet);
        av_packet_unref(packet.get());
    }
}

// The packets of every stream, read from the whole file. The caller waits
// for it as for the library's and the device's other calls and runs nothing
// meanwhile: none of its timers, notifications or input.
std::vector<PacketTable> scannedPackets(AVFormatContext* input)
{
    std::vector<PacketTable> tables(input->nb_streams);
    forEachPacket(input, [&](const AVPacket& p) {
        if (p.stream_index >= 0 && unsigned(p.stream_index) < tables.size() && carriesData(p))
            tables[p.stream_index].add({decodeTime(p), p.pos, (p.flags & AV_PKT_FLAG_KEY) != 0});
    });
    return tables;
}

// The last file scanned, so that counting, opening and exporting a file
// without an index read it once between them.
class ScannedFiles {
public:
    std::optional<std::vector<PacketTable>> find(const std::string& identity)
    {
        const std::lock_guard lock(mutex_);
        if (identity.empty() || identity != lastIdentity_)
            return std::nullopt;
        return lastTables_;
    }
    void keep(const std::string& identity, const std::vector<PacketTable>& tables)
    {
        const std::lock_guard lock(mutex_);
        lastIdentity_ = identity;
        lastTables_ = tables;
    }

private:
    std::mutex mutex_;
    std::string lastIdentity_;
    std::vector<PacketTable> lastTables_;
};

ScannedFiles& scannedFiles()
{
    static ScannedFiles files;
    return files;
}

// The streams of a file are those its header and probe found: a demuxer of a
// file without a header (MPEG-PS, FLV) adds a stream when its first packet
// comes, and one that comes later has neither a packet table nor parameters.
struct OpenFile {
    FormatPtr input;
    std::vector<PacketTable> packets; // of each stream, in decode order

    std::size_t streamCount() const { return std::min<std::size_t>(packets.size(), input->nb_streams); }
};

std::optional<OpenFile> openFile(const std::string& path)
{
    ffmpeg::silenceLog();
    errno = 0;
    const auto file = ffmpeg::RegularFile::openForReading(path);
    if (!file) {
        qCWarning(
            lcMedia, "open %s: %s", path.c_str(), errno != 0 ? std::strerror(errno) : "not a regular file");
        return std::nullopt;
    }
    // A file name is a local file, never a protocol, and a file that names
    // others (a playlist) may reach local files only.
    AVDictionary* options = ffmpeg::fileOnly();
    AVFormatContext* context = nullptr;
    const int opened = avformat_open_input(&context, file->url().c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        qCWarning(lcMedia, "avformat_open_input %s: %s", path.c_str(), errorText(opened).c_str());
        return std::nullopt;
    }
    OpenFile open{FormatPtr(context), {}};
    // Taken before the stream probe, whose reads add to the index.
    auto indexed = indexedPackets(*context);
    if (const int probed = avformat_find_stream_info(context, nullptr); probed < 0) {
        qCWarning(lcMedia, "avformat_find_stream_info %s: %s", path.c_str(), errorText(probed).c_str());
        return std::nullopt;
    }
    if (indexed) {
        open.packets = std::move(*indexed);
        return open;
    }
    const std::string identity = file->identity();
    if (auto scanned = scannedFiles().find(identity)) {
        open.packets = std::move(*scanned);
        return open;
    }
    open.packets = scannedPackets(context);
    scannedFiles().keep(identity, open.packets);
    return open;
}

} // namespace

std::optional<std::vector<StreamDescription>> describeStreams(const std::string& path)
{
    const std::optional<OpenFile> file = openFile(path);
    if (!file)
        return std::nullopt;
    std::vector<StreamDescription> streams;
    for (std::size_t i = 0; i < file->streamCount(); ++i)
        streams.push_back(describe(*file->input->streams[i], std::int64_t(file->packets[i].size())));
    return streams;
}

// Decoding runs forward from a key frame. Each packet is stamped with its decode
// index, which the decoder hands back with the picture it holds. Pictures made
// from packets at or after a key frame show at or after that frame's index, so
// counting them from there gives display numbers; decoding starts one key frame
// earlier so that pictures just after the key frame still have their references.
struct FrameReader::Decoder {
    FormatPtr input;
    CodecPtr codec;
    FramePtr picture;
    PacketPtr packet;
    ScalerPtr scaler;
    int stream = -1;
    bool intraOnly = false;
    AVRational frameRate{0, 1};
    PacketTable packets;

    // The current run of decoding.
    bool running = false;
    bool flushed = false;
    int nextPacket = 0; // decode index of the next packet read
    int firstCounted = 0; // pictures of packets before it are skipped
    int nextDisplay = 0; // display number of the next counted picture

    int keyFrameAtOrBefore(int index) const
    {
        while (index > 0 && !packets[index].key)
            --index;
        return index;
    }

    // Leaves the packet of decode index target in packet, read from the file.
    bool readUpTo(int target)
    {
        const PacketEntry wanted = packets[target];
        while (av_read_frame(input.get(), packet.get()) >= 0) {
            if (packet->stream_index == stream) {
                if (isPacket(*packet, wanted))
                    return true;
                if (isPast(*packet, wanted))
                    break;
            }
            av_packet_unref(packet.get());
        }
        av_packet_unref(packet.get());
        return false;
    }

    bool seekToPacket(int target)
    {
        if (av_seek_frame(input.get(), stream, packets[target].timestamp, AVSEEK_FLAG_BACKWARD) >= 0
            && readUpTo(target))
            return true;
        return av_seek_frame(input.get(), stream, packets[0].timestamp, AVSEEK_FLAG_BACKWARD) >= 0
            && readUpTo(target);
    }

    bool startRun(int number)
    {
        running = false;
        const int key = keyFrameAtOrBefore(number);
        const int start = intraOnly ? number : keyFrameAtOrBefore(std::max(key - 1, 0));
        avcodec_flush_buffers(codec.get());
        if (!seekToPacket(start))
            return false;
        running = true;
        flushed = false;
        nextPacket = start;
        firstCounted = key;
        nextDisplay = key;
        return sendPacket();
    }

    // Sends the packet already read, stamped with its decode index.
    bool sendPacket()
    {
        packet->pts = nextPacket++;
        const int result = avcodec_send_packet(codec.get(), packet.get());
        av_packet_unref(packet.get());
        return result >= 0 || result == AVERROR_INVALIDDATA;
    }

    bool feedDecoder()
    {
        if (flushed)
            return false;
        while (av_read_frame(input.get(), packet.get()) >= 0) {
            if (packet->stream_index == stream && carriesData(*packet))
                return sendPacket();
            av_packet_unref(packet.get());
        }
        flushed = true;
        return avcodec_send_packet(codec.get(), nullptr) >= 0;
    }

    // The display number of the picture just received, or -1 for one to skip.
    int displayNumber()
    {
        if (picture->pts == AV_NOPTS_VALUE || picture->pts < firstCounted)
            return -1;
        if (intraOnly)
            return int(picture->pts);
        return nextDisplay++;
    }

    // Decodes on to the picture of display number, leaving it in picture.
    bool decodeTo(int number)
    {
        for (;;) {
            const int result = avcodec_receive_frame(codec.get(), picture.get());
            if (result == AVERROR(EAGAIN)) {
                if (!feedDecoder())
                    return false;
                continue;
            }
            if (result < 0)
                return false;
            const int display = displayNumber();
            if (display > number)
                return false;
            if (display == number) {
                nextDisplay = number + 1;
                return true;
            }
        }
    }

    QImage convertPicture()
    {
        const int width = picture->width;
        const int height = picture->height;
        if (!isSaneSize(width, height) || picture->format < 0)
            return {};
        QImage image(width, height, QImage::Format_BGR888);
        if (image.isNull())
            return {};
        scaler.reset(sws_getCachedContext(scaler.release(), width, height, AVPixelFormat(picture->format),
            width, height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr));
        if (!scaler)
            return {};
        std::uint8_t* const target[] = {image.bits(), nullptr, nullptr, nullptr};
        const int targetStride[] = {int(image.bytesPerLine()), 0, 0, 0};
        if (sws_scale(scaler.get(), picture->data, picture->linesize, 0, height, target, targetStride)
            != height)
            return {};
        return image;
    }
};

std::unique_ptr<FrameReader> FrameReader::open(const std::string& path, int streamIndex)
{
    std::optional<OpenFile> file = openFile(path);
    if (!file)
        return nullptr;
    auto decoder = std::make_unique<Decoder>();
    decoder->stream = findVideoStream(*file->input, file->streamCount(), streamIndex);
    decoder->input = std::move(file->input);
    if (decoder->stream < 0)
        return nullptr;
    decoder->packets = std::move(file->packets[decoder->stream]);
    const AVStream& stream = *decoder->input->streams[decoder->stream];
    decoder->codec = openDecoder(*stream.codecpar);
    decoder->picture.reset(av_frame_alloc());
    decoder->packet.reset(av_packet_alloc());
    if (!decoder->codec || !decoder->picture || !decoder->packet || decoder->packets.empty())
        return nullptr;
    decoder->intraOnly = isIntraOnly(stream.codecpar->codec_id);
    decoder->frameRate = frameRateOf(stream);
    return std::make_unique<FrameReader>(std::move(decoder));
}

FrameReader::FrameReader(std::unique_ptr<Decoder> decoder)
    : decoder_(std::move(decoder))
{
}

FrameReader::~FrameReader() = default;

int FrameReader::frameCount() const
{
    return int(decoder_->packets.size());
}

double FrameReader::framesPerSecond() const
{
    return av_q2d(decoder_->frameRate);
}

QImage FrameReader::frame(int number)
{
    if (number < 0 || number >= frameCount())
        return {};
    const bool continues = decoder_->running && number == decoder_->nextDisplay;
    if (!continues && !decoder_->startRun(number))
        return {};
    if (!decoder_->decodeTo(number)) {
        decoder_->running = false;
        return {};
    }
    return decoder_->convertPicture();
}

} // namespace media
