#!/bin/sh
# Renders the Larkspan window to PNG files under docs/: as it starts, with 25
# records scrolled to the middle (one of them non-ASCII), the same after
# "SetStyle" switched it to "Windows10 Blue", and the delete question.
#   scripts/screenshot.sh [build directory] [output directory]
# Runs under a virtual X server (xvfb-run) when there is no display; falls
# back to Qt's offscreen platform when Xvfb is not installed.
set -eu
build="${1:-build}"
out="${2:-docs}"
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)" --target larkspan_screenshot
program="$build/app/larkspan_screenshot"
if [ -n "${DISPLAY:-}" ]; then
  exec "$program" "$out"
elif command -v xvfb-run >/dev/null 2>&1; then
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$program" "$out"
else
  echo "xvfb-run not found; rendering with the offscreen platform" >&2
  QT_QPA_PLATFORM=offscreen exec "$program" "$out"
fi
