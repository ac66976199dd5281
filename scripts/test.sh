#!/usr/bin/env bash
# Installs, builds and runs every test headless; then builds a second tree
# under AddressSanitizer and UndefinedBehaviorSanitizer and runs every test
# there too.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
WERROR=OFF; [ "${CI:-}" = "true" ] && WERROR=ON
bash scripts/build.sh -DNORVASK_WERROR=$WERROR
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure --parallel "$(nproc)"

# Warnings are the first tree's business: under the sanitizers GCC warns of
# uninitialised values it cannot follow.
SANITIZERS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -Wno-maybe-uninitialized"
BUILD_DIR=build-asan bash scripts/build.sh -DNORVASK_WERROR=OFF -DNORVASK_BUILD_BENCH=OFF \
  "-DCMAKE_CXX_FLAGS=$SANITIZERS" "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"
# Qt WebEngine's Chromium frees some objects through a base class of another
# size (sized delete); the check cannot be limited to that library.
export ASAN_OPTIONS=new_delete_type_mismatch=0
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1
# The one test on a real X server: the X client libraries that Qt loads for it
# are unloaded before the leak check, so their leaks cannot be told apart by
# library name; that test runs without the leak check.
XTEST='^scanner_ui_test_window_title$'
ctest --test-dir build-asan --output-on-failure --parallel "$(nproc)" -E "$XTEST"
ASAN_OPTIONS=$ASAN_OPTIONS:detect_leaks=0 ctest --test-dir build-asan --output-on-failure -R "$XTEST"
