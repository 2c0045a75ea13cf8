// What the sources read from headers and tell about themselves: the Y4M stream header in its
// variants, and the one-line description the command line prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "sourceFixtures.h"
#include "sources/y4m.h"

namespace {

using namespace std::string_view_literals;

// A case to be refused fills in the first two fields only. `line` is a string_view so that it can
// carry a NUL byte.
struct HeaderCase {
    std::string_view line;
    const char* error;  // a fragment of the refusal; null: the header is read
    uint32_t width = 0;
    uint32_t height = 0;
    // Empty when the header gives no rate, which includes the stated "F0:0".
    std::optional<double> fps{};
    const char* fieldOrder = "";
    const char* layout = "";
};

// Parses each line of the table on its own. Parameters may come in either order and with extra
// spaces, an unknown one such as "Zfuture" is passed over, and a header without a C parameter is
// read as yuv420p.
TEST(Y4mHeader, ReadsEveryStatedParameterAndRefusesWhatItCannotRead) {
    // The `sv` suffix on the line with \x00 keeps the bytes after the NUL, which a plain literal
    // would lose on conversion. The last case holds a byte that is not valid UTF-8, and the
    // refusal must show U+FFFD, the bytes EF BF BD, in its place.
    const HeaderCase cases[] = {
        {"YUV4MPEG2 W352 H288 F25:1 Ip A0:0 C420jpeg XYSCSS=420JPEG", nullptr, 352, 288, 25.0, "progressive", "yuv420p"},
        {"YUV4MPEG2 W720 H576 F30000:1001 It A16:15 C420paldv", nullptr, 720, 576, 30000.0 / 1001, "top field first",
         "yuv420p"},
        {"YUV4MPEG2 H16 W32 Ib C420mpeg2", nullptr, 32, 16, std::nullopt, "bottom field first", "yuv420p"},
        {"YUV4MPEG2 W16 H16 F0:0 I? C420", nullptr, 16, 16, std::nullopt, "", "yuv420p"},
        {"YUV4MPEG2 W16 H16 Im C422", nullptr, 16, 16, std::nullopt, "mixed", "yuv422p"},
        {"YUV4MPEG2 W16 H16 C444", nullptr, 16, 16, std::nullopt, "", "yuv444p"},
        {"YUV4MPEG2 W16 H16 C411", nullptr, 16, 16, std::nullopt, "", "yuv411p"},
        {"YUV4MPEG2 W16 H16 Cmono", nullptr, 16, 16, std::nullopt, "", "gray"},
        {"YUV4MPEG2 W16 H16 C444alpha", nullptr, 16, 16, std::nullopt, "", "yuva444p"},
        {"YUV4MPEG2 W16 H16 C420p10 XYSCSS=420P10", nullptr, 16, 16, std::nullopt, "", "yuv420p10le"},
        {"YUV4MPEG2 W16 H16 C422p12", nullptr, 16, 16, std::nullopt, "", "yuv422p12le"},
        {"YUV4MPEG2 W16 H16 C444p16", nullptr, 16, 16, std::nullopt, "", "yuv444p16le"},
        {"YUV4MPEG2 W16 H16 Cmono10", nullptr, 16, 16, std::nullopt, "", "gray10le"},
        {"YUV4MPEG2  W16  H16 Zfuture", nullptr, 16, 16, std::nullopt, "", "yuv420p"},
        {"YUV4MPEG W16 H16", "no YUV4MPEG2 signature"},
        {"YUV4MPEG2X W16 H16", "no YUV4MPEG2 signature"},
        {"YUV4MPEG2 H16", "no width (W)"},
        {"YUV4MPEG2 W16", "no height (H)"},
        {"YUV4MPEG2 W0 H16", "bad width \"W0\""},
        {"YUV4MPEG2 W-16 H16", "bad width \"W-16\""},
        {"YUV4MPEG2 W16x H16", "bad width \"W16x\""},
        {"YUV4MPEG2 W16 H99999", "bad height \"H99999\" (a whole number from 1 to 32768)"},
        {"YUV4MPEG2 W16 H16 F25", "bad frame rate \"F25\""},
        {"YUV4MPEG2 W16 H16 F25:0", "bad frame rate \"F25:0\""},
        {"YUV4MPEG2 W16 H16 F2.5:1", "bad frame rate \"F2.5:1\""},
        {"YUV4MPEG2 W16 H16 Ix", "bad field order \"Ix\""},
        {"YUV4MPEG2 W16 H16 C420p11", "unsupported colour space \"C420p11\""},
        {"YUV4MPEG2 W16 H16 C420p8", "unsupported colour space \"C420p8\""},
        {"YUV4MPEG2 W16 H16 Crgb", "unsupported colour space \"Crgb\""},
        // What a refusal echoes of the header is escaped: no terminal sequence, NUL or line end.
        {"YUV4MPEG2 W16 H16 C\x1b[31mred\x00x"sv, "unsupported colour space \"C\\u001b[31mred\\u0000x\""},
        {"YUV4MPEG2 W\x1b]0;title\x07 H16", "bad width \"W\\u001b]0;title\\u0007\""},
        {"YUV4MPEG2 W16 H16 F25:1\r", "bad frame rate \"F25:1\\r\""},
        {"YUV4MPEG2 W16 H16 I\"\\\xff", "bad field order \"I\\\"\\\\\xef\xbf\xbd\""},
    };
    for (const HeaderCase& expected : cases) {
        std::string error;
        const std::optional<nrvqa::Y4mHeader> header = nrvqa::parseY4mHeader(expected.line, &error);
        if (expected.error != nullptr) {
            EXPECT_FALSE(header.has_value()) << expected.line;
            EXPECT_NE(error.find(expected.error), std::string::npos) << expected.line << ": " << error;
            // The lambda takes unsigned char on purpose: where char is signed, bytes from 0x80 up,
            // such as those of U+FFFD, would be negative and count as control characters.
            EXPECT_EQ(std::count_if(error.begin(), error.end(), [](unsigned char c) { return c < 0x20; }), 0)
                << error;
            // A refused line has no header to compare, and the checks below would read an empty
            // optional.
            continue;
        }
        ASSERT_TRUE(header.has_value()) << expected.line << ": " << error;
        EXPECT_EQ(header->width, expected.width) << expected.line;
        EXPECT_EQ(header->height, expected.height) << expected.line;
        // Compared exactly, so 30000:1001 must be the plain division of two doubles, as in the
        // table.
        EXPECT_EQ(header->fps, expected.fps) << expected.line;
        EXPECT_EQ(header->fieldOrder, expected.fieldOrder) << expected.line;
        EXPECT_EQ(header->layout.name, expected.layout) << expected.line;
    }
}

// The frame size follows the colour space: a C422 stream's frames are twice the luma plane, a mono
// one's the luma plane alone, and odd sizes round the chroma planes up.
TEST(Y4mHeader, FramesOfEveryColourSpaceAreReadWhole) {
    ScratchDir dir;
    // At 17 x 9 the luma plane has 153 bytes. Halved and rounded up, 4:2:0 chroma is 9 x 5, so a
    // frame has 153 + 2 * 45 = 243 bytes. 4:1:1 quarters the width, giving 5 x 9 planes and 243
    // bytes as well.
    const struct {
        const char* colourSpace;
        size_t frameBytes;
    } spaces[] = {{"C420jpeg", 17 * 9 + 2 * 9 * 5}, {"C422", 17 * 9 + 2 * 9 * 9}, {"C444", 3 * 17 * 9},
                  {"Cmono", 17 * 9},                {"C411", 17 * 9 + 2 * 5 * 9}, {"C444alpha", 4 * 17 * 9}};
    for (const auto& space : spaces) {
        // Three frames whose luma is the frame's number, the other planes 200.
        std::string bytes = std::string("YUV4MPEG2 W17 H9 F25:1 ") + space.colourSpace + "\n";
        for (char frame = 1; frame <= 3; ++frame) {
            // A wrong frame size would show at the second frame: the reader would look for "FRAME"
            // in the wrong place, or take bytes of value 200 as luma.
            bytes += "FRAME\n" + std::string(17 * 9, frame) + std::string(space.frameBytes - 17 * 9, '\xc8');
        }
        // Files and pipes are read in different ways, so the same bytes go through both.
        for (const bool pipe : {false, true}) {
            // Lives to the end of the round, so it outlasts the run, and stays null when a file is
            // read.
            std::unique_ptr<PipeFeeder> feeder;
            std::string name = dir.file("clip.y4m");
            if (pipe) {
                feeder = std::make_unique<PipeFeeder>(bytes);
                name = "-";
            } else {
                writeBytes(name, bytes);
            }
            SourceRun run = runSource(request(name));
            ASSERT_TRUE(run.opened) << run.error.message;
            EXPECT_EQ(run.outcome.status, nrvqa::RunOutcome::Status::complete) << run.outcome.read.message;
            // Fatal, since the loop below indexes the list. The count also shows that no frame was
            // lost or split.
            ASSERT_EQ(run.collected.luma.size(), 3u) << space.colourSpace;
            for (char frame = 1; frame <= 3; ++frame) {
                // The fill values begin at 1 and the indexes at 0. A zero fill would look the same
                // as memory that was never written.
                EXPECT_EQ(run.collected.luma[frame - 1], std::string(17 * 9, frame)) << space.colourSpace;
            }
        }
    }
}

// Opens one clip as raw video, as Y4M and, where containers are supported, as Matroska, and
// compares the whole line for each, so a change of wording or order fails here.
TEST(Sources, DescribeTellsFormatCodecSizeRateAndCount) {
    ScratchDir dir;
    const std::string raw = writeSampleClip(dir);
    writeBytes(dir.file("clip.y4m"), y4mOf(readWholeFile(raw), false, false));
    nrvqa::OpenError error;
    // Raw video has no header, so the size comes from the request, the rate stays unknown, and the
    // count follows from the file size: 6082560 / 152064 = 40.
    EXPECT_EQ(nrvqa::describeSource(nrvqa::openSource(request(raw, 352, 288), &error)->info()),
              raw + ": raw, yuv420p, 352 x 288, rate unknown, 40 frames");
    // The same pictures, but now the size, rate and field order come from the stream header, so
    // the request gives no size.
    EXPECT_EQ(nrvqa::describeSource(nrvqa::openSource(request(dir.file("clip.y4m")), &error)->info()),
              dir.file("clip.y4m") + ": y4m, yuv420p, 352 x 288, 25 fps, progressive, 40 frames");
    if (nrvqa::containersSupported()) {
        std::vector<std::string> args = rawClipInput(raw);
        // Given after the input, `-r` sets the output rate. 30000/1001 is 29.97 when rounded to
        // two places, which tests a rate that is not whole.
        args.insert(args.end(), {"-r", "30000/1001", "-c:v", "ffv1", dir.file("clip.mkv")});
        std::string log;
        ASSERT_TRUE(ffmpeg(dir, args, &log)) << log;
        // The container's line ends with the duration it states and has no frame count, unlike the
        // two lines above.
        EXPECT_EQ(nrvqa::describeSource(nrvqa::openSource(request(dir.file("clip.mkv")), &error)->info()),
                  dir.file("clip.mkv") +
                      ": matroska,webm, stream 0: ffv1 (yuv420p), 352 x 288, 29.97 fps, progressive, states 1.601 s");
    }
}

}  // namespace
