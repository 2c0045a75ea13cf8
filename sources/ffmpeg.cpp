// Containers and coded video through FFmpeg's libraries (loaded by sources/ffmpegLibraries.cpp
// when the first container is opened).
//
// The input is read through our own I/O callbacks (a regular file by position, anything else front
// to back), so its name is never taken for a URL; nested opens (the segments of a playlist) may
// use the "file" and "pipe" protocols only. Formats that name other files or addresses (HLS, DASH,
// concat, IMF, SDP, ...) are refused unless the request allows playlists.
//
// The first video stream (attached pictures such as cover art left out), or the one asked for, is
// decoded frame by frame with bit-exact decoding, so that figures repeat across machines. Luma:
//   - 8-bit YUV and gray layouts: the decoded Y plane as it is, whatever its range;
//   - deeper YUV and gray layouts: each sample brought to 8 bits by the rule of lumaFromSample
//     (the one raw and Y4M input use);
//   - RGB and every other layout: BT.601 limited-range luma (or the matrix the stream declares)
//     computed by libswscale in its bit-exact mode.
// A packet the decoder rejects, a complaint it logs, a frame it marks as damaged and a demuxer
// error are counted and reported with the frame reached; the run goes on with the frames the
// decoder gives.
#include "sources/openers.h"

#if NRVQA_WITH_FFMPEG

#include "sources/escapedText.h"
#include "sources/ffmpegLibraries.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace nrvqa {

namespace {

void logMessage(void* context, int level, const char* format, va_list arguments);

// The loaded libraries, their messages passed to logMessage; null when they cannot be loaded.
const FfmpegLibraries* libraries() {
    static const FfmpegLibraries* const loaded = [] {
        const FfmpegLibraries* functions = ffmpegLibraries();
        if (functions != nullptr) {
            functions->av_log_set_level(AV_LOG_WARNING);
            functions->av_log_set_callback(logMessage);
        }
        return functions;
    }();
    return loaded;
}

// Set by the entries below before any other function of this file runs.
const FfmpegLibraries* av = nullptr;

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av->av_strerror(code, text, sizeof text);
    return text;
}

// Formats that read other files or reach addresses on their own.
bool namesOtherInputs(const AVInputFormat* format) {
    for (const char* name : {"hls", "dash", "concat", "imf", "sdp", "rtp", "rtsp", "sap", "vobsub"}) {
        if (std::strcmp(format->name, name) == 0) {
            return true;
        }
    }
    return false;
}

const AVInputFormat* probeFormat(Input& input, size_t limit) {
    for (size_t size = 2048;; size *= 2) {
        int error = 0;
        const std::span<const uint8_t> head = input.head(size, &error);
        std::vector<uint8_t> buffer(head.size() + AVPROBE_PADDING_SIZE, 0);
        std::memcpy(buffer.data(), head.data(), head.size());
        AVProbeData probe{};
        probe.filename = "";
        probe.buf = buffer.data();
        probe.buf_size = static_cast<int>(head.size());
        int score = 0;
        const AVInputFormat* format = av->av_probe_input_format3(&probe, 1, &score);
        if (format != nullptr && score > AVPROBE_SCORE_RETRY) {
            return format;
        }
        if (head.size() < size || size >= limit) {
            return nullptr;
        }
    }
}

// A regular file read by position.
struct FileIo {
    int fd = -1;
    int64_t position = 0;
    int64_t length = 0;
};

int readFile(void* opaque, uint8_t* buffer, int size) {
    FileIo& io = *static_cast<FileIo*>(opaque);
    int error = 0;
    const size_t got = preadFully(io.fd, buffer, static_cast<size_t>(size), io.position, &error);
    io.position += static_cast<int64_t>(got);
    if (got == 0) {
        return error != 0 ? AVERROR(error) : AVERROR_EOF;
    }
    return static_cast<int>(got);
}

int64_t seekFile(void* opaque, int64_t offset, int whence) {
    FileIo& io = *static_cast<FileIo*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return io.length;
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += io.position;
            break;
        case SEEK_END:
            offset += io.length;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (offset < 0) {
        return AVERROR(EINVAL);
    }
    io.position = offset;
    return offset;
}

