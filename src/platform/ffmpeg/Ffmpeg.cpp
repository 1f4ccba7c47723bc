#include "platform/ffmpeg/ffmpeg.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace ffmpeg {

void InputCloser::operator()(AVFormatContext* context) const { avformat_close_input(&context); }

void OutputCloser::operator()(AVFormatContext* context) const
{
    if (context->pb)
        avio_closep(&context->pb);
    avformat_free_context(context);
}

void Freer::operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
void Freer::operator()(AVFrame* frame) const { av_frame_free(&frame); }
void Freer::operator()(AVPacket* packet) const { av_packet_free(&packet); }
void Freer::operator()(SwsContext* scaler) const { sws_freeContext(scaler); }

void silenceLog()
{
    static const bool silenced = (av_log_set_level(AV_LOG_QUIET), true);
    (void)silenced;
}

std::string failure(const char* call, int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return std::string(call) + ": " + text;
}

} // namespace ffmpeg
