// FFmpeg's libraries (libavutil, libavcodec, libavformat, libswscale), loaded with dlopen when the
// first container is opened, not when the program starts: with the libraries they pull in they add
// some 130 shared objects, 30 ms of start-up and 180 MB of address space to every run, which raw
// and Y4M input do not need. The sonames follow the major versions of the headers this file is
// built with. Only for builds with FFmpeg (NRVQA_WITH_FFMPEG).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <string>

namespace nrvqa {

// Every function the container source calls, with the library that holds it.
#define NRVQA_FFMPEG_FUNCTIONS(X) \
    X(avutil, av_strerror) \
    X(avutil, av_malloc) \
    X(avutil, av_free) \
    X(avutil, av_freep) \
    X(avutil, av_dict_set) \
    X(avutil, av_dict_free) \
    X(avutil, av_dict_get) \
    X(avutil, av_get_media_type_string) \
    X(avutil, av_get_pix_fmt_name) \
    X(avutil, av_frame_alloc) \
    X(avutil, av_frame_unref) \
    X(avutil, av_frame_move_ref) \
    X(avutil, av_frame_free) \
    X(avutil, av_pix_fmt_desc_get) \
    X(avutil, av_read_image_line2) \
    X(avutil, av_log_set_level) \
    X(avutil, av_log_set_callback) \
    X(avutil, av_log_default_callback) \
    X(avcodec, av_packet_alloc) \
    X(avcodec, av_packet_unref) \
    X(avcodec, av_packet_free) \
    X(avcodec, avcodec_find_decoder) \
    X(avcodec, avcodec_get_name) \
    X(avcodec, avcodec_alloc_context3) \
    X(avcodec, avcodec_parameters_to_context) \
    X(avcodec, avcodec_open2) \
    X(avcodec, avcodec_receive_frame) \
    X(avcodec, avcodec_send_packet) \
    X(avcodec, avcodec_free_context) \
    X(avcodec, avcodec_get_class) \
    X(avformat, av_probe_input_format3) \
    X(avformat, avio_alloc_context) \
    X(avformat, avio_context_free) \
    X(avformat, avformat_alloc_context) \
    X(avformat, avformat_open_input) \
    X(avformat, avformat_find_stream_info) \
    X(avformat, av_guess_frame_rate) \
    X(avformat, av_read_frame) \
    X(avformat, avformat_close_input) \
    X(swscale, sws_getCachedContext) \
    X(swscale, sws_getCoefficients) \
    X(swscale, sws_setColorspaceDetails) \
    X(swscale, sws_scale) \
    X(swscale, sws_freeContext)

// The loaded functions, called by their own names: `av->avcodec_open2(...)`.
struct FfmpegLibraries {
#define NRVQA_DECLARE(library, function) decltype(&::function) function = nullptr;
    NRVQA_FFMPEG_FUNCTIONS(NRVQA_DECLARE)
#undef NRVQA_DECLARE
};

// The libraries, loaded by the first call (once, from whichever thread calls first); nullptr when
// one of them, or a function in it, cannot be loaded.
const FfmpegLibraries* ffmpegLibraries();

// Why they cannot be loaded, the library named, with the dynamic loader's reason: "FFmpeg's
// library libavcodec cannot be loaded (libavcodec.so.59: cannot open shared object file: No such
// file or directory)". Empty when they are loaded.
const std::string& ffmpegLoadFailure();

// Test hook: with NRVQA_TEST_UNLOADABLE_FFMPEG set to avutil, avcodec, avformat or swscale in the
// environment, that library is looked for under a name that does not exist, so that loading
// fails as it does on a system without it. It can only make the load fail.
inline constexpr const char* unloadableLibraryVariable = "NRVQA_TEST_UNLOADABLE_FFMPEG";

}  // namespace nrvqa
