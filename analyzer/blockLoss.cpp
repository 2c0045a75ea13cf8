#include <cstdint>
#include <initializer_list>

#include "analyzer/analyzer.h"

// Lost coder blocks show as long, strong, straight edges on the 16-pixel block grid in both
// directions at once. Per 256 x 256 processing block, the long runs of strong gradient energy
// along the horizontal and along the vertical grid lines are counted; the score is the mean over
// the processing blocks of the product of the two counts. "Strong" is above six times the mean
// gradient energy of the whole frame. A frame that holds no whole processing block scores -1.0.
double blockLossValue(const Image* frame) {
    const uint32_t w = static_cast<uint32_t>(frame->w);
    const uint32_t h = static_cast<uint32_t>(frame->h);
    const uint32_t grid = BLOCKLOSS_BLOCKSIZE;
    const uint32_t proc = BLOCKPROC_BLOCKSIZE;
    if (h < proc || w < proc) {
        return -1.0;
    }

    Image32 hBoundX = callocImage32(w, h / grid);
    Image32 hBoundY = callocImage32(w, h / grid);
    Image32 hBoundEnergy = callocImage32(w, h / grid);
    Image32 vBoundX = callocImage32(w / grid, h);
    Image32 vBoundY = callocImage32(w / grid, h);
    Image32 vBoundEnergy = callocImage32(w / grid, h);
    Image32 gradY = callocImage32(w, h);
    Image32 gradX = callocImage32(w, h);
    Image32 gradEnergy = callocImage32(w, h);
    Image32 hRunCounts = callocImage32(w / proc, h / proc);
    Image32 vRunCounts = callocImage32(w / proc, h / proc);
    Image32 runCounters = callocImage32(w, 1);
    Image32 runProducts = callocImage32(w / proc, h / proc);

    // Across the horizontal boundaries (rows 16 i) at every column, across the vertical
    // boundaries (columns 16 j) at every row, and at every pixel for the threshold.
    robertsSkip(frame, &hBoundX, &hBoundY, 1, BLOCKLOSS_BLOCKSIZE);
    robertsSkip(frame, &vBoundX, &vBoundY, BLOCKLOSS_BLOCKSIZE, 1);
    roberts(frame, &gradX, &gradY);
    addSquares32(&hBoundX, &hBoundY, &hBoundEnergy);
    addSquares32(&vBoundX, &vBoundY, &vBoundEnergy);
    addSquares32(&gradX, &gradY, &gradEnergy);

    const double energy = static_cast<double>(sumPixels32(&gradEnergy));
    const double pixels = static_cast<double>(w * h);
    const double threshold = (energy / pixels) * 6.0;

    // A processing block spans proc / grid boundary lines of each direction.
    countSeqsH(&hBoundEnergy, &hRunCounts, proc, proc / grid, threshold, EDGE_LENGTH);
    countSeqsV(&vBoundEnergy, &vRunCounts, &runCounters, proc / grid, proc, threshold, EDGE_LENGTH);
    multiply(&hRunCounts, &vRunCounts, &runProducts);
    const double products = static_cast<double>(sumPixels32(&runProducts));
    const double blocks = static_cast<double>((w / proc) * (h / proc));

    for (Image32* image : {&hBoundX, &hBoundY, &hBoundEnergy, &vBoundX, &vBoundY, &vBoundEnergy, &gradY, &gradX,
                           &gradEnergy, &hRunCounts, &vRunCounts, &runCounters, &runProducts}) {
        freeImage32(image);
    }

    return products / blocks;
}

void* blockLoss(void* arg) {
    Results.blockLoss = blockLossValue(static_cast<const Image*>(arg));
    return nullptr;
}
