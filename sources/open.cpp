/*
 * Works out what kind of input a request names and hands it to the opener for that kind.
 * openSource() checks the request, opens the descriptor and then judges the leading bytes, which
 * Input::head() returns without using them up, so that the chosen opener can still start from the
 * beginning. Its tests run from the surest to the loosest: the Y4M signature, raw frames, then
 * containers. Refusals go through refuse(), and Y4M and container sources pass agreeing() before
 * they are returned.
 */
#include "sources/open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "sources/openers.h"
#include "sources/y4m.h"

namespace nrvqa {

// Returns nullptr so that a function giving a unique_ptr can refuse in a single return statement.
// It leaves needsSize as it is, so callers may set that flag before the call.
std::nullptr_t refuse(OpenError* error, const std::string& name, const std::string& what, int errorNumber) {
    error->error = errorNumber;
    error->message = name + ": " + what;
    return nullptr;
}

// For a regular file the span points into head_. A later call that asks for more may move that
// buffer, so an earlier span must not be used after it.
std::span<const uint8_t> Input::head(size_t n, int* error) {
    if (!regular()) {
        return stream->peek(n, error);
    }
    *error = 0;
    if (head_.size() < n && static_cast<int64_t>(head_.size()) < length) {
        // Sized to the smaller of n and the file's length, then cut to the bytes really read, so
        // no zero filling is taken for content.
        head_.resize(static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), length)));
        head_.resize(preadFully(fd.get(), head_.data(), head_.size(), 0, error));
    }
    return {head_.data(), std::min(n, head_.size())};
}

namespace {

bool hasRawExtension(const std::string& name) {
    // Looks for the last dot or slash, whichever comes later, so a dot in a directory name does
    // not count: "a.yuv/clip" has no extension.
    const size_t dot = name.find_last_of("./");
    if (dot == std::string::npos || name[dot] != '.') {
        return false;
    }
    std::string extension = name.substr(dot + 1);
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which bytes above 127 can be as plain char.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* raw : {"yuv", "raw", "y", "i420", "gray", "grey", "nv12", "nv21"}) {
        if (extension == raw) {
            return true;
        }
    }
    return false;
}

// Opens the input named by the request; nullopt with `error` filled when it cannot be read.
std::optional<Input> openInput(const std::string& name, OpenError* error) {
    Input input;
    input.name = name;
    // Standard input is duplicated, so the Input holds a descriptor of its own and closing it
    // leaves descriptor 0 open.
    const int fd = name == "-" ? fcntl(0, F_DUPFD_CLOEXEC, 0) : openInterruptibly(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        refuse(error, name, std::strerror(errno), errno);
        return std::nullopt;
    }
    FileDescriptor owned(fd);
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        refuse(error, name, std::strerror(errno), errno);
        return std::nullopt;
    }
    if (S_ISDIR(status.st_mode)) {
        refuse(error, name, "is a directory, not a video", EISDIR);
        return std::nullopt;
    }
    if (S_ISREG(status.st_mode)) {
        // Emptiness shows in the size only for a regular file. An empty pipe is found later, when
        // openSource() reads its head.
        if (status.st_size == 0) {
            refuse(error, name, "the file is empty");
            return std::nullopt;
        }
        input.fd = std::move(owned);
        input.length = status.st_size;
    } else {
        input.stream = std::make_unique<InputStream>(std::move(owned));
    }
    return input;
}

// What the first bytes of an input say it is, when they are the signature of a container or a
// coded stream ("a Matroska or WebM file"); empty otherwise. Told without FFmpeg, so that such an
// input is never taken for raw frames, even when FFmpeg's libraries cannot be loaded.
constexpr size_t signatureBytes = 1024;

