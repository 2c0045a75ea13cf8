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
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <deque>
#include <limits>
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

// Decoder errors in a row, with no frame between them, after which the stream is taken as broken.
constexpr int errorsInARowLimit = 1000;
// Packet timestamps kept to tell frames the decoder lost from a picture the container holds.
constexpr size_t recentPackets = 512;

// Formats whose video has one frame rate by design: a hole in their timestamps is lost frames.
// In the others (Matroska, MP4, QuickTime, FLV, ...) frames may be shown for different times.
bool constantRateFormat(const char* name) {
    for (const char* constant : {"mpegts", "mpeg", "mpegvideo", "mxf", "avi", "gxf", "lxf", "dv", "m4v", "h264",
                                 "hevc", "mjpeg", "yuv4mpegpipe"}) {
        if (std::strcmp(name, constant) == 0) {
            return true;
        }
    }
    return false;
}

// "00:00:10.000000000", as Matroska's DURATION tag writes it, in seconds.
std::optional<double> clockSeconds(const char* text) {
    unsigned hours = 0, minutes = 0;
    double seconds = 0.0;
    if (text == nullptr || std::sscanf(text, "%u:%u:%lf", &hours, &minutes, &seconds) != 3 || minutes > 59 ||
        !(seconds >= 0.0 && seconds < 60.0)) {
        return std::nullopt;
    }
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

std::string secondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", seconds);
    return text;
}

class ContainerSource final : public FrameSource {
public:
    explicit ContainerSource(Input input) : input_(std::move(input)) {}

    ~ContainerSource() override {
        av->sws_freeContext(scaler_);
        av->av_frame_free(&frame_);
        av->av_frame_free(&pending_);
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
        pending_ = av->av_frame_alloc();
        if (buffer == nullptr || io_ == nullptr || format_ == nullptr || packet_ == nullptr || frame_ == nullptr ||
            pending_ == nullptr) {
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
            return refuseOpen(error, std::string("cannot read it as ") + format->long_name + ": " + avError(status), true);
        }
        status = av->avformat_find_stream_info(format_, nullptr);
        if (status < 0) {
            return refuseOpen(error, "cannot find its streams: " + avError(status), true);
        }
        if (!chooseStream(request, error)) {
            return false;
        }
        return openDecoder(request.decoderThreads, error);
    }

public:
    const SourceInfo& info() const override { return info_; }

    ReadResult seek(int64_t index) override {
        if (index < next_) {
            return streamFailure(info_.name, "cannot go back to frame " + std::to_string(index), 0);
        }
        while (next_ < index) {
            const ReadResult skipped = read(nullptr);
            if (skipped.status != ReadResult::Status::frame) {
                return skipped;
            }
        }
        return ReadResult{};
    }

    ReadResult seekTime(double seconds, int64_t* index) override {
        ReadResult reached;
        while (reached.status == ReadResult::Status::frame) {
            if (!started_) {
                started_ = true;
                fetch();
            }
            if (!havePending_ || pendingTime_ >= seconds - 1e-6) {
                break;
            }
            reached = read(nullptr);
        }
        *index = next_;
        if (reached.status == ReadResult::Status::frame && !havePending_) {
            return ending_;
        }
        return reached;
    }

