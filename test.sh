#!/usr/bin/env bash
# Builds the sanitizer test configuration (incrementally) and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
BUILD=${LMX_TEST_BUILD_DIR:-build-test}
LAUNCHER=()
command -v ccache >/dev/null && LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DLMX_SANITIZE=ON "${LAUNCHER[@]}"
cmake --build "$BUILD"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
cd "$BUILD"
ctest --output-on-failure -j "$(nproc)" "$@"