std::string containerSignature(std::span<const uint8_t> head) {
    // False when the head is too short to hold the bytes, so short input is not read past its end.
    const auto at = [&head](size_t offset, std::string_view bytes) {
        return head.size() >= offset + bytes.size() && std::memcmp(head.data() + offset, bytes.data(), bytes.size()) == 0;
    };
    using namespace std::string_view_literals;
    // The sv suffix keeps a literal's full length, so signatures that hold zero bytes are compared
    // whole instead of ending at the first zero.
    static const struct {
        size_t offset;
        std::string_view bytes;
        const char* kind;
    } signatures[] = {
        {0, "\x1a\x45\xdf\xa3"sv, "a Matroska or WebM file"},
        {4, "ftyp"sv, "an MP4 or QuickTime file"},
        {4, "moov"sv, "an MP4 or QuickTime file"},
        {4, "mdat"sv, "an MP4 or QuickTime file"},
        {4, "free"sv, "an MP4 or QuickTime file"},
        {4, "wide"sv, "an MP4 or QuickTime file"},
        {4, "skip"sv, "an MP4 or QuickTime file"},
        {0, "\x00\x00\x01\xba"sv, "an MPEG program stream"},
        {0, "\x00\x00\x01\xb3"sv, "an MPEG-1 or MPEG-2 video stream"},
        {0, "FLV\x01"sv, "an FLV file"},
        {0, "OggS\x00"sv, "an Ogg file"},
        {0, "\x06\x0e\x2b\x34\x02\x05\x01\x01\x0d\x01\x02"sv, "an MXF file"},
        {0, "\x30\x26\xb2\x75\x8e\x66\xcf\x11\xa6\xd9\x00\xaa\x00\x62\xce\x6c"sv, "an ASF (WMV) file"},
        {0, "nut/multimedia container\x00"sv, "a NUT file"},
        {0, "DKIF"sv, "an IVF file"},
        {0, ".RMF"sv, "a RealMedia file"},
        {0, "GIF87a"sv, "a GIF image"},
        {0, "GIF89a"sv, "a GIF image"},
        {0, "\x89PNG\r\n\x1a\n"sv, "a PNG image"},
        {0, "#EXTM3U"sv, "an M3U playlist"},
    };
    for (const auto& signature : signatures) {
        if (at(signature.offset, signature.bytes)) {
            return signature.kind;
        }
    }
    // RIFF is shared by several formats, and the type at offset 8 tells them apart, so 12 bytes
    // are needed before anything can be said.
    if (at(0, "RIFF") && head.size() >= 12) {
        return at(8, "AVI ") || at(8, "AVIX") ? "an AVI file" : "a RIFF file";
    }
    // MPEG transport packets of 188 bytes (192 with a time stamp before each): a sync byte at the
    // start of each, and adaptation field control bits other than the reserved 00.
    for (const size_t prefix : {size_t{0}, size_t{4}}) {
        const size_t packet = 188 + prefix;
        size_t seen = 0;
        bool synced = true;
        for (size_t start = prefix; synced && seen < 5 && start + 4 <= head.size(); start += packet, ++seen) {
            synced = head[start] == 0x47 && (head[start + 3] & 0x30) != 0;
        }
        // seen also counts a packet that failed the check, so synced has to hold as well.
        if (synced && seen >= 3) {
            return "an MPEG transport stream";
        }
    }
    return "";
}

std::string sizeText(uint32_t width, uint32_t height) { return std::to_string(width) + " x " + std::to_string(height); }

// The source, unless the request states a size or layout other than the one it has.
std::unique_ptr<FrameSource> agreeing(std::unique_ptr<FrameSource> source, const SourceRequest& request,
                                      OpenError* error) {
    // The opener failed and was given the same error to fill, so nothing is added here.
    if (!source) {
        return source;
    }
    const SourceInfo& info = source->info();
    // The height can be read without a test of its own, because openSource() has already refused a
    // width without a height.
    if (request.width && (*request.width != info.width || *request.height != info.height)) {
        return refuse(error, info.name,
                      "the video is " + sizeText(info.width, info.height) + ", not the " +
                          sizeText(*request.width, *request.height) + " given");
    }
    // Compared by full name, so a request for "yuv420p10" agrees with a source of yuv420p10le.
    const std::optional<PixelLayout> given = request.pixelFormat ? findLayout(*request.pixelFormat) : std::nullopt;
    if (given && given->name != info.pixelFormat) {
        return refuse(error, info.name,
                      "the frames are " + info.pixelFormat + ", not the " + *request.pixelFormat + " given");
    }
    return source;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

}  // namespace

