#!/usr/bin/env bash
# Sets up the machine, builds the release program and starts it: in a window when a display exists (DISPLAY or
# WAYLAND_DISPLAY), otherwise (or with --headless) serving the same page on 127.0.0.1 and printing the address.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target vantrel
# Development runs find a bundled 3rd/ffmpeg/ffmpeg in the project folder first.
export VANTREL_PROJECT_DIR="$root"
exec build/release/src/vantrel "$@"
