// Writes a small synthetic YUV 4:2:0 clip for trying the analyzer out:
//
//   makeSampleClip OUTPUT.yuv [WIDTH HEIGHT]     (default 352 x 288, 40 frames)
//
// Frames 0-15 show a textured scene with a moving bright square, frames 16-23 repeat frame 15
// (a freeze), frames 24-31 are flat black, and frames 32-39 move again with blocky 8 x 8 detail.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Random {
    uint32_t state;
    uint32_t next() {
        state = state * 1664525u + 1013904223u;
        return state >> 24;
    }
};

void drawScene(std::vector<uint8_t>& luma, int width, int height, int t, bool blocky, Random& random) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int sx = blocky ? (x / 8) * 8 : x;
            int sy = blocky ? (y / 8) * 8 : y;
            int value = 40 + ((sx * 3 + sy * 2 + t * 5) % 120) + static_cast<int>(random.next() % 9);
            luma[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>(value);
        }
    }
    const int side = height / 4;
    const int left = (t * 9) % (width - side);
    const int top = height / 3;
    for (int y = top; y < top + side; ++y) {
        for (int x = left; x < left + side; ++x) {
            luma[static_cast<size_t>(y) * width + x] = 230;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) {
        std::fprintf(stderr, "Usage: %s OUTPUT.yuv [WIDTH HEIGHT]\n", argv[0]);
        return 2;
    }
    const int width = argc == 4 ? std::atoi(argv[2]) : 352;
    const int height = argc == 4 ? std::atoi(argv[3]) : 288;
    if (width < 16 || height < 16 || width % 2 != 0 || height % 2 != 0) {
        std::fprintf(stderr, "WIDTH and HEIGHT must be even and at least 16\n");
        return 2;
    }
    FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const size_t lumaSize = static_cast<size_t>(width) * height;
    std::vector<uint8_t> luma(lumaSize);
    const std::vector<uint8_t> chroma(lumaSize / 2, 128);
    Random random{12345u};
    for (int frame = 0; frame < 40; ++frame) {
        if (frame < 16) {
            drawScene(luma, width, height, frame, false, random);
        } else if (frame < 24) {
            // Repeat the last frame unchanged: a freeze.
        } else if (frame < 32) {
            std::fill(luma.begin(), luma.end(), static_cast<uint8_t>(16));
        } else {
            drawScene(luma, width, height, frame, true, random);
        }
        if (std::fwrite(luma.data(), 1, lumaSize, out) != lumaSize ||
            std::fwrite(chroma.data(), 1, chroma.size(), out) != chroma.size()) {
            std::perror(argv[1]);
            std::fclose(out);
            return 1;
        }
    }
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
