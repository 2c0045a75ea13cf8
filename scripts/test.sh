#!/usr/bin/env bash
# Builds nrvqa and every test suite (Release, assertions on) and runs all tests with CTest.
# Installs the compiler, CMake and GoogleTest from Debian's packages when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)"