    // The next frame: its luma into `luma`, or dropped when `luma` is null. One frame is decoded
    // ahead, so that a frame's end is the next one's time.
    ReadResult read(uint8_t* luma) override {
        if (!started_) {
            started_ = true;
            fetch();
        }
        if (!havePending_) {
            return ending_;
        }
        struct Unref {
            AVFrame* frame;
            ~Unref() { av->av_frame_unref(frame); }
        } unref{frame_};
        av->av_frame_move_ref(frame_, pending_);
        havePending_ = false;
        ReadResult result;
        result.timed = true;
        result.time = pendingTime_;
        result.marks = pendingMarks_;
        const int64_t index = next_;
        fetch();
        result.end = endBefore_;
        if (!havePending_ && ending_.status == ReadResult::Status::end) {
            ending_ = judgeEnd(result.end);
        }
        if (frame_->width != static_cast<int>(info_.width) || frame_->height != static_cast<int>(info_.height)) {
            return streamFailure(info_.name,
                                 "frame " + std::to_string(index) + " is " + std::to_string(frame_->width) + " x " +
                                     std::to_string(frame_->height) + ", but the video began at " +
                                     std::to_string(info_.width) + " x " + std::to_string(info_.height),
                                 0);
        }
        if (luma != nullptr && !extractLuma(luma)) {
            return streamFailure(info_.name, "frame " + std::to_string(index) + ": cannot convert its layout " +
                                                 av->av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame_->format)) +
                                                 " to luma",
                                 0);
        }
        ++next_;
        result.lumaBytes = static_cast<size_t>(info_.width) * info_.height;
        return result;
    }

    // A complaint of the decoder (from any of its threads) about the data. The decoder may be
    // ahead of the frames delivered (one frame per thread), so the frame is told as a lower bound.
    void complaint(const char* format, va_list arguments) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (appendMessage(&complaint_, format, arguments)) {
            problem(InputProblem::Kind::decoderError,
                    "decoder: " + escapedText(complaint_) + " (decoding frame " + std::to_string(decoded_) +
                        " or a later one)");
            ++complaintsSinceFrame_;
            complaint_.clear();
        }
    }

    std::vector<InputProblem> problems() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<InputProblem> all = problems_;
        for (InputProblem& problem : all) {
            if (std::isnan(problem.time)) {
                problem.time = lastTime_ + lastDuration_;  // met after the last frame
            }
        }
        return all;
    }

