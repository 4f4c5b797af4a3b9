#!/bin/bash
# Runs every libFuzzer target for a fixed time, a few at once, each on a copy
# of its seed folder (plus inputs kept from earlier runs in the work folder),
# and prints each target's final statistics and findings.
#
#   fuzz/campaign.sh [-t SECONDS] [-j JOBS] [-w WORKDIR] [-b BUILD] [TARGET...]
#
# BUILD is a tree configured with -DLMX_FUZZ=ON (clang); the targets are built
# there first. Findings land in WORKDIR/artifacts/TARGET/.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=900 jobs=2 work=/tmp/lmx-fuzz-campaign build="$here/build-fuzz"
while getopts t:j:w:b: opt; do
  case $opt in
    t) seconds=$OPTARG ;; j) jobs=$OPTARG ;; w) work=$OPTARG ;; b) build=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in "$here"/fuzz/fuzz_*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DLMX_FUZZ=ON -DLMX_GUI=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
ninja -C "$build" -j"$jobs" "${targets[@]}"

run_one() {
  local t=$1
  mkdir -p "$work/corpus/$t" "$work/artifacts/$t" "$work/logs"
  cp -n "$here/fuzz/corpus/$t/"* "$work/corpus/$t/" 2>/dev/null || true
  # Fork mode goes on past a finding, so every target gets its whole time;
  # each finding is kept in the artifacts folder.
  nice -n 10 "$build/bin/$t" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=10 \
    -artifact_prefix="$work/artifacts/$t/" "$work/corpus/$t" >"$work/logs/$t.log" 2>&1 || true
  local last
  last=$(grep -E '^#[0-9]+: cov:' "$work/logs/$t.log" | tail -1 || true)
  echo "$t: ${last:-no statistics}; findings: $(ls "$work/artifacts/$t" | wc -l)"
}
export -f run_one
export here build work seconds
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one {}'