int readStream(void* opaque, uint8_t* buffer, int size) {
    InputStream& stream = *static_cast<InputStream*>(opaque);
    int error = 0;
    const size_t got = stream.read(buffer, static_cast<size_t>(size), &error);
    if (got == 0) {
        if (error == EINTR) {
            return AVERROR_EXIT;  // woken for a stop: end at once, no retry
        }
        return error != 0 ? AVERROR(error) : AVERROR_EOF;
    }
    return static_cast<int>(got);
}

// The value of an enum field of the libraries' structures, as a number. A damaged stream can leave
// a value there that is none of the enumerators (255 for a colour space, from a byte of the
// bitstream), which C++ may not load as the enum type.
template <typename Enum>
int enumValue(const Enum& field) {
    static_assert(sizeof(Enum) == sizeof(int));
    int value;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

const char* fieldOrderText(int order) {
    switch (order) {
        case AV_FIELD_PROGRESSIVE:
            return "progressive";
        case AV_FIELD_TT:
        case AV_FIELD_TB:
            return "top field first";
        case AV_FIELD_BB:
        case AV_FIELD_BT:
            return "bottom field first";
        default:
            return "";
    }
}

// The libswscale matrix for a stream's declared colour space; BT.601 when it declares none.
int swscaleMatrix(int space) {
    switch (space) {
        case AVCOL_SPC_BT709:
            return SWS_CS_ITU709;
        case AVCOL_SPC_FCC:
            return SWS_CS_FCC;
        case AVCOL_SPC_SMPTE240M:
            return SWS_CS_SMPTE240M;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return SWS_CS_BT2020;
        default:
            return SWS_CS_ITU601;
    }
}

// Appends a library message to `line`; true when the line is complete (its '\n' came), with the
// '\n' and trailing blanks and exclamation marks taken off.
bool appendMessage(std::string* line, const char* format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    *line += text;
    if (line->empty() || line->back() != '\n') {
        return false;
    }
    while (!line->empty() && (line->back() == '\n' || line->back() == ' ' || line->back() == '!')) {
        line->pop_back();
    }
    return true;
}

// While a source opens, the libraries' error messages on its thread, for the refusal.
thread_local std::string* openMessages = nullptr;

// Detailed lines of reading problems kept for the report; the rest are counted.
constexpr size_t detailedWarnings = 20;
// Decoder errors in a row, with no frame between them, after which the stream is taken as broken.
constexpr int errorsInARowLimit = 1000;

class ContainerSource final : public FrameSource {
public:
    explicit ContainerSource(Input input) : input_(std::move(input)) {}

    ~ContainerSource() override {
        av->sws_freeContext(scaler_);
        av->av_frame_free(&frame_);
        av->av_packet_free(&packet_);
        av->avcodec_free_context(&decoder_);
        av->avformat_close_input(&format_);
        if (io_ != nullptr) {
            av->av_freep(&io_->buffer);
            av->avio_context_free(&io_);
        }
    }

    bool open(const AVInputFormat* format, const SourceRequest& request, OpenError* error) {
        openMessages = &openSaid_;
        const bool opened = openStreams(format, request, error);
        openMessages = nullptr;
        return opened;
    }

private:
    bool openStreams(const AVInputFormat* format, const SourceRequest& request, OpenError* error) {
        constexpr int ioBytes = 1 << 16;
        uint8_t* buffer = static_cast<uint8_t*>(av->av_malloc(ioBytes));
        if (input_.regular()) {
            file_ = FileIo{input_.fd.get(), 0, input_.length};
            io_ = av->avio_alloc_context(buffer, ioBytes, 0, &file_, readFile, nullptr, seekFile);
        } else {
            io_ = av->avio_alloc_context(buffer, ioBytes, 0, input_.stream.get(), readStream, nullptr, nullptr);
        }
        format_ = av->avformat_alloc_context();
        packet_ = av->av_packet_alloc();
        frame_ = av->av_frame_alloc();
        if (buffer == nullptr || io_ == nullptr || format_ == nullptr || packet_ == nullptr || frame_ == nullptr) {
            if (io_ == nullptr) {
                av->av_free(buffer);
            }
            return refuseOpen(error, "out of memory");
        }
        format_->pb = io_;
        AVDictionary* options = nullptr;
        av->av_dict_set(&options, "protocol_whitelist", "file,pipe", 0);
        int status = av->avformat_open_input(&format_, input_.name.c_str(), format, &options);
        av->av_dict_free(&options);
        if (status < 0) {
            return refuseOpen(error, std::string("cannot read it as ") + format->long_name + ": " + avError(status));
        }
        status = av->avformat_find_stream_info(format_, nullptr);
        if (status < 0) {
            return refuseOpen(error, "cannot find its streams: " + avError(status));
        }
        if (!chooseStream(request, error)) {
            return false;
        }
        return openDecoder(error);
    }

public:
    const SourceInfo& info() const override { return info_; }

    ReadResult seek(int64_t index) override {
        if (index < next_) {
            return streamFailure(info_.name, "cannot go back to frame " + std::to_string(index), 0);
        }
        while (next_ < index) {
            const ReadResult skipped = decode(nullptr);
            if (skipped.status != ReadResult::Status::frame) {
                return skipped;
            }
        }
        return ReadResult{};
    }

    ReadResult read(uint8_t* luma) override { return decode(luma); }

    // A complaint of the decoder (from any of its threads) about the data. The decoder may be
    // ahead of the frames delivered (one frame per thread), so the frame is told as a lower bound.
    void complaint(const char* format, va_list arguments) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (appendMessage(&complaint_, format, arguments)) {
            problem("decoder: " + escapedText(complaint_) + " (decoding frame " + std::to_string(next_) +
                    " or a later one)");
            complaint_.clear();
        }
    }

    std::vector<std::string> runWarnings() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> lines = warnings_;
        if (problems_ > 0) {
            lines.push_back(info_.name + ": " + std::to_string(problems_) +
                            (problems_ == 1 ? " decoding problem" : " decoding problems") +
                            " in all; the run went on with the frames the decoder gave");
        }
        return lines;
    }

