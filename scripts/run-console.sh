#!/usr/bin/env bash
# run-console.sh BUILD_DIR: starts the console, or the headless companion's demo without a display.
set -euo pipefail
build=$1
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$build/src/app/zlk" "${@:2}"
fi
if [ -x "$build/src/cli/zlkctl" ]; then
  echo "No display available: running the headless companion's demo instead."
  exec "$build/src/cli/zlkctl" demo
fi
echo "No display available, and the headless companion is not built yet: nothing to show here."
exit 0
