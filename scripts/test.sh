#!/usr/bin/env bash
# Installs, builds and runs every test headless.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
WERROR=OFF; [ "${CI:-}" = "true" ] && WERROR=ON
bash scripts/build.sh -DNORVASK_WERROR=$WERROR
export QT_QPA_PLATFORM=offscreen
# The browser engine's sandbox cannot run as root (CI); the program never sets this.
export QTWEBENGINE_DISABLE_SANDBOX=1
ctest --test-dir build --output-on-failure --parallel "$(nproc)"
