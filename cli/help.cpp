/*
 * Builds the three texts the command line can answer with: the full help, the short message for
 * too few arguments and the version report. The functions print nothing and do not end the
 * program; each returns its text with the closing newline in it, so the caller chooses the stream
 * and the exit status. The help is one fixed literal, while the other two are put together at the
 * call from the program name, the parsed options and what the kernel dispatch reports. They keep
 * no state between them and can be called in any order.
 */
#include "cli/help.h"

#include "kernels/dispatch.h"
#include "nrvqa/version.h"
#include "sinks/format.h"

namespace nrvqa {

std::string helpText() {
    // A raw literal keeps line breaks, quotes and backslashes as typed, so the indentation here is
    // what the user sees. The text must not contain a closing parenthesis directly followed by a
    // double quote, which would end the literal early; the python3 example passes because its last
    // parenthesis is followed by a single quote. It is not a format string either, so a percent
    // sign would need no doubling.
    return R"(Usage: nrvqa [OPTIONS] FILE WIDTH HEIGHT [FPS] [NumberOfFrames] [startFrame]
       nrvqa [OPTIONS] FILE

Rates the visible quality of a video without a reference copy: for every frame, fifteen
impairment values computed from its luma plane (blockiness, spatial activity, letterbox,
pillarbox, block loss, blur, temporal activity, blackout, freezing, exposure, contrast,
interlace, noise, slice, flickering). It prints them as a table on standard output and writes
them to the results file metricsResultsCSV.txt in the working directory.

FILE is a raw planar YUV 4:2:0 file, or - for standard input. WIDTH and HEIGHT are needed for
raw input; an input that states its size may leave them out. FPS (default 25, or the input's
own rate) sets how long a repetition must last to count as a freeze; NumberOfFrames (default,
or 0: until the input ends) and startFrame (default 0) choose the frames analysed. Options and
arguments may come in any order; -- ends the options.

Input:
  -s, --size WxH          the frame size of raw input, as --width W --height H
      --width W, --height H
      --fps RATE          frame rate, over the input's own: 25, 29.97, 30000/1001, ...,
                          from 0.001 to 1000000
      --frames N          analyse N frames; 0: until the input ends (the default)
      --start N           the first frame analysed (default 0)
      --ss PLACE          the first frame shown at PLACE or later: a frame (150f), seconds
                          (12.5, 1:02.5, 01:02:03.5) or a timecode of the input's own
                          (10:00:05:00, 01:00:00;12 drop-frame); a container by its timestamps
      --to PLACE          the frames before PLACE, named as for --ss
      --pix-fmt FORMAT    the layout of raw input (default yuv420p): yuv420p-ceil (odd sizes
                          as FFmpeg writes them), yuv422p, yuv444p, gray, nv12, yuv420p10le
                          (or yuv420p10), p010le, ... (man nrvqa lists them all)
      --stream N|v:N      the video stream of a container: its index N, or v:N the Nth video
                          stream as FFmpeg counts them, V:N without attached pictures
                          (default: the first)
      --decoder-threads N threads of a container's decoder (default 1: a damaged stream's
                          concealment is the same on every run); 0: as many as it chooses
      --allow-playlists   open playlists, which name other files (refused by default)
  -v, --verbose           describe the input on standard error

Outputs (each PATH may be - for standard output):
      --results PATH      the results file (default metricsResultsCSV.txt)
      --no-results        write no results file
      --csv PATH          CSV: a header line of column names, then one line per frame
      --json PATH         JSON Lines: one object per frame, one per event, then one summary
                          object
      --summary           after the run, statistics of every indicator, the frames where
                          Freezing and Blackout were 1, and the events found
  -q, --quiet             no console table (errors and warnings still go to standard error)
      --progress          show the progress line even when standard error is not a terminal
      --no-progress       never show the progress line
  The console table is left out when another output goes to standard output. The CSV and the
  JSON Lines add measures after the fifteen: the picture's levels, its active area without bars
  and blockiness, blur and noise inside that area.

Events (intervals where an impairment was found, each a warning or an error):
      --events PATH       JSON Lines: one object per event, as it is found
      --report PATH       an HTML page: the events on a time axis and in a table, one chart
                          per indicator, a summary; self-contained
      --profile FILE      the thresholds of the event rules from a TOML file, over the
                          built-in ones
      --print-profile     print the profile in effect, with comments, and end: the built-in
                          one, or with --profile FILE the file's values put in and marked
                          (man nrvqa lists every kind and key)
      --fail-on LEVEL     exit with status 1 when an event of LEVEL (warning or error) or
                          worse, or of a kind listed (damaged,truncated,timestamp_gap,...),
                          was found and the run itself succeeded

Engine:
      --engine NAME       fast (the default) or reference, the plain original loop
      --threads N         workers of the fast engine (default 0: one per core)
      --cpu TARGET        SIMD target of the fast kernels: auto (the default) or one that
                          --version lists
  -h, --help              show this help and end
      --version           show the version, the engine and the SIMD target, and end

Exit status:
  0    success; a warning (the input ended early, is truncated or damaged) does not change it
  1    --fail-on: an event of that severity or worse, or of a kind listed, was found
  2    usage error: an unknown option, a missing or bad value; nothing was written
  3    the input holds nothing to analyse (start past its end, no frame) or cannot be used
  4    an output could not be created, written or closed
  130  interrupted by SIGINT (Ctrl-C), 143 by SIGTERM, 129 by SIGHUP: the outputs hold whole rows
  141  standard output was closed by its reader: the other outputs hold whole rows
  255  too few arguments, an input that cannot be opened, a read error, out of memory

Examples (--no-results leaves no metricsResultsCSV.txt in the working directory):
  nrvqa clip.mp4 -q --summary --no-results
  nrvqa clip.mp4 -q --report clip.html --no-results
  nrvqa clip.yuv 1920 1080
  nrvqa clip.yuv 1920 1080 --csv - -q | python3 -c 'import pandas, sys; print(pandas.read_csv(sys.stdin, float_precision="round_trip").describe())'
  nrvqa -s 352x288 --json run.jsonl --no-results --summary - < clip.yuv
  nrvqa clip.yuv 1920 1080 -q --fail-on error --report clip.html
)";
}

