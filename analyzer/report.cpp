/*
 * Defines the shared Results and lays out the metric table in two forms, one for the console and
 * one for the results file. Both row writers hand their own format string to one helper that
 * supplies the arguments, so a new or moved column means changing both headers, both formats and
 * the argument list together.
 */
#include <cinttypes>

#include "analyzer/driver.h"

// Starts at zero, so the noise and slice fields read 0 until a frame has a value to store.
FrameResults Results{};

void writeConsoleHeader(FILE* out) {
    std::fputs("Frame: \tBlockiness: \tSpatial Activity: \tLetterbox: \tPillarbox: \tBlockloss: \t"
               "Blur: \t\tTemporalAct: \tBlackout: \tFreezing: \tExposure(bri): \tContrast: \t"
               "Interlace: \tNoise: \t\tSlice: \t\tFlickering:\n",
               out);
}

void writeFileHeader(FILE* out) {
    std::fputs("Frame: \tBlockiness: \tSA: \tLetterbox: \tPillarbox: \tBlockloss: \tBlur: \tTA: \t"
               "Blackout: \tFreezing: \tExposure(bri): \tContrast: \tInterlace: \tNoise: \tSlice: \t"
               "Flickering:\n",
               out);
}

namespace {

// Both rows take the same sixteen values in the same order; only the layout differs.
void writeRowAs(FILE* out, const char* format, const TableRow* row) {
    const FrameResults& r = row->results;
    // The casts match the integer conversions in the formats; exposure loses its fraction, so
    // 127.9 prints as 127.
    std::fprintf(out, format, row->frame, r.blockiness, r.spatialActivity, r.letterbox, r.pillarbox,
                 r.blockLoss, r.blur, row->temporalActivity, static_cast<int>(r.blackout), row->freezing,
                 static_cast<int32_t>(r.exposure), r.contrast, r.interlace, r.noise, r.slice, row->flickering);
}

}  // namespace

void writeConsoleRow(FILE* out, const TableRow* row) {
    writeRowAs(out,
               "%05" PRId64 " \t%-5.5f \t%-5.5f \t\t%-5.5f \t%-5.5f \t%-5.5f \t%-7.3f \t%-5.5f \t%-d \t\t%-d "
               "\t\t%-6i \t\t%-5.5f \t%-5.5f \t%-8.2f \t%-7.3f \t%-5.5f\n",
               row);
}

void writeFileRow(FILE* out, const TableRow* row) {
    writeRowAs(out,
               "%05" PRId64 " \t%-5.5f \t%-5.5f \t%-5.5f \t%-5.5f \t%-5.5f \t%-5.3f \t%-5.5f \t%-d \t%-d "
               "\t%-6i \t%-5.5f \t%-5.5f \t%-8.4f \t%-7.3f \t%-5.5f\n",
               row);
}
