#!/usr/bin/env bash
# Builds nrvqa and every test suite and runs them, in stages:
#   plain     Release build (assertions on), every test: build/
#   asan      the whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer: build-asan/
#   tsan      the whole suite, the engines' threads among it, built with ThreadSanitizer: build-tsan/
#   fuzz      the fuzz targets built with clang and libFuzzer: each replays its committed corpus,
#             then fuzzes for a bounded time: build-fuzz/ (scripts/fuzz.sh runs them longer)
# With no argument every stage runs, in this order; name stages to run only those.
# NRVQA_JOBS sets the build and test parallelism (default: every core the run may use, within a
# CPU quota); NRVQA_FUZZ_SECONDS the fuzzing time of each target in the fuzz stage (default 60).
# Installs the compilers, CMake and the libraries from Debian's packages when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# The cores this run may really use: those it may run on, and no more than a control group's CPU
# quota allows (a quota of 2 cores on a machine of 64 would otherwise start 64 jobs).
usableCores() {
  local cores quota period
  cores=$(nproc)
  if [ -r /sys/fs/cgroup/cpu.max ]; then
    read -r quota period < /sys/fs/cgroup/cpu.max
  elif [ -r /sys/fs/cgroup/cpu/cpu.cfs_quota_us ]; then
    quota=$(cat /sys/fs/cgroup/cpu/cpu.cfs_quota_us)
    period=$(cat /sys/fs/cgroup/cpu/cpu.cfs_period_us)
  fi
  if [[ ${quota:-max} =~ ^[0-9]+$ && ${period:-0} =~ ^[0-9]+$ && $period -gt 0 ]]; then
    local allowed=$(((quota + period - 1) / period))
    [ "$allowed" -ge 1 ] && [ "$allowed" -lt "$cores" ] && cores=$allowed
  fi
  echo "$cores"
}
jobs=${NRVQA_JOBS:-$(usableCores)}
export NRVQA_JOBS=$jobs  # for scripts/fuzz.sh
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(plain asan tsan fuzz)

bash scripts/install-deps.sh

stage() {
  echo "==== $1: $(date -u +%H:%M:%S)"
}

# What the run had to work with, for reading its timings: the cores it may use and has, a CPU
# quota if a control group sets one, the load, the memory and the free disk.
describeMachine() {
  local quota=none
  if [ -r /sys/fs/cgroup/cpu.max ]; then
    quota=$(cat /sys/fs/cgroup/cpu.max)
  elif [ -r /sys/fs/cgroup/cpu/cpu.cfs_quota_us ]; then
    quota="$(cat /sys/fs/cgroup/cpu/cpu.cfs_quota_us) per $(cat /sys/fs/cgroup/cpu/cpu.cfs_period_us 2>/dev/null) us"
  fi
  echo "machine: $(nproc) usable of $(grep -c ^processor /proc/cpuinfo) cores, CPU quota $quota," \
       "load $(cut -d' ' -f1-3 /proc/loadavg), $(awk '/MemAvailable/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)" \
       "available, $(df -h . | awk 'NR == 2 {print $4}') free here; jobs $jobs"
}
describeMachine

# A sanitized build of the whole suite in $1 with the compiler flags $2, then the suite. The
# Python package's tests are left out: the interpreter is not built with the sanitizer, so it
# cannot load the sanitized extension module (the runtime must come first in the process).
sanitizedSuite() {
  cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$2 -fno-omit-frame-pointer" >/dev/null
  cmake --build "$1" -j "$jobs"
  echo "Not run under the sanitizer: python_package (Debian's python3 cannot load a sanitized module)"
  ctest --test-dir "$1" --output-on-failure -j "$jobs" -E '^python_package$'
}

for name in "${stages[@]}"; do
  stage "$name"
  case "$name" in
    plain)
      cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
      cmake --build build -j "$jobs"
      ctest --test-dir build --output-on-failure -j "$jobs"
      ;;
    asan)
      # Failed allocations return null, as the C library's do, so the tests of the out-of-memory
      # paths run under the sanitizer too.
      ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
      UBSAN_OPTIONS=print_stacktrace=1 \
        sanitizedSuite build-asan "-fsanitize=address,undefined -fno-sanitize-recover=all"
      ;;
    tsan)
      TSAN_OPTIONS="allocator_may_return_null=1 suppressions=$root/scripts/tsan.supp" \
        sanitizedSuite build-tsan "-fsanitize=thread"
      ;;
    fuzz)
      NRVQA_FUZZ_SECONDS=${NRVQA_FUZZ_SECONDS:-60} bash scripts/fuzz.sh
      ;;
    *)
      echo "Unknown stage $name (plain, asan, tsan, fuzz)" >&2
      exit 2
      ;;
  esac
done
stage done
