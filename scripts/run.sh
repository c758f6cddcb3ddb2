#!/usr/bin/env bash
# Sets up the machine, builds the release program and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target vantrel
exec build/release/src/vantrel "$@"
