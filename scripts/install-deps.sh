#!/usr/bin/env bash
# Installs what the build, the tests and the benchmarks need from Debian's packages, only the
# ones that are missing.
set -euo pipefail
packages=(
  g++ cmake make pkg-config clang
  libgtest-dev libgmock-dev libbenchmark-dev
  libtbb-dev libhwy-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  libcli11-dev nlohmann-json3-dev libtomlplusplus-dev libpng-dev
  libfuzzer-14-dev libclang-rt-14-dev
  python3-dev pybind11-dev python3-numpy python3-pandas python3-pytest
  python3-distributed python3-dask python3-setuptools python3-wheel python3-pip python3-venv
  ffmpeg chromium
  opencv-doc  # the real footage of the calibration corpus and the measures' study
  groff-base
)
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
