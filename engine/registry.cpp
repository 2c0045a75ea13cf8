/*
 * Holds the table that describes every metric once and drives both engines from it.
 * InOrderStage::finish walks the table and follows its member pointers to copy spatial values into
 * a row, while the reference engine walks it to call the reference functions of the metrics
 * outside the fixed tables. Lookups by metric index straight into the table, so its order has to
 * match the enumeration, which is checked at compile time. Two conversions carry the fixed-table
 * metrics between the reference units' record and the common row. Nothing here changes at run
 * time.
 */
#include "engine/registry.h"

#include <limits>

#include "kernels/groups.h"
#include "measures/measures.h"

namespace nrvqa {

namespace {

// NaN compares unequal to everything, itself included, so a test against this marker needs
// std::isnan and not ==. blockLoss and flickering use -1.0 as their marker instead.
constexpr double none = std::numeric_limits<double>::quiet_NaN();
// InOrderStage::finish applies the `field` pointer of each spatial entry without a null test, so
// an entry of this kind has to name its member of SpatialValues.
constexpr MetricKind spatial = MetricKind::spatial;
// Entries of this kind are skipped by that loop and leave `field` null; the in-order stage assigns
// their values by name, so a new temporal metric needs code there as well as an entry here.
constexpr MetricKind temporal = MetricKind::temporal;
constexpr ChartScale linear = ChartScale::linear;
// Hides the C library's log for unqualified calls in the rest of this namespace; a logarithm
// needed here would have to be written std::log.
constexpr ChartScale log = ChartScale::log;
using S = SpatialValues;

// The temporal measures of one pair, in the shape of the temporal reference hook.
double temporalMafd(const Image* frame, const Image* previous, const Image*) { return mafdValue(frame, previous); }
// The unused third image is there only to fit the hook's signature, so that the address can stand
// in the table. previousHitValue takes all three images and is entered directly, without such a
// wrapper.
double temporalMafdBlockMax(const Image* frame, const Image* previous, const Image*) {
    return mafdBlockMaxValue(frame, previous);
}
// `previous` is nullptr on the first frame of a run and is handed on unchanged, as in the two
// wrappers above.
double temporalGridSeamChange(const Image* frame, const Image* previous, const Image*) {
    return gridSeamChangeValue(frame, previous);
}

// clang-format off
//   metric                    name                column               title              kind      tables flag  no value carried chart   fast kernel       value                  measured       reference  temporal reference
constexpr MetricDescriptor registry[] = {
    {Metric::blockiness,       "blockiness",       "blockiness",        "Blockiness",       spatial,  true, false, none, false, linear, &fusedPassGroup,  &S::blockiness,      nullptr,       nullptr, nullptr},
    {Metric::spatialActivity,  "spatialActivity",  "spatial_activity",  "Spatial Activity", spatial,  true, false, none, false, linear, &fusedPassGroup,  &S::spatialActivity, nullptr,       nullptr, nullptr},
    {Metric::letterbox,        "letterbox",        "letterbox",         "Letterbox",        spatial,  true, false, none, false, linear, &bandsGroup,      &S::letterbox,       nullptr,       nullptr, nullptr},
    {Metric::pillarbox,        "pillarbox",        "pillarbox",         "Pillarbox",        spatial,  true, false, none, false, linear, &bandsGroup,      &S::pillarbox,       nullptr,       nullptr, nullptr},
    {Metric::blockLoss,        "blockLoss",        "block_loss",        "Blockloss",        spatial,  true, false, -1.0, false, log,    &fastEdgesGroup,  &S::blockLoss,       nullptr,       nullptr, nullptr},
    {Metric::blur,             "blur",             "blur",              "Blur",             spatial,  true, false, none, false, linear, &fastEdgesGroup,  &S::blur,            nullptr,       nullptr, nullptr},
    {Metric::temporalActivity, "temporalActivity", "temporal_activity", "TemporalAct",      temporal, true, false, none, false, linear, nullptr,          nullptr,             nullptr,       nullptr, nullptr},
    {Metric::blackout,         "blackout",         "blackout",          "Blackout",         spatial,  true, true,  none, false, linear, &fusedPassGroup,  &S::blackout,        nullptr,       nullptr, nullptr},
    {Metric::freezing,         "freezing",         "freezing",          "Freezing",         temporal, true, true,  none, false, linear, nullptr,          nullptr,             nullptr,       nullptr, nullptr},
    {Metric::exposure,         "exposure",         "exposure",          "Exposure(bri)",    spatial,  true, false, none, false, linear, &fusedPassGroup,  &S::exposure,        nullptr,       nullptr, nullptr},
    {Metric::contrast,         "contrastRMS",      "contrast",          "Contrast",         spatial,  true, false, none, false, linear, &fusedPassGroup,  &S::contrast,        nullptr,       nullptr, nullptr},
    {Metric::interlace,        "interlace",        "interlace",         "Interlace",        spatial,  true, false, none, false, linear, &fusedPassGroup,  &S::interlace,       nullptr,       nullptr, nullptr},
    {Metric::noise,            "noise",            "noise",             "Noise",            spatial,  true, false, none, true,  linear, &fusedPassGroup,  &S::noise,           &S::hasNoise,  nullptr, nullptr},
    {Metric::slice,            "slice",            "slice",             "Slice",            spatial,  true, false, none, true,  log,    &fusedPassGroup,  &S::slice,           &S::hasSlice,  nullptr, nullptr},
    {Metric::flickering,       "flickering",       "flickering",        "Flickering",       temporal, true, false, -1.0, false, linear, nullptr,          nullptr,             nullptr,       nullptr, nullptr},
    // Levels, the active picture area and the metrics inside it.
    {Metric::lumaMean,         "lumaMean",         "luma_mean",         "Luma mean",           spatial, false, false, none, false, linear, &pictureGroup,      &S::lumaMean,         nullptr, lumaMeanValue, nullptr},
    {Metric::lumaLow,          "lumaLow",          "luma_p05",          "Luma p5",             spatial, false, false, none, false, linear, &pictureGroup,      &S::lumaLow,          nullptr, lumaLowValue, nullptr},
    {Metric::lumaHigh,         "lumaHigh",         "luma_p95",          "Luma p95",            spatial, false, false, none, false, linear, &pictureGroup,      &S::lumaHigh,         nullptr, lumaHighValue, nullptr},
    {Metric::darkShare,        "darkShare",        "dark_share",        "Dark share",          spatial, false, false, none, false, linear, &pictureGroup,      &S::darkShare,        nullptr, darkShareValue, nullptr},
    {Metric::brightShare,      "brightShare",      "bright_share",      "Bright share",        spatial, false, false, none, false, linear, &pictureGroup,      &S::brightShare,      nullptr, brightShareValue, nullptr},
    {Metric::activeX,          "activeX",          "active_x",          "Active x",            spatial, false, false, none, false, linear, &pictureGroup,      &S::activeX,          nullptr, activeXValue, nullptr},
    {Metric::activeY,          "activeY",          "active_y",          "Active y",            spatial, false, false, none, false, linear, &pictureGroup,      &S::activeY,          nullptr, activeYValue, nullptr},
    {Metric::activeWidth,      "activeWidth",      "active_width",      "Active width",        spatial, false, false, none, false, linear, &pictureGroup,      &S::activeWidth,      nullptr, activeWidthValue, nullptr},
    {Metric::activeHeight,     "activeHeight",     "active_height",     "Active height",       spatial, false, false, none, false, linear, &pictureGroup,      &S::activeHeight,     nullptr, activeHeightValue, nullptr},
    {Metric::letterboxBars,    "letterboxBars",    "letterbox_bars",    "Letterbox bars",      spatial, false, false, none, false, linear, &pictureGroup,      &S::letterboxBars,    nullptr, letterboxBarsValue, nullptr},
    {Metric::pillarboxBars,    "pillarboxBars",    "pillarbox_bars",    "Pillarbox bars",      spatial, false, false, none, false, linear, &pictureGroup,      &S::pillarboxBars,    nullptr, pillarboxBarsValue, nullptr},
    {Metric::blockinessActive, "blockinessActive", "blockiness_active", "Blockiness (active)", spatial, false, false, none, false, linear, &insideActiveGroup, &S::blockinessActive, nullptr, blockinessActiveValue, nullptr},
    {Metric::blurActive,       "blurActive",       "blur_active",       "Blur (active)",       spatial, false, false, none, false, linear, &insideActiveGroup, &S::blurActive,       nullptr, blurActiveValue, nullptr},
    {Metric::noiseActive,      "noiseActive",      "noise_active",      "Noise (active)",      spatial, false, false, none, false, linear, &insideActiveGroup, &S::noiseActive,      nullptr, noiseActiveValue, nullptr},

    // Measures after the fixed tables: near-repeats, seams of concealment, hits. The temporal
    // ones come from the pair kernel through the in-order stage.
    {Metric::mafd,             "mafd",             "mafd",              "MAFD",             temporal, false, false, none, false, log,    nullptr,          nullptr,             nullptr,       nullptr, &temporalMafd},
    {Metric::mafdBlockMax,     "mafdBlockMax",     "mafd_block_max",    "MAFD block max",   temporal, false, false, none, false, log,    nullptr,          nullptr,             nullptr,       nullptr, &temporalMafdBlockMax},
    {Metric::gridSeam,         "gridSeam",         "grid_seam",         "Grid seam",        spatial,  false, false, none, false, linear, &gridSeamGroup,   &S::gridSeam,        nullptr,       &gridSeamValue, nullptr},
    {Metric::gridSeamChange,   "gridSeamChange",   "grid_seam_change",  "Grid seam change", temporal, false, false, none, false, linear, nullptr,          nullptr,             nullptr,       nullptr, &temporalGridSeamChange},
    {Metric::previousHit,      "previousHit",      "previous_hit",      "Previous hit",     temporal, false, false, none, false, log,    nullptr,          nullptr,             nullptr,       nullptr, &previousHitValue},
};
// clang-format on

constexpr bool inRowOrder() {
    // Position must equal enumeration index: blackout is the eighth entry, so
    // indexOf(Metric::blackout) has to be 7. A swapped pair, a duplicate or an entry left out in
    // the middle shifts some position and ends the loop with false.
    for (size_t i = 0; i < std::size(registry); ++i) {
        if (indexOf(registry[i].metric) != i) {
            return false;
        }
    }
    // The loop alone would accept a table that merely stops early, since each entry present is
    // still in its place; comparing the sizes catches entries missing at the end.
    return std::size(registry) == metricCount;
}
// descriptorOf depends on this: with one entry out of place it would return another metric's
// descriptor. The check covers order and count only, not whether names or columns are unique.
static_assert(inRowOrder(), "one entry per Metric, in the order of the enumeration");

}  // namespace

// The span views an array with static storage, so it and pointers to its entries stay valid for
// the whole run. Walking it visits the metrics in row order.
std::span<const MetricDescriptor> metricRegistry() { return registry; }

// Constant time and without a range check: `metric` has to be a real enumerator, not a number cast
// from outside input.
const MetricDescriptor& descriptorOf(Metric metric) { return registry[indexOf(metric)]; }

// Matches the column text exactly, case included, and not the name: "luma_p05" finds lumaLow,
// "lumaLow" finds nothing. Were two entries to share a column, the earlier one would win.
const MetricDescriptor* metricByColumn(std::string_view column) {
    for (const MetricDescriptor& metric : registry) {
        if (column == metric.column) {
            return &metric;
        }
    }
    // An unknown column is an ordinary outcome, so the caller has to test the pointer before using
    // it.
    return nullptr;
}

// Sets the fifteen fixed-table metrics only. analyseReference fills the other nineteen afterwards
// through the reference hooks, which write into the row made here. A metric added to the fixed
// tables needs a line both here and in tableOfRow; the compile-time check does not notice a
// missing one.
Row rowOfTable(const TableRow& table) {
    // The spatial values sit in this nested record; temporalActivity, freezing and flickering are
    // members of the table row itself.
    const FrameResults& r = table.results;
    Row row;
    row.frame = table.frame;
    row[Metric::blockiness] = r.blockiness;
    row[Metric::spatialActivity] = r.spatialActivity;
    row[Metric::letterbox] = r.letterbox;
    row[Metric::pillarbox] = r.pillarbox;
    row[Metric::blockLoss] = r.blockLoss;
    row[Metric::blur] = r.blur;
    row[Metric::temporalActivity] = table.temporalActivity;
    row[Metric::blackout] = r.blackout;
    row[Metric::freezing] = table.freezing;
    row[Metric::exposure] = r.exposure;
    row[Metric::contrast] = r.contrast;
    row[Metric::interlace] = r.interlace;
    row[Metric::noise] = r.noise;
    row[Metric::slice] = r.slice;
    row[Metric::flickering] = table.flickering;
    return row;
}

// The reverse of rowOfTable for the same fifteen metrics. Whatever else the row holds is dropped,
// so going from row to table and back does not restore the later measures.
TableRow tableOfRow(const Row& row) {
    // Value-initialised, so a member not assigned below still has a defined value.
    TableRow table{};
    FrameResults& r = table.results;
    table.frame = row.frame;
    r.blockiness = row[Metric::blockiness];
    r.spatialActivity = row[Metric::spatialActivity];
    r.letterbox = row[Metric::letterbox];
    r.pillarbox = row[Metric::pillarbox];
    r.blockLoss = row[Metric::blockLoss];
    r.blur = row[Metric::blur];
    table.temporalActivity = row[Metric::temporalActivity];
    // The row keeps flags as numbers; reading them through flag() gives the record exactly 1 or 0.
    r.blackout = row.flag(Metric::blackout) ? 1 : 0;
    table.freezing = row.flag(Metric::freezing) ? 1 : 0;
    r.exposure = row[Metric::exposure];
    r.contrast = row[Metric::contrast];
    r.interlace = row[Metric::interlace];
    r.noise = row[Metric::noise];
    r.slice = row[Metric::slice];
    // A -1, meaning no report for this pair, is copied as it is: turning it into 0 would read as a
    // period in which no block moved.
    table.flickering = row[Metric::flickering];
    return table;
}

// One kernel serves all temporal metrics, which is why their entries have no fast kernel in the
// table. Its sums reach InOrderStage::finish as PairValues, where, for example, squaredDifferences
// becomes temporalActivity and changedBlocks feeds flickering.
PairKernel fastPairKernel() { return vectorPairKernel; }

}  // namespace nrvqa
