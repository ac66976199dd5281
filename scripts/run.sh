#!/usr/bin/env bash
# Installs, builds and starts the scanner on the shipped data in build/app/.
# Without a display (SSH, a console) it runs the unattended Smart Scan (or
# the command line given) instead, prints its session log and ends with the
# run's exit code.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/app/norvask6 "$@"
fi

args=("$@")
[ $# -gt 0 ] || args=(/smart)
echo "No display: running build/app/norvask6 ${args[*]} unattended."
status=0
build/app/norvask6 "${args[@]}" || status=$?
# The session log lies in the application folder, or in the user's data
# folder when this user cannot write the application folder.
log=build/app/norvask.log
if [ ! -w build/app ]; then
  log="${XDG_DATA_HOME:-$HOME/.local/share}/thenorvask/norvask.log"
fi
echo "--- session log ($log) ---"
cat "$log" 2>/dev/null || echo "(no session log)"
echo "--- exit code $status (0 nothing found, 3 malware found, 1 failed) ---"
echo "To open the window, run 'bash scripts/run.sh' (or build/app/norvask6) in a desktop session."
exit "$status"
