#include "engine/registry.h"

#include "kernels/groups.h"

namespace nrvqa {

namespace {

// clang-format off
const MetricDescriptor registry[] = {
    {"blockiness",        "blockiness",        "Blockiness",        MetricKind::spatial,  blockiness,      &fusedPassGroup,
     [](const Row& r) { return r.results.blockiness; }},
    {"spatialActivity",   "spatial_activity",  "Spatial Activity",  MetricKind::spatial,  spatialActivity, &fusedPassGroup,
     [](const Row& r) { return r.results.spatialActivity; }},
    {"letterbox",         "letterbox",         "Letterbox",         MetricKind::spatial,  letterbox,       &bandsGroup,
     [](const Row& r) { return r.results.letterbox; }},
    {"pillarbox",         "pillarbox",         "Pillarbox",         MetricKind::spatial,  pillarbox,       &bandsGroup,
     [](const Row& r) { return r.results.pillarbox; }},
    {"blockLoss",         "block_loss",        "Blockloss",         MetricKind::spatial,  blockLoss,       &fastEdgesGroup,
     [](const Row& r) { return r.results.blockLoss; }},
    {"blur",              "blur",              "Blur",              MetricKind::spatial,  blur,            &fastEdgesGroup,
     [](const Row& r) { return r.results.blur; }},
    {"temporalActivity",  "temporal_activity", "TemporalAct",       MetricKind::temporal, nullptr,         nullptr,
     [](const Row& r) { return r.temporalActivity; }},
    {"blackout",          "blackout",          "Blackout",          MetricKind::spatial,  blackout,        &fusedPassGroup,
     [](const Row& r) { return static_cast<double>(r.results.blackout); }},
    {"freezing",          "freezing",          "Freezing",          MetricKind::temporal, nullptr,         nullptr,
     [](const Row& r) { return static_cast<double>(r.freezing); }},
    {"exposure",          "exposure",          "Exposure(bri)",     MetricKind::spatial,  exposure,        &fusedPassGroup,
     [](const Row& r) { return r.results.exposure; }},
    {"contrastRMS",       "contrast",          "Contrast",          MetricKind::spatial,  contrastRMS,     &fusedPassGroup,
     [](const Row& r) { return r.results.contrast; }},
    {"interlace",         "interlace",         "Interlace",         MetricKind::spatial,  interlace,       &fusedPassGroup,
     [](const Row& r) { return r.results.interlace; }},
    {"noise",             "noise",             "Noise",             MetricKind::spatial,  noise,           &fusedPassGroup,
     [](const Row& r) { return r.results.noise; }},
    {"slice",             "slice",             "Slice",             MetricKind::spatial,  slice,           &fusedPassGroup,
     [](const Row& r) { return r.results.slice; }},
    {"flickering",        "flickering",        "Flickering",        MetricKind::temporal, nullptr,         nullptr,
     [](const Row& r) { return r.flickering; }},
};
// clang-format on

}  // namespace

std::span<const MetricDescriptor> metricRegistry() { return registry; }

PairKernel fastPairKernel() { return vectorPairKernel; }

}  // namespace nrvqa
