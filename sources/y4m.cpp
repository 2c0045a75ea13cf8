// Y4M input, from a regular file or from a stream.
//
// A file is mapped and its frame headers are walked once when it opens: every frame's place is
// then known, frames are reached directly, 8-bit luma is read in place, and the frame count is
// exact. A header that is not "FRAME" leaves the count unknown and ends the run at that frame with
// an error; a partial last frame is left out with a warning, and the run ends there as cut, as in
// a raw file.
//
// A stream is read front to back: each frame header checked, the luma plane read, the other planes
// read and dropped; a stream that ends inside a frame is cut.
#include "sources/y4m.h"

#include <charconv>
#include <cstring>
#include <vector>

#include "sources/escapedText.h"
#include "sources/openers.h"

namespace nrvqa {

namespace {

// Accepts a number only when it fills the whole text, so "64x", an empty value and one too big for
// 32 bits all fail. The upper limit keeps a header from asking for huge planes.
std::optional<uint32_t> parseSide(std::string_view text) {
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > maxStatedSide) {
        return std::nullopt;
    }
    return value;
}

// "num:den" as a rate; nullopt for 0:0, `bad` for anything else that is not two whole numbers
// above 0.
std::optional<double> parseRate(std::string_view text, bool* bad) {
    const size_t colon = text.find(':');
    uint64_t num = 0;
    uint64_t den = 0;
    const char* begin = text.data();
    const char* end = begin + text.size();
    // Without this check `begin + colon` below would point far outside the text.
    if (colon == std::string_view::npos) {
        *bad = true;
        return std::nullopt;
    }
    const auto first = std::from_chars(begin, begin + colon, num);
    const auto second = std::from_chars(begin + colon + 1, end, den);
    // Both numbers must reach exactly to the colon and to the end, so "30:1x" is bad. One zero
    // without the other is bad too, which leaves no division by zero: "30000:1001" gives about
    // 29.97, "0:0" no rate.
    const bool numbers =
        first.ec == std::errc() && first.ptr == begin + colon && second.ec == std::errc() && second.ptr == end;
    *bad = !numbers || ((num == 0) != (den == 0));
    if (*bad || num == 0) {
        return std::nullopt;
    }
    return static_cast<double>(num) / static_cast<double>(den);
}

// Maps the value of the header's C parameter to a layout, or to nothing when it names none that is
// known here.
std::optional<PixelLayout> layoutOfColourSpace(std::string_view tag) {
    static const struct {
        std::string_view tag;
        std::string_view layout;
    } eightBit[] = {
        {"420jpeg", "yuv420p"}, {"420paldv", "yuv420p"}, {"420mpeg2", "yuv420p"}, {"420", "yuv420p"},
        {"422", "yuv422p"},     {"444", "yuv444p"},      {"411", "yuv411p"},      {"440", "yuv440p"},
        {"mono", "gray"},       {"444alpha", "yuva444p"},
    };
    // Whole tags are tried before the prefixes below; otherwise "420paldv" would match "420p" and
    // be taken for a depth of "aldv".
    for (const auto& entry : eightBit) {
        if (entry.tag == tag) {
            return findLayout(entry.layout);
        }
    }
    // Deep samples: "420p10" is yuv420p10le, "mono12" is gray12le.
    for (const std::string_view base : {"420p", "422p", "444p", "mono"}) {
        if (tag.size() > base.size() && tag.substr(0, base.size()) == base) {
            // What follows the prefix goes into the layout name unchecked, and findLayout()
            // decides whether such a layout exists: "422p12" asks for yuv422p12le. A depth of "8"
            // is not looked up, so "420p8" ends as unsupported.
            const std::string depth(tag.substr(base.size()));
            const std::string name = (base == "mono" ? std::string("gray") : "yuv" + std::string(base)) + depth + "le";
            if (depth != "8") {
                return findLayout(name);
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// Works on the header line without its newline, for files and streams alike. On failure `error`
// gets the reason without the input's name, which the opener adds. A parameter stated twice takes
// its last value.
std::optional<Y4mHeader> parseY4mHeader(std::string_view line, std::string* error) {
    if (line.substr(0, y4mSignature.size()) != y4mSignature ||
        (line.size() > y4mSignature.size() && line[y4mSignature.size()] != ' ')) {
        *error = "no YUV4MPEG2 signature";
        return std::nullopt;
    }
    Y4mHeader header;
    // Used when the header has no C parameter; it goes through the same lookup as a stated one.
    header.colourSpace = "420jpeg";
    bool haveWidth = false;
    bool haveHeight = false;
    size_t at = y4mSignature.size();
    while (at < line.size()) {
        // `at` stands on the space before a token, and the line's size stands in for a missing
        // next space. In "YUV4MPEG2 W64 H48", 17 characters, `at` goes 9, 13, 17 and the tokens
        // are "W64" and "H48".
        const size_t end = std::min(line.find(' ', at + 1), line.size());
        const std::string_view token = line.substr(at + 1, end - at - 1);
        at = end;
        // Two spaces in a row, or one at the end of the line, give an empty token, which has no
        // first character to look at below.
        if (token.empty()) {
            continue;
        }
        const std::string_view value = token.substr(1);
        switch (token[0]) {
            case 'W':
            case 'H': {
                // Parsed before either side is stored, so that width and height share one check
                // and differ only in the error text.
                const std::optional<uint32_t> side = parseSide(value);
                if (!side) {
                    *error = std::string("bad ") + (token[0] == 'W' ? "width" : "height") + " \"" + escapedText(token) +
                             "\" (a whole number from 1 to " + std::to_string(maxStatedSide) + ")";
                    return std::nullopt;
                }
                (token[0] == 'W' ? header.width : header.height) = *side;
                (token[0] == 'W' ? haveWidth : haveHeight) = true;
                break;
            }
            case 'F': {
                bool bad = false;
                // A rate of 0:0 leaves fps unset, which is not an error.
                header.fps = parseRate(value, &bad);
                if (bad) {
                    *error = "bad frame rate \"" + escapedText(token) + "\"";
                    return std::nullopt;
                }
                break;
            }
            case 'I':
                if (value == "p") {
                    header.fieldOrder = "progressive";
                } else if (value == "t") {
                    header.fieldOrder = "top field first";
                } else if (value == "b") {
                    header.fieldOrder = "bottom field first";
                } else if (value == "m") {
                    header.fieldOrder = "mixed";
                } else if (value == "?") {
                    header.fieldOrder.clear();
                } else {
                    *error = "bad field order \"" + escapedText(token) + "\"";
                    return std::nullopt;
                }
                break;
            case 'C':
                // Looked up only after the loop, once the last C parameter is known.
                header.colourSpace = std::string(value);
                break;
            default:
                break;  // aspect, comments and parameters of later writers
        }
    }
    // These two have no default: without them no frame size can be worked out.
    if (!haveWidth || !haveHeight) {
        *error = std::string("the header states no ") + (!haveWidth ? "width (W)" : "height (H)");
        return std::nullopt;
    }
    const std::optional<PixelLayout> layout = layoutOfColourSpace(header.colourSpace);
    if (!layout) {
        *error = "unsupported colour space \"C" + escapedText(header.colourSpace) + "\"";
        return std::nullopt;
    }
    header.layout = *layout;
    return header;
}

// "FRAME" may stand alone or have parameters after a space, which are not looked at; "FRAMES" is
// refused. The sixth character decides, which is why callers with an overlong line pass its first
// six.
bool isY4mFrameHeader(std::string_view line) {
    return line.substr(0, 5) == "FRAME" && (line.size() == 5 || line[5] == ' ');
}

namespace {

const std::string frameHeaderTooLong =
    "a frame header longer than " + std::to_string(y4mFrameHeaderLimit) + " bytes";

// The frame count is left unset, as for any stream; the file source sets it after walking the
// frames.
SourceInfo y4mInfo(const std::string& name, const Y4mHeader& header) {
    SourceInfo info;
    info.name = name;
    info.format = "y4m";
    info.codec = header.layout.name;
    info.pixelFormat = header.layout.name;
    info.fieldOrder = header.fieldOrder;
    info.width = header.width;
    info.height = header.height;
    info.fps = header.fps;
    return info;
}

// The luma plane at `from` (lumaBytes bytes, 8-bit or 16-bit words) as 8-bit luma in `luma`.
void takeLuma(const uint8_t* from, const PixelLayout& layout, uint64_t lumaBytes, uint8_t* luma) {
    if (layout.bytesPerSample() == 1) {
        std::memcpy(luma, from, lumaBytes);
    } else {
        lumaFromWords(from, lumaBytes / 2, layout.depth, luma);
    }
}

// Holds the mapping and a table of luma offsets, built once in the constructor. Afterwards seek(),
// read() and mappedLuma() look frames up in that table and parse no header again. One of badFrame_
// and partial_ may describe what follows the last whole frame; when both are empty the file ends
// cleanly.
class Y4mFileSource final : public FrameSource {
public:
    Y4mFileSource(Input input, MappedFile map, const Y4mHeader& header, size_t headerEnd)
        : fd_(std::move(input.fd)), map_(std::move(map)), info_(y4mInfo(input.name, header)), layout_(header.layout) {
        lumaBytes_ = lumaPlaneBytes(layout_, info_.width, info_.height);
        frameBytes_ = frameBytes(layout_, info_.width, info_.height);
        // Must come last: the walk uses the mapping, frameBytes_ and the name in info_. headerEnd
        // is the offset of the first frame header.
        index(static_cast<int64_t>(headerEnd));
    }

    const SourceInfo& info() const override { return info_; }

    // Why no frame of the file can be read, when none can; empty otherwise.
    std::string noFrame() const {
        if (!lumaAt_.empty()) {
            return "";
        }
        // badFrame_ begins with the input's name and ": ", which refuse() adds itself, so
        // name.size() + 2 characters are cut off to avoid naming the input twice.
        return !badFrame_.empty() ? badFrame_.substr(info_.name.size() + 2) : "the file holds no whole frame";
    }

    // Any index is accepted; one that is not in the table is answered by the next read().
    ReadResult seek(int64_t index) override {
        next_ = index;
        return ReadResult{};
    }

    ReadResult read(uint8_t* luma) override {
        ReadResult result;
        const int64_t index = next_++;
        // The signed comparison also turns away a negative index, which then falls through to the
        // end.
        if (index >= 0 && index < static_cast<int64_t>(lumaAt_.size())) {
            takeLuma(map_.data() + lumaAt_[index], layout_, lumaBytes_, luma);
            result.lumaBytes = lumaBytes_;
        } else if (index == static_cast<int64_t>(lumaAt_.size()) && !badFrame_.empty()) {
            // Only the frame right after the last whole one reports why the file stops there.
            // Later indices return a plain end.
            result.status = ReadResult::Status::error;
            result.message = badFrame_;
        } else if (index == static_cast<int64_t>(lumaAt_.size()) && !partial_.message.empty()) {
            result = partial_;  // the file ends inside this frame: cut, as a stream of the same bytes is
        } else {
            result.status = ReadResult::Status::end;
        }
        return result;
    }

    // Needs no look at the mapping itself, since openY4mSource() refuses a file that cannot be
    // mapped.
    bool mapped() const override { return layout_.bytesPerSample() == 1; }

    const uint8_t* mappedLuma(int64_t index) override {
        if (!mapped() || index < 0 || index >= static_cast<int64_t>(lumaAt_.size())) {
            return nullptr;
        }
        return map_.data() + lumaAt_[index];
    }

    void releaseMapped(int64_t index) override {
        // Whole pages before frame `index`'s luma plane: its header page may go, its plane stays.
        if (index >= 0 && index < static_cast<int64_t>(lumaAt_.size())) {
            // An index past the last whole frame releases nothing, as there is no offset for it in
            // the table.
            map_.releaseBefore(lumaAt_[index]);
        }
    }

private:
    // Finds every whole frame after the header.
    void index(int64_t at) {
        // Jumps from header to header without reading the planes between them, noting where each
        // luma plane starts, and stops at the first place where no whole frame follows.
        const int64_t length = map_.length();
        const uint8_t* data = map_.data();
        // The walk touches a few bytes per frame, so the mapping is told to expect random access;
        // this is taken back after the loop, before frames are read in order.
        map_.expectRandom(true);
        while (at < length) {
            const int64_t left = length - at;
            // The search for the newline is bounded, so a missing one does not send it through the
            // picture data of a large file.
            const size_t scan = static_cast<size_t>(std::min<int64_t>(left, y4mFrameHeaderLimit));
            const void* newline = std::memchr(data + at, '\n', scan);
            const std::string_view line(reinterpret_cast<const char*>(data + at),
                                        newline != nullptr ? static_cast<const uint8_t*>(newline) - (data + at) : scan);
            const bool header = newline != nullptr && isY4mFrameHeader(line);
            // The 1 is the newline. Without a newline this value means nothing, and `header` is
            // false, so it is not used.
            const int64_t payload = at + static_cast<int64_t>(line.size()) + 1;
            // With 24-byte frames and a header of "FRAME" at byte 40, the plane begins at 46 and
            // the next header at 70, so the file must hold at least 70 bytes for the frame to
            // count.
            if (header && payload + static_cast<int64_t>(frameBytes_) <= length) {
                lumaAt_.push_back(payload);
                at = payload + static_cast<int64_t>(frameBytes_);
                continue;
            }
            // The rest of the file: a partial last frame, or something that is no frame.
            const bool partial = header || (newline == nullptr && left <= 5 &&
                                            std::string_view("FRAME").substr(0, line.size()) == line);
            // Two endings count as partial: a complete header with too few bytes behind it, and a
            // last few bytes that are the beginning of the word "FRAME". Other remains are an
            // error, set below.
            if (partial) {
                info_.warnings.push_back(info_.name + ": the last " + std::to_string(left) + " bytes are a partial " +
                                         std::to_string(frameBytes_) + "-byte frame, left out");
                // The header counts towards the frame here as it does in the stream source, so
                // both report the same numbers: 28 bytes left of a 6-byte header and a 24-byte
                // frame are "28 of its 30 bytes".
                const uint64_t headerBytes = header ? line.size() + 1 : 0;
                partial_ = header ? streamEnding(info_.name, static_cast<int64_t>(lumaAt_.size()), static_cast<uint64_t>(left),
                                                 headerBytes + frameBytes_, 0)
                                  : ReadResult{ReadResult::Status::cut, 0, 0,
                                               info_.name + ": the input ends inside the header of frame " +
                                                   std::to_string(lumaAt_.size())};
            } else if (newline == nullptr && scan == y4mFrameHeaderLimit && isY4mFrameHeader(line.substr(0, 6))) {
                // The line does begin like a frame header but has no newline within the limit,
                // which deserves a different message from data that is no header at all.
                badFrame_ = info_.name + ": frame " + std::to_string(lumaAt_.size()) + ": " +
                            frameHeaderTooLong + " at byte " + std::to_string(at);
            } else {
                badFrame_ = info_.name + ": frame " + std::to_string(lumaAt_.size()) +
                            ": no \"FRAME\" header at byte " + std::to_string(at);
            }
            // No attempt is made to find a later header: after a bad one, the places of the
            // following frames cannot be known.
            break;
        }
        map_.expectRandom(false);
        // A partial last frame still leaves the count exact. A bad header does not, as there may
        // be more frames behind it.
        if (badFrame_.empty()) {
            info_.frameCount = static_cast<int64_t>(lumaAt_.size());
        }
    }

    FileDescriptor fd_;
    MappedFile map_;
    SourceInfo info_;
    PixelLayout layout_;
    uint64_t lumaBytes_ = 0;
    uint64_t frameBytes_ = 0;
    // In rising order, indexed by frame number; its size is the number of whole frames.
    std::vector<int64_t> lumaAt_;  // where each whole frame's luma plane begins
    std::string badFrame_;         // why the frame after the last whole one cannot be read
    ReadResult partial_;           // how the file ends inside the frame after the last whole one
    int64_t next_ = 0;
};

// Passes over each frame once, with next() doing the work for both seek() and read(). The stream
// stands at a frame header between calls as long as each frame came whole, and next_ is the index
// of that frame.
class Y4mStreamSource final : public FrameSource {
public:
    Y4mStreamSource(Input input, const Y4mHeader& header)
        : stream_(std::move(input.stream)), info_(y4mInfo(input.name, header)), layout_(header.layout) {
        lumaBytes_ = lumaPlaneBytes(layout_, info_.width, info_.height);
        frameBytes_ = frameBytes(layout_, info_.width, info_.height);
    }

    const SourceInfo& info() const override { return info_; }

    ReadResult seek(int64_t index) override {
        if (index < next_) {
            return streamFailure(info_.name, "cannot go back to frame " + std::to_string(index) + " of a stream", 0);
        }
        while (next_ < index) {
            // A null target drops the frame but still checks its header, so a bad header before
            // the start frame stops the seek with its error.
            const ReadResult skipped = next(nullptr);
            if (skipped.status != ReadResult::Status::frame) {
                return skipped;
            }
        }
        return ReadResult{};
    }

    ReadResult read(uint8_t* luma) override { return next(luma); }

private:
    // The next frame: its luma into `luma`, or dropped when `luma` is null.
    ReadResult next(uint8_t* luma) {
        const int64_t index = next_;
        int error = 0;
        // Taken so that a header that breaks off can be measured: the difference tells a clean end
        // from an end inside the header.
        const uint64_t before = stream_->position();
        if (!stream_->readLine(&line_, y4mFrameHeaderLimit, &error)) {
            const uint64_t got = stream_->position() - before;
            if (error != 0) {
                return streamFailure(info_.name, "frame " + std::to_string(index) + ": bad frame header", error);
            }
            // The line reached the limit without a newline. This must be ruled out before the
            // ending is judged, because the input has not ended here.
            if (line_.size() >= y4mFrameHeaderLimit) {
                return streamFailure(info_.name,
                                     "frame " + std::to_string(index) + ": " +
                                         (isY4mFrameHeader(line_.substr(0, 6)) ? frameHeaderTooLong
                                                                               : "no \"FRAME\" header"),
                                     0);
            }
            // The full length of an unfinished header is unknown, so one byte more than came is
            // given as wanted: 0 bytes make an end, and any other number is a cut, as 3 is less
            // than 4 for "FRA".
            ReadResult result = streamEnding(info_.name, index, got, got + 1, 0);
            if (result.status == ReadResult::Status::cut) {
                // Replaces the text from streamEnding(), whose byte counts would show that made-up
                // length.
                result.message = info_.name + ": the input ends inside the header of frame " + std::to_string(index);
            }
            return result;
        }
        if (!isY4mFrameHeader(line_)) {
            return streamFailure(info_.name, "frame " + std::to_string(index) + ": no \"FRAME\" header", 0);
        }
        uint64_t got = 0;
        if (luma != nullptr) {
            got = readLumaPlane(*stream_, layout_, lumaBytes_, luma, &words_, &error);
            if (got == lumaBytes_ && error == 0) {
                got += stream_->skip(frameBytes_ - lumaBytes_, &error);
            }
        } else {
            // Luma and chroma go in one skip, so no buffer is needed for frames that are dropped.
            got = stream_->skip(frameBytes_, &error);
        }
        // Counting the header and its newline makes an input that stops right after a header a
        // cut, with 6 of 30 bytes for a 24-byte frame. Counting the planes alone would give 0 and
        // pass for a clean end.
        const uint64_t headerBytes = line_.size() + 1;
        ReadResult result = streamEnding(info_.name, index, headerBytes + got, headerBytes + frameBytes_, error);
        // Leaves out the header and the chroma, which are part of the other counts.
        result.lumaBytes = static_cast<size_t>(std::min(got, lumaBytes_));
        // Only a whole frame moves the index, so seek() compares against what was really passed.
        if (result.status == ReadResult::Status::frame) {
            ++next_;
        }
        return result;
    }

    std::unique_ptr<InputStream> stream_;
    SourceInfo info_;
    PixelLayout layout_;
    uint64_t lumaBytes_ = 0;
    uint64_t frameBytes_ = 0;
    int64_t next_ = 0;
    std::string line_;
    std::vector<uint8_t> words_;
};

std::string headerError(const std::string& what) { return "bad Y4M header: " + what; }

}  // namespace

// Reads the header line from the mapping or from the stream, parses it in one place for both, and
// then builds the matching source. Failures go through refuse(), which records the reason and
// gives the null pointer to return.
std::unique_ptr<FrameSource> openY4mSource(Input input, OpenError* error) {
    std::string line;
    size_t headerEnd = 0;
    int readError = 0;
    MappedFile map;
    if (input.regular()) {
        if (!map.map(input.fd.get(), input.length)) {
            return refuse(error, input.name, std::string("cannot map the file: ") + std::strerror(errno), errno);
        }
        // A file shorter than the limit is searched to its end; the messages below use the same
        // comparison to tell a file that ends early from a line that is too long.
        const size_t scan = static_cast<size_t>(std::min<int64_t>(input.length, y4mHeaderLimit));
        const void* newline = std::memchr(map.data(), '\n', scan);
        line.assign(reinterpret_cast<const char*>(map.data()),
                    newline != nullptr ? static_cast<const uint8_t*>(newline) - map.data() : scan);
        if (newline == nullptr) {
            return refuse(error, input.name,
                          headerError(scan < y4mHeaderLimit ? "the file ends inside the header line"
                                                            : "no end of the header line within " +
                                                                  std::to_string(y4mHeaderLimit) + " bytes"));
        }
        // The first frame header begins just after the newline. A stream needs no such offset, as
        // reading the line has already moved it there.
        headerEnd = line.size() + 1;
    } else if (!input.stream->readLine(&line, y4mHeaderLimit, &readError)) {
        // A failed readLine() has three causes, and the read error is told apart first, since it
        // alone carries a system error number.
        if (readError != 0) {
            return refuse(error, input.name, std::string("read error: ") + std::strerror(readError), readError);
        }
        return refuse(error, input.name,
                      headerError(line.size() < y4mHeaderLimit ? "the input ends inside the header line"
                                                               : "no end of the header line within " +
                                                                     std::to_string(y4mHeaderLimit) + " bytes"));
    }
    std::string what;
    const std::optional<Y4mHeader> header = parseY4mHeader(line, &what);
    if (!header) {
        return refuse(error, input.name, headerError(what));
    }
    if (input.regular()) {
        // Copied before `input` is moved into the source, because a refusal below still needs it.
        const std::string name = input.name;
        auto source = std::make_unique<Y4mFileSource>(std::move(input), std::move(map), *header, headerEnd);
        // Only now is it known whether the file has a frame to read. A file without one is refused
        // at opening; a stream in the same state opens and reports it at the first read.
        const std::string noFrame = source->noFrame();
        if (!noFrame.empty()) {
            return refuse(error, name, noFrame);
        }
        return source;
    }
    return std::make_unique<Y4mStreamSource>(std::move(input), *header);
}

}  // namespace nrvqa
