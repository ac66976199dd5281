#!/usr/bin/env bash
# Installs, builds and starts the scanner on the shipped data in build/app/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a build/app/norvask6 "$@"
fi
exec build/app/norvask6 "$@"