// The adjacent literals join into one format with a single %s, filled by program; a program of
// ./nrvqa gives "Usage : ./nrvqa nameOfTheMovie.yuv WIDTH HEIGHT" and so on. A literal percent
// sign added to this text would have to be doubled, unlike in the help.
std::string usageText(const char* program) {
    return formatted("Not enough parameters\n\n"
                     "Usage : %s nameOfTheMovie.yuv WIDTH HEIGHT [FPS] [NumberOfFrames] [startFrame]\n"
                     ", where [***] is optional parameter.\n\n",
                     program);
}

std::string versionText(const Options& options) {
    // The version is joined to its neighbours by the compiler, so NRVQA_VERSION_STRING has to stay
    // a macro that expands to a string literal; a variable would not compile here.
    std::string text = "nrvqa " NRVQA_VERSION_STRING "\n";
    // This branch does not look at options.threads: the thread count of the reference engine is
    // part of the text, whatever --threads was given.
    if (options.engine == EngineKind::reference) {
        text += "engine: reference (twelve threads per frame)\n";
    } else {
        // A count of 0 means that no number was chosen, so it is put into words instead of
        // printed: 4 gives "engine: fast, 4 threads", 0 gives "engine: fast, one thread per core".
        text += options.threads != 0 ? formatted("engine: fast, %u threads\n", options.threads)
                                     : std::string("engine: fast, one thread per core\n");
    }
    std::string available;
    for (const std::string& target : availableTargets()) {
        // The separator goes before every name but the first, so two targets a and b become "a, b"
        // with no comma left over. The parentheses matter: without them the + would belong to the
        // second choice alone, the first pass would append nothing, and the list would stay empty
        // to the end.
        available += (available.empty() ? "" : ", ") + target;
    }
    // Added for both engines. The active target is asked for at this moment, so a target chosen by
    // the user shows up only if it was selected before the call.
    text += "SIMD target: " + activeTarget() + " (available: " + available + ")\n";
    return text;
}

}  // namespace nrvqa
