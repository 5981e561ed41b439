#!/usr/bin/env bash
# Sets up (packages, npm, build) and runs every test: native, web and end to end.
set -euo pipefail
cd "$(dirname "$0")/.."
# The test seams (control socket, scripted dialogs, test command rows) exist only in this build.
CMAKE_ARGS="-DCORVANE_WERROR=ON -DCORVANE_TEST_SEAMS=ON ${CMAKE_ARGS:-}" scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}

status=0
# Native tests; those needing a keyring or a display start their own.
(cd "$BUILD_DIR" && ctest --output-on-failure -j"$(nproc)" --timeout 600) || status=1

# Web tests: node's runner for pure modules, chromium through playwright-core for pages.
if [ -f package.json ]; then
  npm test || status=1
fi
exit $status