private:
    bool refuseOpen(OpenError* error, const std::string& what) const {
        std::string said = openSaid_;
        while (!said.empty() && said.back() == '\n') {
            said.pop_back();
        }
        said = escapedText(said);
        refuse(error, input_.name, said.empty() || what.find(said) != std::string::npos ? what : what + " (" + said + ")");
        return false;
    }

    // "after frame N" for problems met while reading: N the last frame delivered.
    std::string afterFrame() const {
        return next_ == 0 ? "before the first frame" : "after frame " + std::to_string(next_ - 1);
    }

    bool chooseStream(const SourceRequest& request, OpenError* error) {
        const int streams = static_cast<int>(format_->nb_streams);
        if (request.stream) {
            const int asked = *request.stream;
            if (asked < 0 || asked >= streams) {
                return refuseOpen(error, "there is no stream " + std::to_string(asked) + " (it has " + std::to_string(streams) +
                                  (streams == 1 ? " stream" : " streams") + ", numbered from 0)");
            }
            const AVMediaType type = format_->streams[asked]->codecpar->codec_type;
            if (type != AVMEDIA_TYPE_VIDEO) {
                const char* typeName = av->av_get_media_type_string(type);
                return refuseOpen(error, "stream " + std::to_string(asked) + " is " + (typeName ? typeName : "unknown") +
                                  ", not video");
            }
            stream_ = asked;
        } else if (request.videoStream) {
            int videos = 0;  // the video streams counted
            for (int i = 0; i < streams; ++i) {
                const AVStream* stream = format_->streams[i];
                if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                    !(request.attachedPicturesLeftOut && (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) &&
                    videos++ == *request.videoStream) {
                    stream_ = i;
                }
            }
            if (stream_ < 0) {
                return refuseOpen(error, std::string("there is no video stream ") +
                                             (request.attachedPicturesLeftOut ? "V:" : "v:") +
                                             std::to_string(*request.videoStream) + " (it has " +
                                             std::to_string(videos) + (videos == 1 ? " video stream" : " video streams") +
                                             (request.attachedPicturesLeftOut ? " besides attached pictures" : "") +
                                             ", numbered from 0)");
            }
        } else {
            std::string kinds;
            for (int i = 0; i < streams && stream_ < 0; ++i) {
                const AVStream* stream = format_->streams[i];
                if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                    (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
                    stream_ = i;
                }
                const char* typeName = av->av_get_media_type_string(stream->codecpar->codec_type);
                kinds += (kinds.empty() ? "" : ", ") + std::string(typeName ? typeName : "unknown");
            }
            if (stream_ < 0) {
                return refuseOpen(error, "no video stream (" + (streams == 0 ? std::string("it has no streams") : "its streams: " + kinds) +
                                  ")");
            }
        }
        for (int i = 0; i < streams; ++i) {
            if (i != stream_) {
                format_->streams[i]->discard = AVDISCARD_ALL;
            }
        }
        return true;
    }

    bool openDecoder(OpenError* error) {
        info_.name = input_.name;  // the decoder may complain while it opens: its warnings name the input
        AVStream* stream = format_->streams[stream_];
        const AVCodecParameters* parameters = stream->codecpar;
        const std::string where = "stream " + std::to_string(stream_);
        const AVCodec* codec = av->avcodec_find_decoder(parameters->codec_id);
        if (codec == nullptr) {
            return refuseOpen(error, where + ": no decoder for its codec " + av->avcodec_get_name(parameters->codec_id));
        }
        if (parameters->width <= 0 || parameters->height <= 0 || parameters->width > static_cast<int>(maxStatedSide) ||
            parameters->height > static_cast<int>(maxStatedSide)) {
            return refuseOpen(error, where + ": frame size " + std::to_string(parameters->width) + " x " +
                              std::to_string(parameters->height) + " (a side from 1 to " +
                              std::to_string(maxStatedSide) + " is read)");
        }
        decoder_ = av->avcodec_alloc_context3(codec);
        if (decoder_ == nullptr || av->avcodec_parameters_to_context(decoder_, parameters) < 0) {
            return refuseOpen(error, where + ": cannot set up its decoder");
        }
        decoder_->pkt_timebase = stream->time_base;
        decoder_->opaque = this;  // copied into the contexts of the decoder's threads: see logMessage
        decoder_->thread_count = 0;
        decoder_->flags |= AV_CODEC_FLAG_BITEXACT;
        const int status = av->avcodec_open2(decoder_, codec, nullptr);
        if (status < 0) {
            return refuseOpen(error, where + ": cannot open its decoder: " + avError(status));
        }
        info_.format = format_->iformat->name;
        info_.codec = av->avcodec_get_name(parameters->codec_id);
        const char* layout = av->av_get_pix_fmt_name(static_cast<AVPixelFormat>(parameters->format));
        info_.pixelFormat = layout != nullptr ? layout : "";
        info_.fieldOrder = fieldOrderText(enumValue(parameters->field_order));
        info_.stream = stream_;
        info_.width = static_cast<uint32_t>(parameters->width);
        info_.height = static_cast<uint32_t>(parameters->height);
        const AVRational rate = av->av_guess_frame_rate(format_, stream, nullptr);
        if (rate.num > 0 && rate.den > 0) {
            info_.fps = av_q2d(rate);
        }
        return true;
    }

    void noteProblem(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        problem(what);
    }

    // Callers hold mutex_.
    void problem(const std::string& what) {
        ++problems_;
        if (warnings_.size() < detailedWarnings) {
            warnings_.push_back(info_.name + ": " + what);
        }
    }

    // The next frame: its luma into `luma`, or dropped when `luma` is null.
    ReadResult decode(uint8_t* luma) {
        int errorsInARow = 0;
        while (true) {
            int status = av->avcodec_receive_frame(decoder_, frame_);
            if (status == 0) {
                return deliver(luma);
            }
            if (status == AVERROR_EOF || (status == AVERROR(EAGAIN) && flushed_)) {
                ReadResult end;
                end.status = ReadResult::Status::end;
                return end;
            }
            if (status != AVERROR(EAGAIN)) {
                noteProblem("decoder error " + afterFrame() + ": " + avError(status));
                if (++errorsInARow > errorsInARowLimit) {
                    return streamFailure(info_.name, "the decoder keeps failing " + afterFrame(),
                                         0);
                }
                continue;
            }
            status = av->av_read_frame(format_, packet_);
            if (status < 0) {
                if (status != AVERROR_EOF) {
                    if (-status < 4096) {  // a system error, not a verdict on the data
                        return streamFailure(info_.name, "read error " + afterFrame() + ": " + avError(status),
                                             -status);
                    }
                    noteProblem("the demuxer stopped " + afterFrame() + ": " + avError(status) +
                            "; the input is taken as ending there");
                }
                av->avcodec_send_packet(decoder_, nullptr);
                flushed_ = true;
                continue;
            }
            if (packet_->stream_index == stream_) {
                status = av->avcodec_send_packet(decoder_, packet_);
                if (status < 0 && status != AVERROR(EAGAIN)) {
                    noteProblem("decoder error " + afterFrame() + ": " + avError(status));
                    if (++errorsInARow > errorsInARowLimit) {
                        av->av_packet_unref(packet_);
                        return streamFailure(info_.name, "the decoder keeps failing " + afterFrame(),
                                             0);
                    }
                }
            }
            av->av_packet_unref(packet_);
        }
    }

    ReadResult deliver(uint8_t* luma) {
        struct Unref {
            AVFrame* frame;
            ~Unref() { av->av_frame_unref(frame); }
        } unref{frame_};
        const int64_t index = next_;
        if (frame_->width != static_cast<int>(info_.width) || frame_->height != static_cast<int>(info_.height)) {
            return streamFailure(info_.name,
                                 "frame " + std::to_string(index) + " is " + std::to_string(frame_->width) + " x " +
                                     std::to_string(frame_->height) + ", but the video began at " +
                                     std::to_string(info_.width) + " x " + std::to_string(info_.height),
                                 0);
        }
        if (frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
            noteProblem("frame " + std::to_string(index) + " was decoded with errors");
        }
        if (luma != nullptr && !extractLuma(luma)) {
            return streamFailure(info_.name, "frame " + std::to_string(index) + ": cannot convert its layout " +
                                                 av->av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame_->format)) +
                                                 " to luma",
                                 0);
        }
        ++next_;
        ReadResult result;
        result.lumaBytes = static_cast<size_t>(info_.width) * info_.height;
        return result;
    }

    bool extractLuma(uint8_t* luma) {
        const uint32_t w = info_.width;
        const uint32_t h = info_.height;
        const AVPixelFormat layout = static_cast<AVPixelFormat>(frame_->format);
        const AVPixFmtDescriptor* desc = av->av_pix_fmt_desc_get(layout);
        if (desc == nullptr) {
            return false;
        }
        const uint64_t notYuv = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_FLOAT |
                                AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL;
        const AVComponentDescriptor& y = desc->comp[0];
        if ((desc->flags & notYuv) != 0 || desc->nb_components < 1 || y.depth > 16) {
            return convertLuma(luma, desc);
        }
        const uint8_t* plane = frame_->data[y.plane] + y.offset;
        const ptrdiff_t stride = frame_->linesize[y.plane];
        if (y.depth == 8 && y.step == 1) {
            for (uint32_t row = 0; row < h; ++row) {
                std::memcpy(luma + static_cast<size_t>(row) * w, plane + row * stride, w);
            }
        } else if (y.depth > 8 && y.step == 2 && y.shift == 0 && y.offset == 0 && (desc->flags & AV_PIX_FMT_FLAG_BE) == 0) {
            for (uint32_t row = 0; row < h; ++row) {
                lumaFromWords(plane + row * stride, w, static_cast<uint32_t>(y.depth), luma + static_cast<size_t>(row) * w);
            }
        } else {
            // Packed, shifted or big-endian samples: read through the layout's description.
            samples_.resize(w);
            for (uint32_t row = 0; row < h; ++row) {
                av->av_read_image_line2(samples_.data(), const_cast<const uint8_t**>(frame_->data), frame_->linesize, desc, 0,
                                    static_cast<int>(row), 0, static_cast<int>(w), 0, 2);
                uint8_t* out = luma + static_cast<size_t>(row) * w;
                for (uint32_t x = 0; x < w; ++x) {
                    out[x] = y.depth > 8 ? lumaFromSample(samples_[x], static_cast<uint32_t>(y.depth))
                                         : static_cast<uint8_t>(samples_[x]);
                }
            }
        }
        return true;
    }

    // RGB and other layouts: limited-range luma through libswscale, bit-exact.
    bool convertLuma(uint8_t* luma, const AVPixFmtDescriptor* desc) {
        (void)desc;
        const int w = static_cast<int>(info_.width);
        const int h = static_cast<int>(info_.height);
        scaler_ = av->sws_getCachedContext(scaler_, w, h, static_cast<AVPixelFormat>(frame_->format), w, h,
                                       AV_PIX_FMT_YUV444P, SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr,
                                       nullptr, nullptr);
        if (scaler_ == nullptr) {
            return false;
        }
        const int* matrix = av->sws_getCoefficients(swscaleMatrix(enumValue(frame_->colorspace)));
        const int sourceFull = enumValue(frame_->color_range) == AVCOL_RANGE_MPEG ? 0 : 1;
        av->sws_setColorspaceDetails(scaler_, matrix, sourceFull, matrix, 0, 0, 1 << 16, 1 << 16);
        chroma_.resize(2 * static_cast<size_t>(w) * h);
        uint8_t* planes[4] = {luma, chroma_.data(), chroma_.data() + static_cast<size_t>(w) * h, nullptr};
        const int strides[4] = {w, w, w, 0};
        return av->sws_scale(scaler_, frame_->data, frame_->linesize, 0, h, planes, strides) == h;
    }

    Input input_;
    std::string openSaid_;  // what the libraries said while the source opened
    FileIo file_;
    AVIOContext* io_ = nullptr;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* decoder_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwsContext* scaler_ = nullptr;
    int stream_ = -1;
    SourceInfo info_;
    std::atomic<int64_t> next_{0};  // read by the decoder's threads when they complain
    bool flushed_ = false;
    int64_t problems_ = 0;
    mutable std::mutex mutex_;  // guards problems_, warnings_ and complaint_ against the decoder's threads
    std::string complaint_;     // a complaint whose line is not complete yet
    std::vector<std::string> warnings_;
    std::vector<uint16_t> samples_;
    std::vector<uint8_t> chroma_;
};

