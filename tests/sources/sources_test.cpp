// Every input form of the same frames gives the rows of the raw file: raw files and streams, Y4M
// files and streams, deep samples, and containers decoded through FFmpeg's libraries.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "sourceFixtures.h"
#include "sources/layout.h"

namespace {

using nrvqa::SourceRequest;

// One input form: how the test makes it, and what the source must tell about it.
struct Form {
    // Also becomes the last part of the test's name, so it has to be unique in the table and made
    // of letters and digits.
    const char* name;
    // Writes the input (the raw clip is there already) and returns the request that opens it; a
    // form fed through a pipe also sets `feeder`.
    std::function<SourceRequest(const ScratchDir&, std::unique_ptr<PipeFeeder>* feeder, std::string* failure)> make;
    // This is about the build's own decoding, not the ffmpeg program: Y4mFile also runs ffmpeg to
    // make its input, yet is false here.
    bool container;                // needs FFmpeg in the build
    // Empty where the source cannot state a length before reading: in this table, the pipes and
    // the containers.
    std::optional<int64_t> count;  // the frame count the source must state
    // True here for 8-bit raw and Y4M files only. Pipes, 10-bit samples and containers are
    // expected to go through a copy.
    bool mapped;                   // whether frames are read in place
    // For containers this is FFmpeg's demuxer name, which may list several formats. The test also
    // uses it to decide whether a frame rate is expected.
    const char* format;
    const char* pixelFormat;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter. Without
// it a failure would show the raw bytes of the struct.
void PrintTo(const Form& form, std::ostream* out) { *out << form.name; }

// Writes the sample clip into `dir` as a side effect, then returns the contents of that file.
std::string rawBytes(const ScratchDir& dir) { return readWholeFile(writeSampleClip(dir)); }

// Encodes the sample clip with the `codec` arguments into `name` inside `dir`. The request is
// returned even when ffmpeg fails, so callers must look at `failure` before they use it.
SourceRequest containerOf(const ScratchDir& dir, const std::string& name, const std::vector<std::string>& codec,
                          std::string* failure) {
    std::vector<std::string> args = rawClipInput(writeSampleClip(dir));
    args.insert(args.end(), codec.begin(), codec.end());
    args.push_back(dir.file(name));
    // Callers take an empty string to mean success, so it is cleared when ffmpeg succeeds and
    // keeps what ffmpeg reported when it does not.
    ffmpeg(dir, args, failure) ? failure->clear() : void();
    return request(dir.file(name));
}

// Each entry starts from the same 40-frame clip of 352 x 288, so one reference serves them all.
// Every encoding used has to be lossless, because luma is compared byte for byte.
const Form forms[] = {
    {"RawFile", [](const ScratchDir& dir, auto*, std::string*) { return request(writeSampleClip(dir), 352, 288); },
     false, 40, true, "raw", "yuv420p"},
    {"RawFifo",
     [](const ScratchDir& dir, std::unique_ptr<PipeFeeder>* feeder, std::string*) {
         *feeder = std::make_unique<PipeFeeder>(dir.file("fifo"), rawBytes(dir));
         // Raw bytes carry no header, so the size must come with the request. The feeder is handed
         // to the caller because it must outlive this lambda and keep feeding while the source
         // reads.
         return request(dir.file("fifo"), 352, 288);
     },
     false, std::nullopt, false, "raw", "yuv420p"},
    {"RawStandardInput",
     [](const ScratchDir& dir, std::unique_ptr<PipeFeeder>* feeder, std::string*) {
         *feeder = std::make_unique<PipeFeeder>(rawBytes(dir));
         // The input name "-" stands for standard input, so the feeder is given only the bytes and
         // no path.
         return request("-", 352, 288);
     },
     false, std::nullopt, false, "raw", "yuv420p"},
    {"GrayRawFile",
     [](const ScratchDir& dir, auto*, std::string*) {
         const std::string raw = rawBytes(dir);
         std::string gray;
         // Steps over whole 4:2:0 frames and keeps the luma plane that leads each one, dropping
         // both chroma planes.
         for (size_t at = 0; at < raw.size(); at += clipFrame) {
             gray += raw.substr(at, clipLuma);
         }
         writeBytes(dir.file("clip.gray"), gray);
         SourceRequest r = request(dir.file("clip.gray"), 352, 288);
         // Without this the file would be read as 4:2:0: 40 gray frames of 101376 bytes would make
         // 26 and two thirds frames of 152064 bytes.
         r.pixelFormat = "gray";
         return r;
     },
     false, 40, true, "raw", "gray"},
    {"TenBitRawFile",
     [](const ScratchDir& dir, auto*, std::string*) {
         // The 10-bit Y4M's frames without their headers.
         const std::string y4m = y4mOf(rawBytes(dir), true, false);
         std::string raw;
         // Moves past the stream header, which is one line of text, to the first frame marker.
         size_t at = y4m.find('\n') + 1;
         while (at < y4m.size()) {
             // Skips "FRAME" and its line end, six bytes. This holds only because y4mOf was asked
             // for frames without parameters; with them the marker line would be longer.
             at += 6;
             // Each 10-bit sample takes two bytes, so a frame is twice the length of the 8-bit
             // one.
             raw += y4m.substr(at, clipFrame * 2);
             at += clipFrame * 2;
         }
         writeBytes(dir.file("clip10.bin"), raw);
         SourceRequest r = request(dir.file("clip10.bin"), 352, 288);
         r.pixelFormat = "yuv420p10le";
         return r;
     },
     false, 40, false, "raw", "yuv420p10le"},
    {"Y4mFile",
     [](const ScratchDir& dir, auto*, std::string* failure) {
         // The inner lambda is called on the spot to build the argument list. As in containerOf,
         // `failure` ends up empty only when ffmpeg succeeded.
         ffmpeg(dir, [&] {
             auto args = rawClipInput(writeSampleClip(dir));
             args.insert(args.end(), {"-f", "yuv4mpegpipe", dir.file("clip.y4m")});
             return args;
         }(), failure) ? failure->clear() : void();
         return request(dir.file("clip.y4m"));
     },
     false, 40, true, "y4m", "yuv420p"},
    {"Y4mFifo",
     [](const ScratchDir& dir, std::unique_ptr<PipeFeeder>* feeder, std::string*) {
         *feeder = std::make_unique<PipeFeeder>(dir.file("fifo"), y4mOf(rawBytes(dir), false, false));
         // No size is given: the source has to take it from the Y4M header, and has to tell Y4M
         // from raw by the content of the pipe.
         return request(dir.file("fifo"));
     },
     false, std::nullopt, false, "y4m", "yuv420p"},
    {"Y4mFileWithFrameParameters",
     [](const ScratchDir& dir, auto*, std::string*) {
         writeBytes(dir.file("params.y4m"), y4mOf(rawBytes(dir), false, true));
         // States a size that the header also gives. The two agree, and the test expects no
         // warning for it.
         return request(dir.file("params.y4m"), 352, 288);
     },
     false, 40, true, "y4m", "yuv420p"},
    {"Y4mStandardInputWithFrameParameters",
     [](const ScratchDir& dir, std::unique_ptr<PipeFeeder>* feeder, std::string*) {
         *feeder = std::make_unique<PipeFeeder>(y4mOf(rawBytes(dir), false, true));
         return request("-");
     },
     false, std::nullopt, false, "y4m", "yuv420p"},
    {"TenBitY4mFile",
     [](const ScratchDir& dir, auto*, std::string*) {
         writeBytes(dir.file("clip10.y4m"), y4mOf(rawBytes(dir), true, false));
         return request(dir.file("clip10.y4m"));
     },
     false, 40, false, "y4m", "yuv420p10le"},
    {"Ffv1Mkv",
     [](const ScratchDir& dir, auto*, std::string* failure) {
         // FFV1 is a lossless codec, so the decoded luma can be held to exact equality with the
         // clip.
         return containerOf(dir, "clip.mkv", {"-c:v", "ffv1"}, failure);
     },
     true, std::nullopt, false, "matroska,webm", "yuv420p"},
    {"LosslessH264Mp4",
     [](const ScratchDir& dir, auto*, std::string* failure) {
         // A quantizer of 0 makes libx264 lossless for 8-bit video. Any other rate setting would
         // change samples and break the byte comparison.
         return containerOf(dir, "clip.mp4", {"-c:v", "libx264", "-qp", "0", "-preset", "ultrafast"}, failure);
     },
     true, std::nullopt, false, "mov,mp4,m4a,3gp,3g2,mj2", "yuv420p"},
    {"TenBitFfv1Mkv",
     [](const ScratchDir& dir, auto*, std::string* failure) {
         writeBytes(dir.file("clip10.y4m"), y4mOf(rawBytes(dir), true, false));
         // Encodes from the 10-bit Y4M rather than through containerOf, which starts from the
         // 8-bit clip and would lose the depth under test.
         ffmpeg(dir, {"-i", dir.file("clip10.y4m"), "-c:v", "ffv1", dir.file("clip10.mkv")}, failure) ? failure->clear()
                                                                                                    : void();
         return request(dir.file("clip10.mkv"), 352, 288);
     },
     true, std::nullopt, false, "matroska,webm", "yuv420p10le"},
};

class RoundTrip : public testing::TestWithParam<Form> {};

// Runs the raw file first as the reference, then the form made from the same clip, and compares
// what the source says about itself, each luma plane and each row.
TEST_P(RoundTrip, GivesTheRowsOfTheRawFile) {
    const Form& form = GetParam();
    // Skipping comes before any file is made, so a build without FFmpeg does no work for these
    // forms.
    if (form.container && !nrvqa::containersSupported()) {
        GTEST_SKIP() << "built without FFmpeg";
    }
    ScratchDir dir;
    const Collected reference = rawReference(dir);
    // Guards the comparison below: an empty reference would otherwise match an empty run.
    ASSERT_EQ(reference.rows.size(), 40u);

    // Declared before the run so that it is destroyed after it; the source may read from the pipe
    // for as long as the run lasts.
    std::unique_ptr<PipeFeeder> feeder;
    std::string failure;
    const SourceRequest asked = form.make(dir, &feeder, &failure);
    ASSERT_EQ(failure, "");
    SourceRun run = runSource(asked);
    ASSERT_TRUE(run.opened) << run.error.message;
    EXPECT_EQ(run.info.format, form.format);
    EXPECT_EQ(run.info.pixelFormat, form.pixelFormat);
    EXPECT_EQ(run.info.width, clipWidth);
    EXPECT_EQ(run.info.height, clipHeight);
    EXPECT_EQ(run.info.frameCount, form.count);
    EXPECT_EQ(run.mapped, form.mapped);
    EXPECT_EQ(run.info.warnings, std::vector<std::string>{});
    // Raw input has no place to state a frame rate, so only the other formats are checked for the
    // clip's 25 frames a second.
    if (run.info.format != "raw") {
        ASSERT_TRUE(run.info.fps.has_value());
        EXPECT_EQ(*run.info.fps, 25.0);
    }
    EXPECT_EQ(run.outcome.status, nrvqa::RunOutcome::Status::complete) << run.outcome.read.message;
    // Stops here on a mismatch, because the loop indexes both lists by the reference's length.
    ASSERT_EQ(run.collected.rows.size(), reference.rows.size());
    for (size_t i = 0; i < reference.rows.size(); ++i) {
        // Comparing inside EXPECT_TRUE keeps a failure from printing two whole luma planes.
        EXPECT_TRUE(run.collected.luma[i] == reference.luma[i]) << "luma of frame " << i;
        EXPECT_EQ(run.collected.rows[i], reference.rows[i]);
    }
    // The streamed message is evaluated only when the expectation fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(run.problems.empty()) << run.problems.front().what;
}

// Names each case after its form, for example Sources/RoundTrip.GivesTheRowsOfTheRawFile/RawFifo.
INSTANTIATE_TEST_SUITE_P(Sources, RoundTrip, testing::ValuesIn(forms),
                         [](const testing::TestParamInfo<Form>& info) { return std::string(info.param.name); });

// A start frame and a frame count on inputs that are read front to back: the frames before the
// start are read and dropped, never skipped by position, and the rows are the raw file's.
TEST(Sources, StartAndCountOnStreamsAndContainersGiveTheRawFileRows) {
    ScratchDir dir;
    // The same start, 7, and count, 12, are given to every run below.
    const Collected reference = rawReference(dir, 7, 12);
    ASSERT_EQ(reference.rows.size(), 12u);
    // Makes sure the reference itself left the beginning of the clip; otherwise a source that
    // ignored the start could pass.
    ASSERT_NE(reference.rows[0].substr(0, 5), "00000");
    const std::string raw = rawBytes(dir);
    std::string failure;
    // The comma operator runs containerOf for its file and its `failure` text, then yields whether
    // that text is empty. The && keeps it from running at all in a build without FFmpeg.
    const bool haveContainer =
        nrvqa::containersSupported() && (containerOf(dir, "clip.mkv", {"-c:v", "ffv1"}, &failure), failure.empty());
    for (const std::string form : {"raw pipe", "y4m pipe", "mkv"}) {
        if (form == "mkv" && !haveContainer) {
            // Passing over the container is accepted only in a build without FFmpeg. Where FFmpeg
            // is built in, a clip.mkv that could not be made fails the test.
            EXPECT_FALSE(nrvqa::containersSupported()) << failure;
            continue;
        }
        std::unique_ptr<PipeFeeder> feeder;
        // Stands for the "mkv" form; the two pipe forms replace it below, each with a fresh
        // feeder.
        SourceRequest asked = request(dir.file("clip.mkv"));
        if (form == "raw pipe") {
            feeder = std::make_unique<PipeFeeder>(raw);
            asked = request("-", 352, 288);
        } else if (form == "y4m pipe") {
            feeder = std::make_unique<PipeFeeder>(y4mOf(raw, false, false));
            asked = request("-");
        }
        SourceRun run = runSource(asked, 7, 12);
        ASSERT_TRUE(run.opened) << form << ": " << run.error.message;
        EXPECT_EQ(run.outcome.status, nrvqa::RunOutcome::Status::complete) << form;
        EXPECT_EQ(run.collected.rows, reference.rows) << form;
    }
}

// Deep samples come down to 8 bits by one rule in every source: to the nearest step, halves up,
// the top clipped.
TEST(Sources, DeepSamplesRoundHalvesUpInEverySource) {
    ScratchDir dir;
    // One 32 x 32 frame of 10-bit luma: pixel i holds 4 v + r for v = i / 4 and r = i % 4, so
    // every 8-bit step appears with each remainder and the last pixel is the top value 1023.
    std::vector<uint16_t> samples(32 * 32);
    std::string expected(32 * 32, '\0');
    for (uint32_t i = 0; i < 32 * 32; ++i) {
        samples[i] = static_cast<uint16_t>(i);
        // For example, i = 5 is 1 remainder 1 and gives 1, i = 6 is 1 remainder 2 and gives 2, and
        // i = 1022 would give 256 and is clipped to 255.
        expected[i] = static_cast<char>(std::min<uint32_t>(i / 4 + (i % 4 >= 2 ? 1 : 0), 255));
    }
    std::string plane;
    for (const uint16_t s : samples) {
        // Low byte first, as yuv420p10le and Y4M store deep samples: 1023 becomes ff 03.
        plane.push_back(static_cast<char>(s & 0xff));
        plane.push_back(static_cast<char>(s >> 8));
    }
    // Two chroma planes of 16 x 16 samples, each holding 0x0200 = 512, the neutral value at 10
    // bits. The length 2 is needed because the first byte is zero and would otherwise end the
    // string.
    for (int i = 0; i < 2 * 16 * 16; ++i) {
        plane += std::string("\x00\x02", 2);
    }
    writeBytes(dir.file("deep.y4m"), "YUV4MPEG2 W32 H32 F25:1 C420p10\nFRAME\n" + plane);
    writeBytes(dir.file("deep.bin"), plane);

    std::vector<SourceRequest> requests = {request(dir.file("deep.y4m")), request(dir.file("deep.bin"), 32, 32)};
    // back() is still the raw file here, the one input that cannot state its layout. This has to
    // come before the container is appended.
    requests.back().pixelFormat = "yuv420p10le";
    if (nrvqa::containersSupported()) {
        std::string failure;
        EXPECT_TRUE(ffmpeg(dir, {"-i", dir.file("deep.y4m"), "-c:v", "ffv1", dir.file("deep.mkv")}, &failure))
            << failure;
        requests.push_back(request(dir.file("deep.mkv")));
    }
    for (const SourceRequest& asked : requests) {
        SourceRun run = runSource(asked);
        ASSERT_TRUE(run.opened) << run.error.message;
        ASSERT_EQ(run.collected.luma.size(), 1u) << asked.input;
        EXPECT_TRUE(run.collected.luma[0] == expected) << asked.input;
    }
}

// Raw layouts as the ffmpeg program writes them: the same frames in the layout and in one read
// already (Y4M, or raw yuv420p10le) give the same luma and rows, odd sizes and pipes included.
TEST(Sources, RawLayoutsReadAsFfmpegWritesThem) {
    struct Case {
        const char* layout;       // the --pix-fmt given
        // Kept apart from `layout` because that may be a spelling ffmpeg does not know, such as
        // "yuv420p-ceil".
        const char* written;      // the layout ffmpeg writes
        uint32_t width, height;
        bool tenBit;              // the frames are made with 10-bit samples
        const char* reference;    // "y4m", or the raw layout the frames are also written in
        bool fifo = false;        // read through a FIFO, front to back
    };
    // The odd sizes show how chroma is rounded. ffmpeg rounds up, so a 33 x 17 yuv420p frame takes
    // 561 + 2 x 17 x 9 = 867 bytes; rounding down would give 817 and shift every frame after the
    // first.
    const Case cases[] = {
        {"yuv420p-ceil", "yuv420p", 33, 17, false, "y4m"},
        {"yuv420p-ceil", "yuv420p", 33, 17, false, "y4m", true},
        {"yuv420p-ceil", "yuv420p", 34, 18, false, "y4m"},
        {"p010le", "p010le", 33, 17, true, "yuv420p10le"},
        {"p010", "p010le", 34, 18, true, "yuv420p10le", true},
        {"yuv420p10", "yuv420p10le", 34, 18, true, "y4m"},
    };
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        SCOPED_TRACE(std::string(c.layout) + " " + size + (c.fifo ? " through a FIFO" : ""));
        ScratchDir dir;
        // Five frames of samples that take every remainder the deep rule rounds, and that move.
        const std::string source = "nullsrc=s=" + size + ":r=25," + (c.tenBit ? "format=yuv420p10le" : "format=yuv420p") +
                                   ",geq=lum='mod(X*37+Y*11+N*5\\," + (c.tenBit ? "1024" : "256") + ")':cb=" +
                                   (c.tenBit ? "512:cr=300" : "128:cr=75");
        const auto write = [&](const std::string& layout, const std::string& path) {
            std::vector<std::string> args = {"-f", "lavfi", "-i", source, "-frames:v", "5"};
            if (layout == "y4m") {
                // ffmpeg refuses to write 10-bit Y4M unless non-standard output is allowed with
                // this option.
                args.insert(args.end(), {"-strict", "-1", "-f", "yuv4mpegpipe"});
            } else {
                args.insert(args.end(), {"-f", "rawvideo", "-pix_fmt", layout});
            }
            args.push_back(path);
            std::string log;
            EXPECT_TRUE(ffmpeg(dir, args, &log)) << log;
        };
        write(c.written, dir.file("frames.raw"));
        write(c.reference, dir.file("reference"));
        SourceRequest reference = request(dir.file("reference"));
        // Only a raw reference needs its size and layout spelled out; Y4M carries both in its
        // header.
        if (std::string(c.reference) != "y4m") {
            reference = request(dir.file("reference"), c.width, c.height);
            reference.pixelFormat = c.reference;
        }
        const SourceRun expected = runSource(reference);
        ASSERT_TRUE(expected.opened) << expected.error.message;
        ASSERT_EQ(expected.collected.rows.size(), 5u);

        std::unique_ptr<PipeFeeder> feeder;
        SourceRequest asked = request(dir.file("frames.raw"), c.width, c.height);
        if (c.fifo) {
            feeder = std::make_unique<PipeFeeder>(dir.file("fifo"), readWholeFile(dir.file("frames.raw")));
            // Only the input changes: the FIFO carries the bytes of frames.raw, so size and layout
            // stay as asked.
            asked.input = dir.file("fifo");
        }
        asked.pixelFormat = c.layout;
        SourceRun run = runSource(asked);
        ASSERT_TRUE(run.opened) << run.error.message;
        // The source reports the name held in the layout table, which need not be the spelling
        // that was asked for.
        EXPECT_EQ(run.info.pixelFormat, nrvqa::findLayout(c.layout)->name);
        EXPECT_EQ(run.info.warnings, std::vector<std::string>{});
        EXPECT_EQ(run.outcome.status, nrvqa::RunOutcome::Status::complete) << run.outcome.read.message;
        ASSERT_EQ(run.collected.rows.size(), 5u);
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_TRUE(run.collected.luma[i] == expected.collected.luma[i]) << "luma of frame " << i;
            EXPECT_EQ(run.collected.rows[i], expected.collected.rows[i]);
        }
    }
}