std::unique_ptr<FrameSource> openSource(const SourceRequest& request, OpenError* error) {
    *error = OpenError{};
    const std::string& name = request.input;
    if (request.width.has_value() != request.height.has_value()) {
        return refuse(error, name, "give both the width and the height, or neither");
    }
    if (request.width && (*request.width == 0 || *request.height == 0)) {
        return refuse(error, name, "a frame size of " + sizeText(*request.width, *request.height) + " holds no pixels");
    }
    // The default is in the table, so the lookup can fail only for a name that was given. That is
    // why the message may read request.pixelFormat.
    std::optional<PixelLayout> layout = findLayout(request.pixelFormat.value_or("yuv420p"));
    if (!layout) {
        return refuse(error, name,
                      "unknown pixel format \"" + *request.pixelFormat + "\" (raw input may be " +
                          joined(rawPixelFormats()) + ")");
    }
    std::optional<Input> input = openInput(name, error);
    if (!input) {
        return nullptr;
    }
    int readError = 0;
    // One byte more than the signature, so that the byte after it can be judged too.
    const std::span<const uint8_t> head = input->head(y4mSignature.size() + 1, &readError);
    if (readError != 0) {
        return refuse(error, name, std::string("read error: ") + std::strerror(readError), readError);
    }
    if (head.empty()) {
        return refuse(error, name, "the input is empty");
    }
    const std::string_view start(reinterpret_cast<const char*>(head.data()), head.size());
    // When the extra byte was read, start.back() is that byte and must end the word: "YUV4MPEG2
    // W352" passes, "YUV4MPEG2X" does not. Input that stops right after the signature also counts
    // as Y4M.
    if (start.substr(0, y4mSignature.size()) == y4mSignature &&
        (start.size() == y4mSignature.size() || start.back() == ' ' || start.back() == '\n')) {
        return agreeing(openY4mSource(std::move(*input), error), request, error);
    }

    // What the first bytes say, when they are a container's signature (looked at only when needed).
    std::optional<std::string> signature;
    // Worked out on the first call and kept, so the messages further down can use it again without
    // another scan.
    const auto signatureOf = [&]() -> const std::string& {
        if (!signature) {
            int headError = 0;
            signature = containerSignature(input->head(signatureBytes, &headError));
        }
        return *signature;
    };
    std::string container;
    bool raw = request.pixelFormat.has_value();
    // A pixel format settles the matter without a probe. With only a size, a raw extension is
    // enough; otherwise both the probe and the signature test must come up empty. So "clip.bin"
    // with a size is raw only if neither finds anything.
    if (!raw && request.width) {
        raw = hasRawExtension(name);
        if (!raw) {
            container = probeContainer(*input, rawProbeLimit);
            raw = container.empty() && signatureOf().empty();
        }
    }
    if (raw) {
        // Reached only when a pixel format was given without a size, since the other way to raw
        // frames starts from a width.
        if (!request.width) {
            error->needsSize = true;
            return refuse(error, name, "raw " + layout->name + " frames need the width and the height");
        }
        if (input->regular()) {
            return openRawFileSource(std::move(*input), *request.width, *request.height, *layout, error);
        }
        return openRawStreamSource(std::move(*input), *request.width, *request.height, *layout);
    }
    // Tested after the raw branch, so raw frames open even when containers cannot be read.
    if (const std::string unreadable = containersUnreadable(); !unreadable.empty()) {
        if (!signatureOf().empty()) {
            return refuse(error, name, "its first bytes are those of " + signatureOf() + ", but " + unreadable);
        }
        error->needsSize = true;
        return refuse(error, name, "not a Y4M stream, and " + unreadable + "; raw frames need the width and the height");
    }
    // A name found by the shorter probe above is kept. The larger limit is used when no size was
    // given, or when the shorter probe found nothing but the signature spoke against raw frames.
    if (container.empty()) {
        container = probeContainer(*input, containerProbeLimit);
    }
    if (container.empty()) {
        if (!signatureOf().empty()) {
            return refuse(error, name,
                          "its first bytes are those of " + signatureOf() + ", but FFmpeg's libraries cannot read it");
        }
        // With no known signature the input may still be raw frames, so the caller is told that a
        // size could help.
        error->needsSize = true;
        return refuse(error, name,
                      "not a Y4M stream nor a container or coded video that FFmpeg's libraries recognise; raw "
                      "frames need the width and the height");
    }
    return agreeing(openContainerSource(std::move(*input), request, error), request, error);
}

std::string describeSource(const SourceInfo& info) {
    std::string line = info.name + ": " + info.format + ", ";
    if (info.stream) {
        line += "stream " + std::to_string(*info.stream) + ": ";
    }
    line += info.codec;
    // Left out when it would only repeat the codec's name.
    if (!info.pixelFormat.empty() && info.pixelFormat != info.codec) {
        line += " (" + info.pixelFormat + ")";
    }
    line += ", " + sizeText(info.width, info.height);
    if (info.fps) {
        char rate[32];
        // Three decimals are always printed, so the dot keeps the zeros of the whole part: 100
        // becomes "100.000", "100." and then "100", while 29.97 becomes "29.970" and then "29.97".
        std::snprintf(rate, sizeof rate, "%.3f", *info.fps);
        std::string text = rate;
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') {
            text.pop_back();
        }
        line += ", " + text + " fps";
    } else {
        line += ", rate unknown";
    }
    if (!info.fieldOrder.empty()) {
        line += ", " + info.fieldOrder;
    }
    // A known count comes first, and what the input merely states is marked as such. With 250
    // frames and 10 seconds stated, the text is ", states 250 frames and 10.000 s".
    if (info.frameCount) {
        line += ", " + std::to_string(*info.frameCount) + " frames";
    } else if (info.statedFrames || info.statedDuration) {
        // Starts empty, so it adds nothing to the line when only a frame count is stated.
        char duration[40] = "";
        if (info.statedDuration) {
            std::snprintf(duration, sizeof duration, "%.3f s", *info.statedDuration);
        }
        line += ", states " + (info.statedFrames ? std::to_string(*info.statedFrames) + " frames" : std::string()) +
                (info.statedFrames && info.statedDuration ? " and " : "") + duration;
    } else {
        line += ", frame count unknown";
    }
    if (info.timecode) {
        line += ", timecode " + info.timecode->at(0.0);
    } else if (info.timecodeText) {
        line += ", timecode " + *info.timecodeText + " (not of its rate)";
    }
    return line;
}

std::vector<std::string> rawPixelFormats() { return rawLayoutNames(); }

}  // namespace nrvqa