// Whether the libraries' own messages reach standard error.
std::atomic<bool> libraryMessages{false};

// Every message of the libraries: a decoder's complaints about the data go to the source that
// owns the decoder (its contexts carry the source in `opaque`); the rest is printed only when
// asked for.
void logMessage(void* context, int level, const char* format, va_list arguments) {
    if (level <= AV_LOG_ERROR && openMessages != nullptr && openMessages->find('\n') == std::string::npos) {
        // The first complete message, most often the cause.
        va_list copy;
        va_copy(copy, arguments);
        if (appendMessage(openMessages, format, copy)) {
            *openMessages += '\n';
        }
        va_end(copy);
    }
    if (level <= AV_LOG_ERROR && context != nullptr && *static_cast<const AVClass**>(context) == av->avcodec_get_class()) {
        void* owner = static_cast<AVCodecContext*>(context)->opaque;
        if (owner != nullptr) {
            va_list copy;
            va_copy(copy, arguments);
            static_cast<ContainerSource*>(owner)->complaint(format, copy);
            va_end(copy);
        }
    }
    if (libraryMessages.load(std::memory_order_relaxed)) {
        av->av_log_default_callback(context, level, format, arguments);
    }
}

}  // namespace

std::string containersUnreadable() { return libraries() != nullptr ? "" : ffmpegLoadFailure(); }

