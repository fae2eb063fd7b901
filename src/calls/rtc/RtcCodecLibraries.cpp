// The FFmpeg functions the media engine's H.264 decoder calls, defined here instead of linked: they
// open FFmpeg's codec library when first called, so a program that never decodes H.264 never loads
// it (nor the hundred-odd libraries it depends on). The engine's archive is linked without FFmpeg
// (CMakeLists.txt), so these definitions are the ones it gets.

#include "core/OnDemandLibrary.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include <array>

namespace {

// The codec library answers for the utilities it depends on too.
constexpr std::array kCodecLibraries{"libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR)};

} // namespace

#define VELARIN_CODEC_FUNCTION(name) VELARIN_ON_DEMAND_FUNCTION(kCodecLibraries, name)
// Where zero would read as success, the failure the library itself gives.
#define VELARIN_CODEC_FUNCTION_OR(name, failure) VELARIN_ON_DEMAND_FUNCTION_OR(kCodecLibraries, name, failure)

extern "C" {

AVBufferRef* av_buffer_create(uint8_t* data, size_t size, void (*free)(void* opaque, uint8_t* data),
                              void* opaque, int flags) {
    return VELARIN_CODEC_FUNCTION(av_buffer_create)(data, size, free, opaque, flags);
}

void* av_buffer_get_opaque(const AVBufferRef* buf) {
    return VELARIN_CODEC_FUNCTION(av_buffer_get_opaque)(buf);
}

AVFrame* av_frame_alloc() {
    return VELARIN_CODEC_FUNCTION(av_frame_alloc)();
}

void av_frame_free(AVFrame** frame) {
    VELARIN_CODEC_FUNCTION(av_frame_free)(frame);
}

void av_frame_unref(AVFrame* frame) {
    VELARIN_CODEC_FUNCTION(av_frame_unref)(frame);
}

int av_image_check_size(unsigned int w, unsigned int h, int log_offset, void* log_ctx) {
    return VELARIN_CODEC_FUNCTION_OR(av_image_check_size, AVERROR(EINVAL))(w, h, log_offset, log_ctx);
}

AVPacket* av_packet_alloc() {
    return VELARIN_CODEC_FUNCTION(av_packet_alloc)();
}

void av_packet_free(AVPacket** pkt) {
    VELARIN_CODEC_FUNCTION(av_packet_free)(pkt);
}

void avcodec_align_dimensions(AVCodecContext* s, int* width, int* height) {
    VELARIN_CODEC_FUNCTION(avcodec_align_dimensions)(s, width, height);
}

AVCodecContext* avcodec_alloc_context3(const AVCodec* codec) {
    return VELARIN_CODEC_FUNCTION(avcodec_alloc_context3)(codec);
}

const AVCodec* avcodec_find_decoder(enum AVCodecID id) {
    return VELARIN_CODEC_FUNCTION(avcodec_find_decoder)(id);
}

void avcodec_free_context(AVCodecContext** avctx) {
    VELARIN_CODEC_FUNCTION(avcodec_free_context)(avctx);
}

int avcodec_open2(AVCodecContext* avctx, const AVCodec* codec, AVDictionary** options) {
    return VELARIN_CODEC_FUNCTION_OR(avcodec_open2, AVERROR(EINVAL))(avctx, codec, options);
}

int avcodec_receive_frame(AVCodecContext* avctx, AVFrame* frame) {
    return VELARIN_CODEC_FUNCTION_OR(avcodec_receive_frame, AVERROR(EINVAL))(avctx, frame);
}

int avcodec_send_packet(AVCodecContext* avctx, const AVPacket* avpkt) {
    return VELARIN_CODEC_FUNCTION_OR(avcodec_send_packet, AVERROR(EINVAL))(avctx, avpkt);
}

} // extern "C"
