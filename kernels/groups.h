// Every kernel group and pair kernel that the registry can name. Each lives in its own file of
// this directory; the reference groups wrap the plain workers of analyzer/ and are the fallback of
// a metric that has no fast kernel yet.
#pragma once

#include "kernels/frameKernels.h"

namespace nrvqa {

// Reference groups: one per spatial metric, through the metric's value function (allocates).
extern const KernelGroup referenceBlockinessGroup;
extern const KernelGroup referenceSpatialActivityGroup;
extern const KernelGroup referenceLetterboxGroup;
extern const KernelGroup referencePillarboxGroup;
extern const KernelGroup referenceBlockLossGroup;
extern const KernelGroup referenceBlurGroup;
extern const KernelGroup referenceExposureGroup;
extern const KernelGroup referenceInterlaceGroup;
extern const KernelGroup referenceNoiseGroup;
extern const KernelGroup referenceSliceGroup;
extern const KernelGroup referenceBlackoutGroup;
extern const KernelGroup referenceContrastGroup;

// Fast groups of the edge metrics (blur.cpp, blockLoss.cpp, edges.cpp): blur alone, block loss
// alone, and both from one first pass over the frame.
extern const KernelGroup fastBlurGroup;
extern const KernelGroup fastBlockLossGroup;
extern const KernelGroup fastEdgesGroup;

// Fast groups of the statistics (statistics.cpp with noise.cpp and slice.cpp, bands.cpp): the
// fused pass fills blockiness, spatial activity, contrast, blackout, exposure, interlace, noise
// and slice; bands fills letterbox and pillarbox.
extern const KernelGroup fusedPassGroup;
extern const KernelGroup bandsGroup;
// The fused pass for blockiness and noise alone: its other fields of SpatialValues are meaningless.
extern const KernelGroup blockStatisticsGroup;

// Fast groups of the measures after the fixed tables' metrics (measures/measures.h). The picture
// group (picture.cpp) fills the active area, its bar shares and the levels. The inside group
// (insideActive.cpp) fills blockiness, blur and noise inside the active area from the area the
// picture group left; on a frame without bars it takes the frame's own blockiness, blur and noise,
// so the fused pass and an edge group with blur must run before it.
extern const KernelGroup pictureGroup;
extern const KernelGroup insideActiveGroup;

// Seams on the 16-pixel grid (gridSeam.cpp): grid_seam of the picture, and the best seam run of a
// picture (previous nullptr) or of its change from the frame before, for the pair kernel.
extern const KernelGroup gridSeamGroup;
int64_t vectorSeamRun(const LumaView& frame, const LumaView* previous);

// The fast pair kernel (pair.cpp): the pair's sums, changed 8 x 8 blocks and 16 x 16 block
// differences in one pass over the frames, then the seam run.
void vectorPairKernel(const LumaView& current, const LumaView& previous, const LumaView* beforePrevious,
                      PairValues& out);

}  // namespace nrvqa
