#include "platform/media/media.h"

#include "platform/ffmpeg/ffmpeg.h"

#include <QImage>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <functional>

namespace media {

namespace {

using ffmpeg::CodecPtr;
using ffmpeg::FramePtr;
using ffmpeg::PacketPtr;
using ffmpeg::ScalerPtr;
using FormatPtr = ffmpeg::InputPtr;

FormatPtr openInput(const std::string& path)
{
    ffmpeg::silenceLog();
    // A file name is a local file, never a protocol, and a file that names
    // others (a playlist) may reach local files only.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    AVFormatContext* context = nullptr;
    const std::string url = "file:" + path;
    const int opened = avformat_open_input(&context, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0)
        return nullptr;
    FormatPtr input(context);
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return nullptr;
    return input;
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

StreamKind kindOf(AVMediaType type)
{
    switch (type) {
    case AVMEDIA_TYPE_VIDEO:
        return StreamKind::Video;
    case AVMEDIA_TYPE_AUDIO:
        return StreamKind::Audio;
    default:
        return StreamKind::Other;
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

int findVideoStream(const AVFormatContext& input, int streamIndex)
{
    if (streamIndex == FrameReader::kFirstVideoStream) {
        for (unsigned i = 0; i < input.nb_streams; ++i)
            if (input.streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                return int(i);
        return -1;
    }
    if (streamIndex < 0 || unsigned(streamIndex) >= input.nb_streams
        || input.streams[streamIndex]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
        return -1;
    return streamIndex;
}

// Bounds what a damaged or hostile file can make us allocate: 4096 x 4096 at most.
bool isSaneSize(int width, int height)
{
    constexpr std::int64_t kMostPixels = 4096 * 4096;
    return width > 0 && height > 0 && std::int64_t(width) * height <= kMostPixels;
}

CodecPtr openDecoder(const AVCodecParameters& parameters)
{
    const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
    if (!codec || !isSaneSize(parameters.width, parameters.height))
        return nullptr;
    CodecPtr context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), &parameters) < 0
        || avcodec_open2(context.get(), codec, nullptr) < 0)
        return nullptr;
    return context;
}

bool isIntraOnly(AVCodecID codec)
{
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
    return descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY);
}

// Where one packet of the stream sits, in decode order.
struct PacketEntry {
    std::int64_t timestamp;
    std::int64_t position;
    bool key;
};

bool isPacket(const AVPacket& packet, const PacketEntry& entry)
{
    if (packet.pos >= 0 && entry.position >= 0)
        return packet.pos == entry.position;
    return (packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts) == entry.timestamp;
}

} // namespace

std::optional<std::vector<StreamDescription>> describeStreams(const std::string& path)
{
    const FormatPtr input = openInput(path);
    if (!input)
        return std::nullopt;
    std::vector<std::int64_t> packets(input->nb_streams, 0);
    forEachPacket(input.get(), [&](const AVPacket& packet) {
        if (packet.stream_index >= 0 && unsigned(packet.stream_index) < packets.size())
            ++packets[packet.stream_index];
    });
    std::vector<StreamDescription> streams;
    for (unsigned i = 0; i < input->nb_streams; ++i)
        streams.push_back(describe(*input->streams[i], packets[i]));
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
    std::vector<PacketEntry> packets;

    // The current run of decoding.
    bool running = false;
    bool flushed = false;
    int nextPacket = 0;       // decode index of the next packet read
    int firstCounted = 0;     // pictures of packets before it are skipped
    int nextDisplay = 0;      // display number of the next counted picture

    bool indexPackets()
    {
        forEachPacket(input.get(), [this](const AVPacket& p) {
            if (p.stream_index == stream)
                packets.push_back({p.dts != AV_NOPTS_VALUE ? p.dts : p.pts, p.pos,
                                   (p.flags & AV_PKT_FLAG_KEY) != 0});
        });
        return !packets.empty();
    }

    int keyFrameAtOrBefore(int index) const
    {
        while (index > 0 && !packets[index].key)
            --index;
        return index;
    }

    // Leaves the packet of decode index target in packet, read from the file.
    bool readUpTo(int target)
    {
        const PacketEntry& wanted = packets[target];
        while (av_read_frame(input.get(), packet.get()) >= 0) {
            if (packet->stream_index == stream) {
                if (isPacket(*packet, wanted))
                    return true;
                if (wanted.position >= 0 && packet->pos > wanted.position)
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
        return av_seek_frame(input.get(), stream, packets.front().timestamp, AVSEEK_FLAG_BACKWARD) >= 0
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
            if (packet->stream_index == stream)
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
                                          width, height, AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr,
                                          nullptr));
        if (!scaler)
            return {};
        std::uint8_t* const target[] = {image.bits(), nullptr, nullptr, nullptr};
        const int targetStride[] = {int(image.bytesPerLine()), 0, 0, 0};
        if (sws_scale(scaler.get(), picture->data, picture->linesize, 0, height, target, targetStride) != height)
            return {};
        return image;
    }
};

std::unique_ptr<FrameReader> FrameReader::open(const std::string& path, int streamIndex)
{
    auto decoder = std::make_unique<Decoder>();
    decoder->input = openInput(path);
    if (!decoder->input)
        return nullptr;
    decoder->stream = findVideoStream(*decoder->input, streamIndex);
    if (decoder->stream < 0)
        return nullptr;
    const AVStream& stream = *decoder->input->streams[decoder->stream];
    decoder->codec = openDecoder(*stream.codecpar);
    decoder->picture.reset(av_frame_alloc());
    decoder->packet.reset(av_packet_alloc());
    if (!decoder->codec || !decoder->picture || !decoder->packet || !decoder->indexPackets())
        return nullptr;
    decoder->intraOnly = isIntraOnly(stream.codecpar->codec_id);
    decoder->frameRate = frameRateOf(stream);
    return std::make_unique<FrameReader>(std::move(decoder));
}

FrameReader::FrameReader(std::unique_ptr<Decoder> state) : decoder(std::move(state)) {}

FrameReader::~FrameReader() = default;

int FrameReader::frameCount() const
{
    return int(decoder->packets.size());
}

double FrameReader::framesPerSecond() const
{
    return av_q2d(decoder->frameRate);
}

QImage FrameReader::frame(int number)
{
    if (number < 0 || number >= frameCount())
        return {};
    const bool continues = decoder->running && number == decoder->nextDisplay;
    if (!continues && !decoder->startRun(number))
        return {};
    if (!decoder->decodeTo(number)) {
        decoder->running = false;
        return {};
    }
    return decoder->convertPicture();
}

} // namespace media