private:
    // `libraryCause`: the libraries' own first message may say why (the open or the probe failed);
    // other refusals are about what the input holds, and nothing the libraries said belongs there.
    bool refuseOpen(OpenError* error, const std::string& what, bool libraryCause = false) const {
        std::string said = libraryCause ? openSaid_ : std::string();
        while (!said.empty() && said.back() == '\n') {
            said.pop_back();
        }
        said = escapedText(said);
        refuse(error, input_.name, said.empty() || what.find(said) != std::string::npos ? what : what + " (" + said + ")");
        return false;
    }

    // "after frame N" for problems met while reading: N the last frame decoded.
    std::string afterFrame() const {
        return decoded_ == 0 ? "before the first frame" : "after frame " + std::to_string(decoded_ - 1);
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

    bool openDecoder(unsigned threads, OpenError* error) {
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
        decoder_->thread_count = static_cast<int>(threads);
        decoder_->flags |= AV_CODEC_FLAG_BITEXACT;
        const int status = av->avcodec_open2(decoder_, codec, nullptr);
        if (status < 0) {
            return refuseOpen(error, where + ": cannot open its decoder: " + avError(status), true);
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
        timeBase_ = stream->time_base;
        frameSeconds_ = info_.fps ? 1.0 / *info_.fps : 1.0 / 25.0;
        constantRate_ = constantRateFormat(info_.format.c_str());
        info_.timestamps = true;
        if (input_.regular()) {
            info_.bytes = input_.length;
        }
        stated(stream, rate);
        return true;
    }

    // What the container states of the stream: its frame count, its duration, its timecode.
    void stated(const AVStream* stream, AVRational rate) {
        if (stream->nb_frames > 0) {
            info_.statedFrames = stream->nb_frames;
        } else if (const AVDictionaryEntry* tag = av->av_dict_get(stream->metadata, "NUMBER_OF_FRAMES", nullptr, 0)) {
            info_.statedFrames = std::strtoll(tag->value, nullptr, 10) > 0 ? std::optional(std::strtoll(tag->value, nullptr, 10))
                                                                          : std::nullopt;
        } else if (stream->duration > 0 && rate.num > 0 &&
                   static_cast<int64_t>(stream->time_base.num) * rate.num ==
                       static_cast<int64_t>(stream->time_base.den) * rate.den) {
            info_.statedFrames = stream->duration;  // counted in frames (MXF's edit units)
        }
        // A duration the libraries estimated from the bit rate is no statement of the container's.
        const bool estimated = format_->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE;
        int others = 0;
        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            const AVStream* other = format_->streams[i];
            others += static_cast<int>(i) != stream_ && (other->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0 &&
                      other->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT;
        }
        if (!estimated && stream->duration > 0 && stream->duration != AV_NOPTS_VALUE) {
            info_.statedDuration = static_cast<double>(stream->duration) * timeBase_.num / timeBase_.den;
        } else if (const std::optional<double> tagged = clockSeconds(
                       av->av_dict_get(stream->metadata, "DURATION", nullptr, 0) != nullptr
                           ? av->av_dict_get(stream->metadata, "DURATION", nullptr, 0)->value
                           : nullptr)) {
            info_.statedDuration = *tagged;
        } else if (!estimated && others == 0 && format_->duration > 0 && format_->duration != AV_NOPTS_VALUE) {
            info_.statedDuration = static_cast<double>(format_->duration) / AV_TIME_BASE;
        }
        if (stream->start_time != AV_NOPTS_VALUE) {
            origin_ = stream->start_time;
            haveOrigin_ = true;
        }
        // The start timecode: the video stream's, a timecode track's (MOV, MP4), the file's (MXF).
        const AVDictionaryEntry* timecode = av->av_dict_get(stream->metadata, "timecode", nullptr, 0);
        for (unsigned i = 0; timecode == nullptr && i < format_->nb_streams; ++i) {
            if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_DATA) {
                timecode = av->av_dict_get(format_->streams[i]->metadata, "timecode", nullptr, 0);
            }
        }
        if (timecode == nullptr) {
            timecode = av->av_dict_get(format_->metadata, "timecode", nullptr, 0);
        }
        if (timecode != nullptr && rate.num > 0 && rate.den > 0) {
            info_.timecodeText = escapedText(timecode->value);
            Timecode start;
            start.rateNum = rate.num;
            start.rateDen = rate.den;
            start.nominal = static_cast<int>(std::lround(av_q2d(rate)));
            const std::optional<int64_t> frames = timecodeFrames(timecode->value, start.nominal, &start.dropFrame);
            if (frames) {
                start.startFrames = *frames;
                info_.timecode = start;
            }
        }
    }

    // Callers hold mutex_.
    void problem(InputProblem::Kind kind, const std::string& what, double seconds = 0.0, int64_t frame = -1) {
        InputProblem found;
        found.kind = kind;
        found.frame = frame >= 0 ? frame : decoded_.load();
        found.time = std::numeric_limits<double>::quiet_NaN();  // the frame's, once it is decoded
        found.seconds = seconds;
        found.what = what;
        problems_.push_back(std::move(found));
    }

    void noteProblem(InputProblem::Kind kind, const std::string& what, double seconds = 0.0, int64_t frame = -1) {
        std::lock_guard<std::mutex> lock(mutex_);
        problem(kind, what, seconds, frame);
    }

    // Decodes the next frame into pending_ with its time and marks, and the end of the frame
    // before it into endBefore_; at the end of the input, havePending_ stays false and ending_
    // says how it ended.
    void fetch() {
        const double before = lastTime_;
        const bool first = decoded_ == 0;
        ReadResult got = decodeNext(pending_);
        if (got.status != ReadResult::Status::frame) {
            ending_ = got;
            endBefore_ = before + lastDuration_;
            return;
        }
        havePending_ = true;
        pendingMarks_ = FrameMarks{};
        const int64_t index = decoded_;
        ++decoded_;
        int64_t stamp = pending_->best_effort_timestamp;
        if (stamp != AV_NOPTS_VALUE && !haveOrigin_) {
            origin_ = stamp;
            haveOrigin_ = true;
        }
        double time = stamp == AV_NOPTS_VALUE ? before + frameSeconds_
                                              : seconds(stamp) + offset_;
        endBefore_ = time;
        if (!first) {
            const double step = time - before;
            if (step < 0.25 * frameSeconds_) {
                // Timestamps that go back or stand still: later frames go on from here.
                offset_ += before + frameSeconds_ - time;
                time = before + frameSeconds_;
                endBefore_ = time;
                pendingMarks_.gapBefore = step - frameSeconds_;
                noteProblem(InputProblem::Kind::timestampJump,
                            "timestamps jump by " + secondsText(step) + " before frame " + std::to_string(index),
                            step - frameSeconds_, index);
            } else if (step > 1.5 * frameSeconds_ && (constantRate_ || packetsBetween(before, time))) {
                // Frames missing: the frame before keeps one frame's time, the rest is the gap.
                endBefore_ = before + frameSeconds_;
                pendingMarks_.gapBefore = step - frameSeconds_;
                noteProblem(InputProblem::Kind::timestampGap,
                            secondsText(step - frameSeconds_) + " of timestamps missing before frame " +
                                std::to_string(index) + " (about " +
                                std::to_string(std::lround(step / frameSeconds_) - 1) + " frames)",
                            step - frameSeconds_, index);
            } else if (std::fabs(step - frameSeconds_) > 0.25 * frameSeconds_) {
                ++irregular_;
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (pending_->decode_error_flags != 0 || (pending_->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
                pendingMarks_.damaged = true;
                problem(InputProblem::Kind::damagedFrame,
                        "frame " + std::to_string(index) + " was decoded with errors", 0.0, index);
            }
            if (complaintsSinceFrame_ > 0) {
                pendingMarks_.damaged = true;
                complaintsSinceFrame_ = 0;
            }
            for (InputProblem& problem : problems_) {
                if (problem.frame == index && std::isnan(problem.time)) {
                    problem.time = time;
                }
            }
        }
#if LIBAVUTIL_VERSION_MAJOR >= 58
        const int64_t duration = pending_->duration;
#else
        const int64_t duration = pending_->pkt_duration;
#endif
        lastDuration_ = duration > 0 ? static_cast<double>(duration) * timeBase_.num / timeBase_.den : frameSeconds_;
        lastTime_ = time;
        pendingTime_ = time;
    }

    // A timestamp of the stream as seconds after its start (before any jump back).
    double seconds(int64_t stamp) const {
        return static_cast<double>(stamp - origin_) * timeBase_.num / timeBase_.den;
    }

    // Whether the container gave packets with timestamps between two frames' times: the decoder
    // then lost frames there, where otherwise a picture is held.
    bool packetsBetween(double from, double to) const {
        for (int64_t stamp : packetStamps_) {
            const double time = seconds(stamp) + offset_;
            if (time > from + 0.5 * frameSeconds_ && time < to - 0.5 * frameSeconds_) {
                return true;
            }
        }
        return false;
    }

    // How an input that ended cleanly ended, against what it states: cut when it stops short of
    // its stated duration (or frame count) or its last packet was incomplete.
    ReadResult judgeEnd(double end) {
        ReadResult result;
        result.status = ReadResult::Status::end;
        std::string why;
        if (!stoppedEarly_.empty()) {
            why = stoppedEarly_;
        } else if (lastPacketCorrupt_) {
            why = "its last packet is incomplete";
        }
        const double slack = 1.5 * frameSeconds_ + 0.001;
        if (info_.statedDuration && end < *info_.statedDuration - slack) {
            why = "it states " + secondsText(*info_.statedDuration) +
                  (info_.statedFrames ? " and " + std::to_string(*info_.statedFrames) + " frames" : "");
        }
        if (!why.empty()) {
            result.status = ReadResult::Status::cut;
            result.message = info_.name + ": the input ends at " + secondsText(end) + ", after frame " +
                             std::to_string(decoded_ - 1) + "; " + why;
        }
        return result;
    }

    // The next frame out of the decoder into `into`: frame, end, or what stopped the input.
    ReadResult decodeNext(AVFrame* into) {
        int errorsInARow = 0;
        while (true) {
            int status = av->avcodec_receive_frame(decoder_, into);
            if (status == 0) {
                return ReadResult{};
            }
            if (status == AVERROR_EOF || (status == AVERROR(EAGAIN) && flushed_)) {
                ReadResult end;
                end.status = ReadResult::Status::end;
                return end;
            }
            if (status != AVERROR(EAGAIN)) {
                noteProblem(InputProblem::Kind::decoderError, "decoder error " + afterFrame() + ": " + avError(status));
                markNextDamaged();
                if (++errorsInARow > errorsInARowLimit) {
                    return streamFailure(info_.name, "the decoder keeps failing " + afterFrame(), 0);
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
                    stoppedEarly_ = "the demuxer stopped there: " + avError(status);
                }
                av->avcodec_send_packet(decoder_, nullptr);
                flushed_ = true;
                continue;
            }
            if (packet_->stream_index == stream_) {
                lastPacketCorrupt_ = (packet_->flags & AV_PKT_FLAG_CORRUPT) != 0;
                if (lastPacketCorrupt_) {
                    noteProblem(InputProblem::Kind::corruptPacket,
                                "the container marks a packet as corrupt (decoding frame " + std::to_string(decoded_) +
                                    " or a later one)");
                    markNextDamaged();
                }
                if (packet_->pts != AV_NOPTS_VALUE) {
                    packetStamps_.push_back(packet_->pts);
                    if (packetStamps_.size() > recentPackets) {
                        packetStamps_.pop_front();
                    }
                }
                status = av->avcodec_send_packet(decoder_, packet_);
                if (status < 0 && status != AVERROR(EAGAIN)) {
                    noteProblem(InputProblem::Kind::decoderError, "decoder error " + afterFrame() + ": " + avError(status));
                    markNextDamaged();
                    if (++errorsInARow > errorsInARowLimit) {
                        av->av_packet_unref(packet_);
                        return streamFailure(info_.name, "the decoder keeps failing " + afterFrame(), 0);
                    }
                }
            }
            av->av_packet_unref(packet_);
        }
    }

    void markNextDamaged() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++complaintsSinceFrame_;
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
    AVFrame* frame_ = nullptr;    // the frame being delivered
    AVFrame* pending_ = nullptr;  // the one after it, decoded ahead
    SwsContext* scaler_ = nullptr;
    int stream_ = -1;
    SourceInfo info_;
    int64_t next_ = 0;                 // the next frame delivered
    std::atomic<int64_t> decoded_{0};  // frames out of the decoder; read by its threads when they complain
    bool started_ = false;
    bool havePending_ = false;
    double pendingTime_ = 0.0;
    FrameMarks pendingMarks_;
    double endBefore_ = 0.0;   // the end of the frame before the pending one
    ReadResult ending_;        // how the input ended, once it has
    bool flushed_ = false;
    // Timestamps: seconds = (stamp - origin) * timeBase + offset, the offset taking up jumps back.
    AVRational timeBase_{1, 1};
    int64_t origin_ = 0;
    bool haveOrigin_ = false;
    double offset_ = 0.0;
    double frameSeconds_ = 0.04;  // one frame at the stated rate
    bool constantRate_ = false;
    double lastTime_ = 0.0;       // of the last frame decoded, and its own duration
    double lastDuration_ = 0.0;
    int64_t irregular_ = 0;       // frames shown for other than one frame's time, gaps aside
    bool lastPacketCorrupt_ = false;
    std::string stoppedEarly_;  // why the demuxer stopped before the end of the input
    std::deque<int64_t> packetStamps_;  // of the latest packets of the stream
    mutable std::mutex mutex_;  // guards problems_, complaint_ and complaintsSinceFrame_ against the decoder's threads
    std::string complaint_;     // a complaint whose line is not complete yet
    int complaintsSinceFrame_ = 0;
    std::vector<InputProblem> problems_;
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