bool containersSupported() { return libraries() != nullptr; }

std::string probeContainer(Input& input, size_t limit) {
    av = libraries();
    if (av == nullptr) {
        return "";
    }
    const AVInputFormat* format = probeFormat(input, limit);
    return format != nullptr ? format->name : "";
}

std::unique_ptr<FrameSource> openContainerSource(Input input, const SourceRequest& request, OpenError* error) {
    av = libraries();
    if (av == nullptr) {
        return refuse(error, input.name, ffmpegLoadFailure());
    }
    libraryMessages = request.libraryMessages;
    const AVInputFormat* format = probeFormat(input, containerProbeLimit);
    if (format == nullptr) {
        return refuse(error, input.name, "not a container or coded video that FFmpeg's libraries recognise");
    }
    if (namesOtherInputs(format) && !request.allowPlaylists) {
        return refuse(error, input.name,
                      std::string("a playlist (") + format->name + "), which names other files or addresses: it is " +
                          "read only when playlists are allowed (--allow-playlists)");
    }
    auto source = std::make_unique<ContainerSource>(std::move(input));
    if (!source->open(format, request, error)) {
        return nullptr;
    }
    return source;
}

}  // namespace nrvqa

#else  // without FFmpeg: no containers

namespace nrvqa {

std::string containersUnreadable() { return "this build reads no containers (it was built without FFmpeg)"; }

bool containersSupported() { return false; }

std::string probeContainer(Input&, size_t) { return ""; }

std::unique_ptr<FrameSource> openContainerSource(Input input, const SourceRequest&, OpenError* error) {
    return refuse(error, input.name, containersUnreadable());
}

}  // namespace nrvqa

#endif