// A container's stream by its index, or as FFmpeg's specifiers count video streams: v:N counts
// attached pictures (cover art) too, V:N leaves them out.
TEST(Sources, StreamsChosenByIndexOrByTheirPlaceAmongTheVideoStreams) {
    if (!nrvqa::containersSupported()) {
        GTEST_SKIP() << "built without FFmpeg";
    }
    ScratchDir dir;
    std::string log;
    // The relative file names land in the scratch directory, where the next command and the
    // requests find them.
    ASSERT_TRUE(ffmpeg(dir, {"-f", "lavfi", "-i", "color=c=red:s=16x16", "-frames:v", "1", "cover.png"}, &log)) << log;
    // Streams: 0 audio, 1 video 64 x 48, 2 video 32 x 16, 3 the cover (an attached picture).
    ASSERT_TRUE(ffmpeg(dir, {"-i", "cover.png", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=0.4",
                             "-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:duration=0.4", "-f", "lavfi", "-i",
                             "testsrc2=s=32x16:r=25:duration=0.4", "-map", "0", "-map", "1", "-map", "2", "-map", "3",
                             "-c:v:0", "png", "-disposition:v:0", "attached_pic", "-c:v:1", "mpeg4", "-c:v:2", "mpeg4",
                             "-c:a", "aac", "streams.mp4"},
                       &log))
        << log;
    struct Case {
        // Counts all streams of the container, audio included, while `video` below counts video
        // streams only.
        std::optional<int> index;
        std::optional<int> video;
        bool picturesLeftOut;
        int stream;           // the stream chosen; -1: refused
        uint32_t width;
        const char* refusal;  // the end of the refusal
    };
    // The cover is what separates v from V: v:2 is the cover, stream 3 and 16 wide, while V:2 is
    // refused because only streams 1 and 2 remain. With neither choice given, stream 1 is
    // expected.
    const Case cases[] = {
        {std::nullopt, std::nullopt, false, 1, 64, ""},
        {2, std::nullopt, false, 2, 32, ""},
        {std::nullopt, 0, false, 1, 64, ""},
        {std::nullopt, 1, false, 2, 32, ""},
        {std::nullopt, 2, false, 3, 16, ""},
        {std::nullopt, 1, true, 2, 32, ""},
        {std::nullopt, 3, false, -1, 0, "there is no video stream v:3 (it has 3 video streams, numbered from 0)"},
        {std::nullopt, 2, true, -1, 0,
         "there is no video stream V:2 (it has 2 video streams besides attached pictures, numbered from 0)"},
    };
    for (const Case& c : cases) {
        SourceRequest asked = request(dir.file("streams.mp4"));
        asked.stream = c.index;
        asked.videoStream = c.video;
        asked.attachedPicturesLeftOut = c.picturesLeftOut;
        SCOPED_TRACE(testing::Message() << "index " << c.index.value_or(-1) << ", " << (c.picturesLeftOut ? "V:" : "v:")
                                        << c.video.value_or(-1));
        nrvqa::OpenError error;
        // Opening is enough here, since the choice of stream shows in info() before any frame is
        // read.
        const std::unique_ptr<nrvqa::FrameSource> source = nrvqa::openSource(asked, &error);
        if (c.stream < 0) {
            EXPECT_EQ(source, nullptr);
            // A refusal has to name the input first, then the reason, which states how many
            // streams could have been chosen.
            EXPECT_EQ(error.message, asked.input + ": " + c.refusal);
            continue;
        }
        ASSERT_NE(source, nullptr) << error.message;
        EXPECT_EQ(source->info().stream, c.stream);
        EXPECT_EQ(source->info().width, c.width);
    }
}

}  // namespace

