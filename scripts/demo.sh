#!/usr/bin/env bash
# Builds nrvqa (Release), writes a synthetic 352 x 288 sample clip and analyses it in demo/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target nrvqa makeSampleClip
mkdir -p demo
cd demo
../build/makeSampleClip sample.yuv
../build/nrvqa sample.yuv 352 288
echo "Results written to demo/metricsResultsCSV.txt"
