// Bad inputs: each is refused with one line that names the input and what is wrong, or read as far
// as it holds whole frames, with the rows of those frames kept and what went wrong said.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <functional>

#include "sourceFixtures.h"

namespace {

using nrvqa::RunOutcome;
using nrvqa::SourceRequest;

// Writes the sample clip into the scratch directory and reads it back, so the bytes are those a
// raw file case opens. The expected messages put the clip at 40 frames of 152064 bytes, 6082560 in
// all.
std::string rawBytes(const ScratchDir& dir) { return readWholeFile(writeSampleClip(dir)); }

// Wraps the same picture bytes as Y4M, so that rows read from it can be compared with those of the
// raw reference.
std::string y4mFrames(const ScratchDir& dir) { return y4mOf(rawBytes(dir), false, false); }

// Where the header of Y4M frame `index` of the sample clip begins.
size_t y4mFrameAt(const std::string& y4m, size_t index) { return y4m.find('\n') + 1 + index * (6 + clipFrame); }

// The Y4M with the header of frame 3 made `bytes` long, its line end included, by parameters.
std::string withFrameHeaderOf(std::string y4m, size_t bytes) {
    const size_t at = y4mFrameAt(y4m, 3);
    // "FRAME X" gives 7 bytes and the line end 1, so the filler makes up the rest: for 1024 that
    // is 1016 letters. The picture bytes after the header only move, they do not change.
    return y4m.replace(at, 6, "FRAME X" + std::string(bytes - 8, 'x') + "\n");
}

// One row of the table below. If `refusal` is filled, the test checks the refusal and
// `errorNumber` and ignores the fields after them; otherwise it checks the run.
struct BadInput {
    const char* name;
    // Builds the input when the test runs, not when the table is initialised, since it needs the
    // test's own scratch directory. A case that reads a pipe stores its feeder through the
    // pointer, so that the feeder lives on after `make` returns.
    std::function<SourceRequest(const ScratchDir&, std::unique_ptr<PipeFeeder>*)> make;
    bool container = false;                // needs FFmpeg in the build
    // All fragments must be found in the one message, in whatever order.
    std::vector<std::string> refusal{};    // fragments of the refusal; empty: the input opens
    int errorNumber = 0;                   // the system error of the refusal
    // For an input that opens: where the run starts, how it ends, how many of the reference rows
    // it gives (-1: not compared), fragments of its read message, and one fragment of each warning
    // line it must give.
    int64_t start = 0;
    // `truncated` stands for input that stops short of a whole frame, `failed` for a frame header
    // that cannot be read, and `complete` also covers a start past the last frame.
    RunOutcome::Status status = RunOutcome::Status::complete;
    int rows = -1;
    std::vector<std::string> readMessage{};
    // Compared by position and by count: a warning that is not listed here fails the case, and so
    // does one in another order.
    std::vector<std::string> warnings{};
};

// GoogleTest finds this by its name and argument types and prints the case's name with a failure,
// where it would otherwise dump the bytes of the struct.
void PrintTo(const BadInput& input, std::ostream* out) { *out << input.name; }

// Puts the bytes in a scratch file and asks for it by its path. Width and height are left out for
// formats that state their own size, and given for raw video or to test a clash with the stated
// size.
SourceRequest file(const ScratchDir& dir, const std::string& name, const std::string& bytes,
                   std::optional<uint32_t> width = std::nullopt, std::optional<uint32_t> height = std::nullopt) {
    writeBytes(dir.file(name), bytes);
    return request(dir.file(name), width, height);
}

// The feeder goes into the caller's pointer because it must still exist while the source is read,
// long after this function has returned.
SourceRequest standardInput(std::unique_ptr<PipeFeeder>* feeder, const std::string& bytes,
                            std::optional<uint32_t> width = std::nullopt,
                            std::optional<uint32_t> height = std::nullopt) {
    *feeder = std::make_unique<PipeFeeder>(bytes);
    return request("-", width, height);
}

// Runs FFmpeg and asks for the file it made. `args` must itself end in `dir.file(name)`, as the
// name is not added to the command here.
SourceRequest made(const ScratchDir& dir, const std::string& name, const std::vector<std::string>& args) {
    std::string log;
    // EXPECT and not ASSERT, because a fatal assertion can only stand in a function that returns
    // void. After a failure the request is still returned, and the log shows why FFmpeg stopped.
    EXPECT_TRUE(ffmpeg(dir, args, &log)) << log;
    return request(dir.file(name));
}

const BadInput badInputs[] = {
    {.name = "TruncatedY4mHeaderFile",
     .make = [](const ScratchDir& dir, auto*) { return file(dir, "cut.y4m", "YUV4MPEG2 W352 H28"); },
     .refusal = {"bad Y4M header", "the file ends inside the header line"}},
    {.name = "TruncatedY4mHeaderPipe",
     .make = [](const ScratchDir&, auto* feeder) { return standardInput(feeder, "YUV4MPEG2 W352 H28"); },
     .refusal = {"bad Y4M header", "the input ends inside the header line"}},
    {.name = "Y4mHeaderWithoutHeight",
     .make = [](const ScratchDir& dir, auto*) { return file(dir, "h.y4m", "YUV4MPEG2 W352 F25:1\nFRAME\n"); },
     .refusal = {"bad Y4M header", "no height (H)"}},
    {.name = "Y4mSizeOtherThanTheGivenOne",
     .make = [](const ScratchDir& dir, auto*) { return file(dir, "clip.y4m", y4mFrames(dir), 176, 144); },
     .refusal = {"the video is 352 x 288, not the 176 x 144 given"}},
    {.name = "Y4mPipeSizeOtherThanTheGivenOne",
     .make = [](const ScratchDir& dir, auto* feeder) { return standardInput(feeder, y4mFrames(dir), 176, 144); },
     .refusal = {"the video is 352 x 288, not the 176 x 144 given"}},
    {.name = "UnsupportedChromaTag",
     .make =
         [](const ScratchDir& dir, auto*) {
             // The header is well formed apart from its colour tag, and a frame header with
             // picture bytes follows, so the tag is what the refusal has to name.
             return file(dir, "c.y4m", "YUV4MPEG2 W16 H16 F25:1 C410\nFRAME\n" + std::string(16 * 16 * 2, 'x'));
         },
     .refusal = {"bad Y4M header", "unsupported colour space \"C410\""}},
    {.name = "TextIsNotVideo",
     .make = [](const ScratchDir& dir, auto*) { return file(dir, "notes.txt", "a note\nnot a video\n"); },
     .refusal = {"not a Y4M stream"}},
    {.name = "ContainerWithoutVideo",
     .make =
         [](const ScratchDir& dir, auto*) {
             return made(dir, "tone.wav", {"-f", "lavfi", "-i", "sine=duration=0.2", dir.file("tone.wav")});
         },
     .container = true,
     .refusal = {"no video stream (its streams: audio)"}},
    {.name = "AudioStreamAskedFor",
     .make =
         [](const ScratchDir& dir, auto*) {
             std::vector<std::string> args = rawClipInput(writeSampleClip(dir));
             // The second input adds a sine tone beside the clip's video. FFmpeg puts the video
             // first, so the tone becomes stream 1, the one asked for below.
             args.insert(args.end(), {"-f", "lavfi", "-i", "sine=duration=1", "-c:v", "ffv1", "-shortest",
                                      dir.file("both.mkv")});
             SourceRequest r = made(dir, "both.mkv", args);
             r.stream = 1;
             return r;
         },
     .container = true,
     .refusal = {"stream 1 is audio, not video"}},
    {.name = "Directory",
     .make = [](const ScratchDir& dir, auto*) { return request(dir.path.string(), 352, 288); },
     .refusal = {"is a directory"},
     .errorNumber = EISDIR},
    {.name = "MissingFile",
     .make = [](const ScratchDir& dir, auto*) { return request(dir.file("none.yuv"), 352, 288); },
     .refusal = {"No such file or directory"},
     .errorNumber = ENOENT},
    {.name = "EmptyFile",
     .make = [](const ScratchDir& dir, auto*) { return file(dir, "empty.yuv", "", 352, 288); },
     .refusal = {"the file is empty"}},
    {.name = "EmptyPipe",
     .make = [](const ScratchDir&, auto* feeder) { return standardInput(feeder, "", 352, 288); },
     .refusal = {"the input is empty"}},
    {.name = "RawFileShorterThanAFrame",
     .make = [](const ScratchDir& dir, auto*) { return file(dir, "short.yuv", std::string(1000, 'x'), 352, 288); },
     .refusal = {"the file holds 1000 bytes, less than one 152064-byte frame of 352 x 288 yuv420p"}},
    {.name = "UnknownPixelFormat",
     .make =
         [](const ScratchDir& dir, auto*) {
             SourceRequest r = request(writeSampleClip(dir), 352, 288);
             // One letter short of "yuv420p". The second fragment, "yuv420p10le", does not occur
             // in the request, so the message must also offer names that are accepted.
             r.pixelFormat = "yuv420";
             return r;
         },
     .refusal = {"unknown pixel format \"yuv420\"", "yuv420p10le"}},
    {.name = "RawPipeEndsInsideAFrame",
     .make =
         [](const ScratchDir& dir, auto* feeder) {
             // Three and a half frames: the cut falls 76032 bytes into the frame with index 3,
             // which leaves frames 0 to 2 to give the three rows.
             return standardInput(feeder, rawBytes(dir).substr(0, 3 * clipFrame + clipFrame / 2), 352, 288);
         },
     .status = RunOutcome::Status::truncated,
     .rows = 3,
     .readMessage = {"the input ends inside frame 3 (76032 of its 152064 bytes)"}},
    {.name = "Y4mPipeEndsInsideAFrame",
     .make =
         [](const ScratchDir& dir, auto* feeder) {
             const std::string y4m = y4mFrames(dir);
             // Keeps the 6-byte header of frame 3 and 100 bytes of its picture. The message counts
             // the header on both sides: 106 of 6 + 152064 = 152070.
             return standardInput(feeder, y4m.substr(0, y4mFrameAt(y4m, 3) + 6 + 100));
         },
     .status = RunOutcome::Status::truncated,
     .rows = 3,
     .readMessage = {"the input ends inside frame 3 (106 of its 152070 bytes)"}},
    {.name = "Y4mPipeEndsInsideAFrameHeader",
     .make =
         [](const ScratchDir& dir, auto* feeder) {
             const std::string y4m = y4mFrames(dir);
             // Only "FRA" is left of the header, so there is no picture byte to count and the
             // message speaks of the header instead.
             return standardInput(feeder, y4m.substr(0, y4mFrameAt(y4m, 3) + 3));
         },
     .status = RunOutcome::Status::truncated,
     .rows = 3,
     .readMessage = {"the input ends inside the header of frame 3"}},
    {.name = "Y4mPipeWithABadFrameHeader",
     .make =
         [](const ScratchDir& dir, auto* feeder) {
             std::string y4m = y4mFrames(dir);
             // Turns "FRAME" into "FRAMX" without changing the length. The bytes are all there, so
             // the run must end as failed and not as truncated, after the rows of frames 0 to 2.
             y4m[y4mFrameAt(y4m, 3) + 4] = 'X';
             return standardInput(feeder, y4m);
         },
     .status = RunOutcome::Status::failed,
     .rows = 3,
     .readMessage = {"frame 3: no \"FRAME\" header"}},
    {.name = "Y4mFileWithABadFrameHeader",
     .make =
         [](const ScratchDir& dir, auto*) {
             std::string y4m = y4mFrames(dir);
             // The same damage as in the pipe case, but for a file the message also gives the
             // offset. The stream header takes 64 bytes and each frame 152070, so frame 3 begins
             // at 64 + 3 * 152070 = 456274.
             y4m[y4mFrameAt(y4m, 3) + 4] = 'X';
             return file(dir, "bad.y4m", y4m);
         },
     .status = RunOutcome::Status::failed,
     .rows = 3,
     .readMessage = {"frame 3: no \"FRAME\" header at byte 456274"}},
    // A frame header line of 1024 bytes, its line end included, is the longest either way of
    // reading takes.
    {.name = "Y4mFileWithA1024ByteFrameHeader",
     .make = [](const ScratchDir& dir, auto*) { return file(dir, "long.y4m", withFrameHeaderOf(y4mFrames(dir), 1024)); },
     .rows = 40},
    {.name = "Y4mPipeWithA1024ByteFrameHeader",
     .make = [](const ScratchDir& dir, auto* feeder) { return standardInput(feeder, withFrameHeaderOf(y4mFrames(dir), 1024)); },
     .rows = 40},
    {.name = "Y4mFileWithA1025ByteFrameHeader",
     .make = [](const ScratchDir& dir, auto*) { return file(dir, "long.y4m", withFrameHeaderOf(y4mFrames(dir), 1025)); },
     .status = RunOutcome::Status::failed,
     .rows = 3,
     .readMessage = {"frame 3: a frame header longer than 1024 bytes"}},
    {.name = "Y4mPipeWithA1025ByteFrameHeader",
     .make = [](const ScratchDir& dir, auto* feeder) { return standardInput(feeder, withFrameHeaderOf(y4mFrames(dir), 1025)); },
     .status = RunOutcome::Status::failed,
     .rows = 3,
     .readMessage = {"frame 3: a frame header longer than 1024 bytes"}},
    {.name = "Y4mFileWithoutAWholeFrame",
     .make = [](const ScratchDir& dir, auto*) { return file(dir, "none.y4m", "YUV4MPEG2 W16 H16\nFRAME\nabc"); },
     .refusal = {"the file holds no whole frame"}},
    {.name = "Y4mFileWithABadFirstFrameHeader",
     .make = [](const ScratchDir& dir, auto*) { return file(dir, "first.y4m", "YUV4MPEG2 W2 H2\nFRAMES\n" + std::string(6, 'x')); },
     .refusal = {"frame 0: no \"FRAME\" header at byte 16"}},
    {.name = "Y4mFileWithAPartialLastFrame",
     .make = [](const ScratchDir& dir, auto*) { return file(dir, "part.y4m", y4mFrames(dir) + "FRAME\n" + "xyz"); },
     .status = RunOutcome::Status::truncated,
     .rows = 40,
     .warnings = {"the last 9 bytes are a partial 152064-byte frame, left out"}},
    {.name = "RawFileWithATrailingPartialFrame",
     .make = [](const ScratchDir& dir, auto*) { return file(dir, "long.yuv", rawBytes(dir) + "xyz", 352, 288); },
     .status = RunOutcome::Status::truncated,
     .rows = 40,
     .warnings = {"the file size 6082563 is not a whole number of 152064-byte frames: the last 3 bytes are left out"}},
    {.name = "RawFileOfAnotherWidth",
     .make = [](const ScratchDir& dir, auto*) { return request(writeSampleClip(dir), 350, 288); },
     .status = RunOutcome::Status::truncated,
     .warnings = {"the file size 6082560 is not a whole number of 151200-byte frames: the last 34560 bytes are left out"}},
    {.name = "RawFileOfAnOddSize",
     .make = [](const ScratchDir& dir, auto*) { return request(writeSampleClip(dir), 351, 288); },
     .status = RunOutcome::Status::truncated,
     .warnings = {"the frame size 351 x 288 is odd: each yuv420p frame is taken as W*H*3/2 = 151632 bytes; frames "
                  "written with rounded-up chroma planes, as FFmpeg writes them, have 151776 bytes and are misread: "
                  "--pix-fmt yuv420p-ceil reads those, and Y4M states its layout",
                  "the last 17280 bytes are left out"}},
    {.name = "StartPastTheEndOfAFile",
     .make = [](const ScratchDir& dir, auto*) { return request(writeSampleClip(dir), 352, 288); },
     .start = 40,
     .rows = 0},
    {.name = "StartPastTheEndOfAPipe",
     .make = [](const ScratchDir& dir, auto* feeder) { return standardInput(feeder, rawBytes(dir), 352, 288); },
     .start = 45,
     .rows = 0},
    {.name = "StartPastTheEndOfAContainer",
     .make =
         [](const ScratchDir& dir, auto*) {
             // The clip has 40 frames, so a start at 45 lies beyond the last one. That counts as a
             // complete run with no rows, as it does for the file and the pipe above.
             std::vector<std::string> args = rawClipInput(writeSampleClip(dir));
             args.insert(args.end(), {"-c:v", "ffv1", dir.file("clip.mkv")});
             return made(dir, "clip.mkv", args);
         },
     .container = true,
     .start = 45,
     .rows = 0},
};

// Holds no state of its own: each case makes its scratch directory and feeder inside the test
// body, so cases cannot affect one another.
class BadInputs : public testing::TestWithParam<BadInput> {};

// Builds the input, runs it once, then takes one of two paths: a refusal is checked and the test
// returns, or the run's status, rows, messages and warnings are compared with the table.
TEST_P(BadInputs, AreRefusedOrReadAsFarAsTheyHoldWholeFrames) {
    const BadInput& bad = GetParam();
    // Asked before `make` is called, since the container cases use the linked FFmpeg to open their
    // input.
    if (bad.container && !nrvqa::containersSupported()) {
        GTEST_SKIP() << "built without FFmpeg";
    }
    ScratchDir dir;
    // The rows of the undamaged clip. The inputs with rows to compare are made from the same clip,
    // so their rows must equal the first ones here.
    const Collected reference = rawReference(dir);
    // Declared outside `make` so that it outlives the run, and after `dir`, so that it is
    // destroyed before the directory is.
    std::unique_ptr<PipeFeeder> feeder;
    const SourceRequest asked = bad.make(dir, &feeder);
    SourceRun run = runSource(asked, bad.start);
    if (!bad.refusal.empty()) {
        ASSERT_FALSE(run.opened);
        const std::string& message = run.error.message;
        // `rfind` with position 0 can match only at the very start, so this tests for a prefix:
        // the message must open with the input as it was asked for, for example "-: ".
        EXPECT_EQ(message.rfind(asked.input + ": ", 0), 0u) << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        for (const std::string& part : bad.refusal) {
            EXPECT_NE(message.find(part), std::string::npos) << message;
        }
        // Refusals that come from the content expect 0 here, so a stale or unrelated system error
        // fails the case too.
        EXPECT_EQ(run.error.error, bad.errorNumber);
        return;
    }
    ASSERT_TRUE(run.opened) << run.error.message;
    EXPECT_EQ(run.outcome.status, bad.status) << run.outcome.read.message;
    // The cases that give a wrong width leave this at -1. At 350 x 288 a frame is taken as 151200
    // bytes instead of 152064, so the frames drift against the reference and their rows have
    // nothing to match.
    if (bad.rows >= 0) {
        ASSERT_EQ(run.collected.rows.size(), static_cast<size_t>(bad.rows));
        // `bad.rows` must not exceed the number of reference rows, or the range would run past
        // their end. With 0 rows both sides are empty.
        const std::vector<std::string> before(reference.rows.begin(), reference.rows.begin() + bad.rows);
        EXPECT_EQ(run.collected.rows, before);
    }
    // When the start is past the end, the outcome must name the start itself, such as 45, and not
    // the clip's length of 40.
    if (bad.start > 0) {
        EXPECT_EQ(run.outcome.failedFrame, bad.start);
    }
    for (const std::string& part : bad.readMessage) {
        EXPECT_NE(run.outcome.read.message.find(part), std::string::npos) << run.outcome.read.message;
    }
    // A case without expected fragments says nothing about the read message, which may then be
    // empty, so the prefix is asked for only here.
    if (!bad.readMessage.empty()) {
        EXPECT_EQ(run.outcome.read.message.rfind(asked.input + ": ", 0), 0u) << run.outcome.read.message;
    }
    // Fatal, because the loop below indexes both lists by the same `i`. A case that lists no
    // warnings thereby demands that none are given.
    ASSERT_EQ(run.info.warnings.size(), bad.warnings.size()) << testing::PrintToString(run.info.warnings);
    for (size_t i = 0; i < bad.warnings.size(); ++i) {
        const std::string& line = run.info.warnings[i];
        EXPECT_EQ(line.rfind(asked.input + ": ", 0), 0u) << line;
        // For the size 351 x 288 the first line explains the odd size and the second counts the
        // rest: 6082560 - 40 * 151632 = 17280 bytes.
        EXPECT_NE(line.find(bad.warnings[i]), std::string::npos) << line;
    }
}

// The names become part of the test names, so each must be unique and made of letters and digits
// only, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Sources, BadInputs, testing::ValuesIn(badInputs),
                         [](const testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

// A Y4M file states its frame count only when every frame header in it is sound.
TEST(Sources, Y4mFileCountsItsFramesOnlyWhenEveryHeaderIsSound) {
    ScratchDir dir;
    std::string y4m = y4mFrames(dir);
    writeBytes(dir.file("good.y4m"), y4m);
    // Frame 39 is the last one, so a check that stopped at any earlier header would miss the
    // damage. The lower-case letter also shows that the match minds case.
    y4m[y4mFrameAt(y4m, 39)] = 'f';
    writeBytes(dir.file("bad.y4m"), y4m);
    nrvqa::OpenError error;
    EXPECT_EQ(nrvqa::openSource(request(dir.file("good.y4m")), &error)->info().frameCount, 40);
    // The file still opens, since its first header is sound; only the count is withheld.
    EXPECT_EQ(nrvqa::openSource(request(dir.file("bad.y4m")), &error)->info().frameCount, std::nullopt);
}

// A damaged stream: the decoder's complaints are kept with the frame they were met at, and the
// run goes on with the frames it gives.
TEST(Sources, DecoderErrorsAreReportedAndTheRunGoesOn) {
    if (!nrvqa::containersSupported()) {
        GTEST_SKIP() << "built without FFmpeg";
    }
    ScratchDir dir;
    std::vector<std::string> args = rawClipInput(writeSampleClip(dir));
    // `-slicecrc 1` stores a checksum with each slice, which lets the decoder notice the damage.
    // `-g 1` makes each frame a key frame, so the damage does not spread to the frames after it.
    args.insert(args.end(), {"-c:v", "ffv1", "-slicecrc", "1", "-g", "1", "-f", "nut", dir.file("clip.nut")});
    std::string log;
    ASSERT_TRUE(ffmpeg(dir, args, &log)) << log;
    std::string bytes = readWholeFile(dir.file("clip.nut"));
    // Damages 64 bytes in the middle, far from the headers at the start. XOR with a value other
    // than zero changes each byte it touches, and the file keeps its length.
    for (size_t at = bytes.size() / 2; at < bytes.size() / 2 + 64; ++at) {
        bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
    }
    writeBytes(dir.file("damaged.nut"), bytes);
    SourceRun run = runSource(request(dir.file("damaged.nut")));
    ASSERT_TRUE(run.opened) << run.error.message;
    EXPECT_EQ(run.outcome.status, RunOutcome::Status::complete) << run.outcome.read.message;
    // Leaves room for the loss of one frame out of 40.
    EXPECT_GE(run.collected.rows.size(), 39u);
    // Needed before the loop, which would pass without checking anything if no problem had been
    // reported.
    ASSERT_FALSE(run.problems.empty());
    for (const nrvqa::InputProblem& problem : run.problems) {
        // The damage lies mid-file, so frame 0 cannot be the one complained of. The upper bound
        // lets through 40, one past the last index.
        EXPECT_GT(problem.frame, 0) << problem.what;
        EXPECT_LE(problem.frame, 40) << problem.what;
        EXPECT_FALSE(problem.what.empty());
    }
}

// A listening socket on the loopback address: the test can tell whether anything connected.
class Listener {
public:
    // Leaves the port at 0, so the system picks a free one and tests that run side by side do not
    // collide. Non-blocking and close-on-exec keep the socket from stalling the test or passing to
    // programs it starts.
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The order matters: each call needs the one before it, and `||` stops at the first
        // failure. `getsockname` comes last because the chosen port is known only after `bind`.
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, 4) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            // A constructor cannot use GoogleTest's fatal assertions, and without a listening
            // socket the test would prove nothing.
            std::abort();
        }
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { close(fd_); }
    int port() const { return port_; }
    // A waiting connection makes a listening socket readable. The timeout of 0 makes `poll` answer
    // at once, and as nothing is accepted here, a connection that is waiting stays in the queue.
    bool connected() const {
        pollfd ready{fd_, POLLIN, 0};
        return poll(&ready, 1, 0) > 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A playlist that names an http address reaches nothing: refused as a playlist, and when
// playlists are allowed, its address is still out of the protocols a nested open may use.
TEST(Sources, PlaylistNamingAnAddressConnectsNowhere) {
    if (!nrvqa::containersSupported()) {
        GTEST_SKIP() << "built without FFmpeg";
    }
    ScratchDir dir;
    Listener listener;
    // Points at the live listener, so an attempt to connect would succeed and be seen, rather than
    // fail unnoticed on a closed port.
    const std::string address = "http://127.0.0.1:" + std::to_string(listener.port()) + "/segment0.ts";
    writeBytes(dir.file("list.m3u8"), "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
                                      "#EXTINF:2.0,\n" + address + "\n#EXT-X-ENDLIST\n");
    // Both rounds share one listener, and it is asked after each open has returned.
    for (const bool allowed : {false, true}) {
        SourceRequest asked = request(dir.file("list.m3u8"));
        asked.allowPlaylists = allowed;
        nrvqa::OpenError error;
        const std::unique_ptr<nrvqa::FrameSource> source = nrvqa::openSource(asked, &error);
        EXPECT_EQ(source, nullptr) << "allowed: " << allowed;
        EXPECT_EQ(error.message.rfind(asked.input + ": ", 0), 0u) << error.message;
        if (!allowed) {
            // This wording is wanted only when playlists are not allowed. In the other round the
            // open fails further on, so just the prefix is checked.
            EXPECT_NE(error.message.find("a playlist (hls), which names other files or addresses"), std::string::npos)
                << error.message;
        }
        EXPECT_FALSE(listener.connected()) << "allowed: " << allowed;
    }
}

}  // namespace