namespace {

// RGB becomes limited-range luma, 16 + 219 (Kr R + Kg G + Kb B) / 255 to the nearest step, with
// BT.601 weights unless the stream declares its matrix.
TEST(Sources, RgbBecomesLimitedRangeLumaOfTheDeclaredMatrix) {
    if (!nrvqa::containersSupported()) {
        GTEST_SKIP() << "built without FFmpeg";
    }
    ScratchDir dir;
    // Bands of 16 columns: black, white, red, green, blue, middle grey.
    const uint8_t colours[6][3] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {128, 128, 128}};
    std::string rgb;
    // Builds 16 identical rows of 6 x 16 = 96 pixels, three bytes each, which is the 96x16 rgb24
    // picture ffmpeg is told to read.
    for (int y = 0; y < 16; ++y) {
        for (const auto& colour : colours) {
            for (int x = 0; x < 16; ++x) {
                rgb.append(reinterpret_cast<const char*>(colour), 3);
            }
        }
    }
    writeBytes(dir.file("bands.rgb"), rgb);
    // Red shows the difference: 16 + 219 x 0.299 = 81.48 gives 81 with BT.601, and 16 + 219 x
    // 0.2126 = 62.56 gives 63 with BT.709. Black, white and grey do not depend on the weights.
    const struct {
        const char* matrix;
        uint8_t luma[6];
    } cases[] = {{nullptr, {16, 235, 81, 145, 41, 126}}, {"bt709", {16, 235, 63, 173, 32, 126}}};
    for (const auto& expected : cases) {
        // Storing gbrp in FFV1 keeps the RGB samples exact, so the conversion to luma is left to
        // the source under test.
        std::vector<std::string> args = {"-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "96x16", "-i",
                                         dir.file("bands.rgb"), "-c:v", "ffv1", "-pix_fmt", "gbrp"};
        // The null case leaves the matrix undeclared, which is what brings in the BT.601 default.
        if (expected.matrix != nullptr) {
            args.insert(args.end(), {"-colorspace", expected.matrix});
        }
        args.push_back(dir.file("bands.mkv"));
        std::string log;
        ASSERT_TRUE(ffmpeg(dir, args, &log)) << log;
        SourceRun run = runSource(request(dir.file("bands.mkv")));
        ASSERT_TRUE(run.opened) << run.error.message;
        ASSERT_EQ(run.collected.luma.size(), 1u);
        const std::string& luma = run.collected.luma[0];
        for (int band = 0; band < 6; ++band) {
            for (int y = 0; y < 16; ++y) {
                for (int x = band * 16; x < band * 16 + 16; ++x) {
                    // The cast matters where char is signed: white, 235, would otherwise compare
                    // as -21. ASSERT stops at the first wrong pixel instead of reporting up to
                    // 1536 of them.
                    ASSERT_EQ(static_cast<uint8_t>(luma[y * 96 + x]), expected.luma[band])
                        << (expected.matrix ? expected.matrix : "bt601") << " band " << band;
                }
            }
        }
    }
}

}  // namespace
