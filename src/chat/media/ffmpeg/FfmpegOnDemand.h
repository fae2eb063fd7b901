#pragma once

// FFmpeg's libraries opened on their first call instead of at launch. Linked, they bring some 130
// libraries into every start of the program (codecs, speech voices, SVG and TLS libraries among them)
// and some 30 MiB of memory, for attachments that most sessions never record or convert.
//
// Include after FFmpeg's own headers: each function named below then calls through a pointer
// looked up once per call site, in the libraries opened on first use. A library that cannot be
// opened makes the call throw std::runtime_error.

namespace ffmpeg_on_demand {

// The named FFmpeg function; opens the libraries on first use. Throws std::runtime_error when
// neither holds it.
[[nodiscard]] void* symbol(const char* name);

template <class Function>
[[nodiscard]] Function* function(const char* name) {
    return reinterpret_cast<Function*>(symbol(name));
}

} // namespace ffmpeg_on_demand

// `name` inside the expansion is not expanded again, so it still names FFmpeg's declaration.
#define VELARIN_FFMPEG_ON_DEMAND(name)                                                                       \
    (*[] {                                                                                                   \
        static auto* const resolved = ffmpeg_on_demand::function<decltype(::name)>(#name);                   \
        return resolved;                                                                                     \
    }())

// clang-format off
#define av_audio_fifo_alloc VELARIN_FFMPEG_ON_DEMAND(av_audio_fifo_alloc)
#define av_audio_fifo_free VELARIN_FFMPEG_ON_DEMAND(av_audio_fifo_free)
#define av_audio_fifo_read VELARIN_FFMPEG_ON_DEMAND(av_audio_fifo_read)
#define av_audio_fifo_size VELARIN_FFMPEG_ON_DEMAND(av_audio_fifo_size)
#define av_audio_fifo_write VELARIN_FFMPEG_ON_DEMAND(av_audio_fifo_write)
#define av_buffersink_get_frame VELARIN_FFMPEG_ON_DEMAND(av_buffersink_get_frame)
#define av_buffersink_get_time_base VELARIN_FFMPEG_ON_DEMAND(av_buffersink_get_time_base)
#define av_buffersink_set_frame_size VELARIN_FFMPEG_ON_DEMAND(av_buffersink_set_frame_size)
#define av_buffersrc_add_frame_flags VELARIN_FFMPEG_ON_DEMAND(av_buffersrc_add_frame_flags)
#define av_channel_layout_copy VELARIN_FFMPEG_ON_DEMAND(av_channel_layout_copy)
#define av_channel_layout_default VELARIN_FFMPEG_ON_DEMAND(av_channel_layout_default)
#define av_channel_layout_describe VELARIN_FFMPEG_ON_DEMAND(av_channel_layout_describe)
#define av_channel_layout_uninit VELARIN_FFMPEG_ON_DEMAND(av_channel_layout_uninit)
#define av_dict_free VELARIN_FFMPEG_ON_DEMAND(av_dict_free)
#define av_dict_set VELARIN_FFMPEG_ON_DEMAND(av_dict_set)
#define av_frame_alloc VELARIN_FFMPEG_ON_DEMAND(av_frame_alloc)
#define av_frame_free VELARIN_FFMPEG_ON_DEMAND(av_frame_free)
#define av_frame_get_buffer VELARIN_FFMPEG_ON_DEMAND(av_frame_get_buffer)
#define av_frame_unref VELARIN_FFMPEG_ON_DEMAND(av_frame_unref)
#define av_freep VELARIN_FFMPEG_ON_DEMAND(av_freep)
#define av_get_pix_fmt_name VELARIN_FFMPEG_ON_DEMAND(av_get_pix_fmt_name)
#define av_get_sample_fmt_name VELARIN_FFMPEG_ON_DEMAND(av_get_sample_fmt_name)
#define av_interleaved_write_frame VELARIN_FFMPEG_ON_DEMAND(av_interleaved_write_frame)
#define av_log_set_level VELARIN_FFMPEG_ON_DEMAND(av_log_set_level)
#define av_opt_set VELARIN_FFMPEG_ON_DEMAND(av_opt_set)
#define av_opt_set_int VELARIN_FFMPEG_ON_DEMAND(av_opt_set_int)
#define av_packet_alloc VELARIN_FFMPEG_ON_DEMAND(av_packet_alloc)
#define av_packet_free VELARIN_FFMPEG_ON_DEMAND(av_packet_free)
#define av_packet_rescale_ts VELARIN_FFMPEG_ON_DEMAND(av_packet_rescale_ts)
#define av_packet_unref VELARIN_FFMPEG_ON_DEMAND(av_packet_unref)
#define av_read_frame VELARIN_FFMPEG_ON_DEMAND(av_read_frame)
#define av_rescale_q VELARIN_FFMPEG_ON_DEMAND(av_rescale_q)
#define av_samples_alloc VELARIN_FFMPEG_ON_DEMAND(av_samples_alloc)
#define av_strdup VELARIN_FFMPEG_ON_DEMAND(av_strdup)
#define av_stream_get_side_data VELARIN_FFMPEG_ON_DEMAND(av_stream_get_side_data)
#define av_write_trailer VELARIN_FFMPEG_ON_DEMAND(av_write_trailer)
#define avcodec_alloc_context3 VELARIN_FFMPEG_ON_DEMAND(avcodec_alloc_context3)
#define avcodec_find_decoder VELARIN_FFMPEG_ON_DEMAND(avcodec_find_decoder)
#define avcodec_find_encoder VELARIN_FFMPEG_ON_DEMAND(avcodec_find_encoder)
#define avcodec_find_encoder_by_name VELARIN_FFMPEG_ON_DEMAND(avcodec_find_encoder_by_name)
#define avcodec_free_context VELARIN_FFMPEG_ON_DEMAND(avcodec_free_context)
#define avcodec_open2 VELARIN_FFMPEG_ON_DEMAND(avcodec_open2)
#define avcodec_parameters_copy VELARIN_FFMPEG_ON_DEMAND(avcodec_parameters_copy)
#define avcodec_parameters_from_context VELARIN_FFMPEG_ON_DEMAND(avcodec_parameters_from_context)
#define avcodec_parameters_to_context VELARIN_FFMPEG_ON_DEMAND(avcodec_parameters_to_context)
#define avcodec_receive_frame VELARIN_FFMPEG_ON_DEMAND(avcodec_receive_frame)
#define avcodec_receive_packet VELARIN_FFMPEG_ON_DEMAND(avcodec_receive_packet)
#define avcodec_send_frame VELARIN_FFMPEG_ON_DEMAND(avcodec_send_frame)
#define avcodec_send_packet VELARIN_FFMPEG_ON_DEMAND(avcodec_send_packet)
#define avfilter_get_by_name VELARIN_FFMPEG_ON_DEMAND(avfilter_get_by_name)
#define avfilter_graph_alloc VELARIN_FFMPEG_ON_DEMAND(avfilter_graph_alloc)
#define avfilter_graph_config VELARIN_FFMPEG_ON_DEMAND(avfilter_graph_config)
#define avfilter_graph_create_filter VELARIN_FFMPEG_ON_DEMAND(avfilter_graph_create_filter)
#define avfilter_graph_free VELARIN_FFMPEG_ON_DEMAND(avfilter_graph_free)
#define avfilter_graph_parse_ptr VELARIN_FFMPEG_ON_DEMAND(avfilter_graph_parse_ptr)
#define avfilter_inout_alloc VELARIN_FFMPEG_ON_DEMAND(avfilter_inout_alloc)
#define avfilter_inout_free VELARIN_FFMPEG_ON_DEMAND(avfilter_inout_free)
#define avformat_alloc_output_context2 VELARIN_FFMPEG_ON_DEMAND(avformat_alloc_output_context2)
#define avformat_close_input VELARIN_FFMPEG_ON_DEMAND(avformat_close_input)
#define avformat_free_context VELARIN_FFMPEG_ON_DEMAND(avformat_free_context)
#define avformat_new_stream VELARIN_FFMPEG_ON_DEMAND(avformat_new_stream)
#define avformat_open_input VELARIN_FFMPEG_ON_DEMAND(avformat_open_input)
#define avformat_write_header VELARIN_FFMPEG_ON_DEMAND(avformat_write_header)
#define avio_closep VELARIN_FFMPEG_ON_DEMAND(avio_closep)
#define avio_open VELARIN_FFMPEG_ON_DEMAND(avio_open)
#define avio_open2 VELARIN_FFMPEG_ON_DEMAND(avio_open2)
#define swr_alloc_set_opts2 VELARIN_FFMPEG_ON_DEMAND(swr_alloc_set_opts2)
#define swr_convert VELARIN_FFMPEG_ON_DEMAND(swr_convert)
#define swr_free VELARIN_FFMPEG_ON_DEMAND(swr_free)
#define swr_get_out_samples VELARIN_FFMPEG_ON_DEMAND(swr_get_out_samples)
#define swr_init VELARIN_FFMPEG_ON_DEMAND(swr_init)
// clang-format on
