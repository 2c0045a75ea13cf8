// Kernel groups that run the reference value functions on the frame. They allocate their work
// images on every call, as the reference does; a metric uses one only until it has a fast kernel.
#include <vector>

#include "analyzer/analyzer.h"
#include "kernels/groups.h"

namespace nrvqa {

namespace {

size_t noScratch(uint32_t, uint32_t) { return 0; }

// The reference functions read an Image, whose rows follow each other without gaps; a view with
// a wider stride is copied first.
template <typename Measure>
void onImage(const LumaView& frame, Measure measure) {
    if (frame.stride == frame.w) {
        const Image image = makeImage(frame.w, frame.h, const_cast<uint8_t*>(frame.data));
        measure(&image);
        return;
    }
    std::vector<uint8_t> packed(static_cast<size_t>(frame.w) * frame.h);
    for (uint32_t y = 0; y < frame.h; ++y) {
        const uint8_t* from = frame.row(y);
        std::copy(from, from + frame.w, packed.begin() + static_cast<ptrdiff_t>(y) * frame.w);
    }
    const Image image = makeImage(frame.w, frame.h, packed.data());
    measure(&image);
}

#define NRVQA_REFERENCE_GROUP(group, label, body)                                              \
    const KernelGroup group = {label, noScratch,                                               \
                               [](const LumaView& frame, std::span<std::byte>, SpatialValues& out) { \
                                   onImage(frame, [&out](const Image* image) { body; });       \
                               }};

}  // namespace

NRVQA_REFERENCE_GROUP(referenceBlockinessGroup, "reference blockiness", out.blockiness = blockinessValue(image))
NRVQA_REFERENCE_GROUP(referenceSpatialActivityGroup, "reference spatial activity",
                      out.spatialActivity = spatialActivityValue(image))
NRVQA_REFERENCE_GROUP(referenceLetterboxGroup, "reference letterbox", out.letterbox = letterboxValue(image))
NRVQA_REFERENCE_GROUP(referencePillarboxGroup, "reference pillarbox", out.pillarbox = pillarboxValue(image))
NRVQA_REFERENCE_GROUP(referenceBlockLossGroup, "reference block loss", out.blockLoss = blockLossValue(image))
NRVQA_REFERENCE_GROUP(referenceBlurGroup, "reference blur", out.blur = blurValue(image))
NRVQA_REFERENCE_GROUP(referenceExposureGroup, "reference exposure", out.exposure = exposureValue(image))
NRVQA_REFERENCE_GROUP(referenceInterlaceGroup, "reference interlace", out.interlace = interlaceValue(image))
NRVQA_REFERENCE_GROUP(referenceNoiseGroup, "reference noise", out.hasNoise = noiseValue(image, &out.noise))
NRVQA_REFERENCE_GROUP(referenceSliceGroup, "reference slice", out.hasSlice = sliceValue(image, &out.slice))
NRVQA_REFERENCE_GROUP(referenceBlackoutGroup, "reference blackout", out.blackout = blackoutValue(image))
NRVQA_REFERENCE_GROUP(referenceContrastGroup, "reference contrast", out.contrast = contrastRMSValue(image))

}  // namespace nrvqa
