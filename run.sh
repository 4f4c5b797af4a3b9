#!/usr/bin/env bash
# Builds Lumorex (incrementally) and runs it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
BUILD=${LMX_BUILD_DIR:-build}
LAUNCHER=()
command -v ccache >/dev/null && LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${LAUNCHER[@]}" >/dev/null
cmake --build "$BUILD" >/dev/null
if [ -x "$BUILD/bin/lumorex" ] && [ "${1:-}" != "formats" ] && [ "${1:-}" != "info" ] && [ "${1:-}" != "convert" ] && [ "${LMX_CLI:-0}" != 1 ]; then
  exec "$BUILD/bin/lumorex" "$@"
fi
exec "$BUILD/bin/lumorex-cli" "$@"
