#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/*_fuzz.cpp) with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/, replays each committed corpus (fuzz/corpus/NAME/:
# every input must pass), then fuzzes every target at once for NRVQA_FUZZ_SECONDS seconds each
# (default 600). Inputs that find new paths gather in build-fuzz/corpus/NAME/, findings in
# build-fuzz/findings/NAME/, the fuzzer's log in build-fuzz/logs/NAME.log; the summary of each
# run is printed at the end. Name targets as arguments to run only those.
# NRVQA_JOBS sets the build parallelism (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${NRVQA_JOBS:-$(nproc)}
seconds=${NRVQA_FUZZ_SECONDS:-600}
out=build-fuzz

cmake -S . -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  -DNRVQA_FUZZ=ON -DNRVQA_TESTS=OFF >/dev/null
cmake --build "$out" -j "$jobs" --target fuzzers

# Failed allocations return null, as the C library's do; the targets refuse what they cannot hold.
export ASAN_OPTIONS=allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for program in "$out"/*_fuzz; do
    names+=("$(basename "$program" _fuzz)")
  done
fi

for name in "${names[@]}"; do
  echo "== $name: replaying fuzz/corpus/$name"
  "$out/${name}_fuzz" fuzz/corpus/"$name"/* 2>"$out/replay-$name.log" || {
    cat "$out/replay-$name.log" >&2
    echo "$name: an input of the committed corpus fails" >&2
    exit 1
  }
done

mkdir -p "$out/logs"
pids=()
for name in "${names[@]}"; do
  mkdir -p "$out/corpus/$name" "$out/findings/$name"
  "$out/${name}_fuzz" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/findings/$name/" "$out/corpus/$name" fuzz/corpus/"$name" \
    >"$out/logs/$name.log" 2>&1 &
  pids+=($!)
done

failed=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    echo "== $name: no finding in $seconds s"
  else
    echo "== $name: FINDING (see $out/logs/$name.log and $out/findings/$name/)"
    tail -n 40 "$out/logs/$name.log"
    failed=1
  fi
  grep -E "^#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::average_exec_per_sec|stat::new_units_added|stat::peak_rss_mb" \
    "$out/logs/$name.log" || true
done
exit $failed
