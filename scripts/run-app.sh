#!/bin/sh
# Starts the application; explains what to do when there is no display.
set -eu
app="$1"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<MSG
No display found (DISPLAY and WAYLAND_DISPLAY are unset).
Run the window under a virtual X server:   xvfb-run -a make run
or without any window system:              QT_QPA_PLATFORM=offscreen make run
MSG
  exit 1
fi
exec "$app"
