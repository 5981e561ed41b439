#!/usr/bin/env bash
# Sets up, builds and starts the client against the local stand-in service.
# The client is built as shipped (no test seams) in its own build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR=${RUN_BUILD_DIR:-build-run}
CMAKE_ARGS="-DCORVANE_TEST_SEAMS=OFF ${CMAKE_ARGS:-}" BUILD_TARGETS="corvane_client corvane-local-service" \
  scripts/setup.sh
PORT=${CORVANE_SERVICE_PORT:-3001}

if [ -x "$BUILD_DIR/local-service/corvane-local-service" ]; then
  "$BUILD_DIR/local-service/corvane-local-service" --port "$PORT" &
  service=$!
  trap 'kill $service 2>/dev/null || true' EXIT
fi
# The client reads its service address from here (else its config file, else 127.0.0.1:3001).
export CORVANE_SERVICE_URL=${CORVANE_SERVICE_URL:-http://127.0.0.1:$PORT}
# WebKit's own choice of renderer, DMA-BUF: even without a GPU it answers keys sooner than the
# other one, and only it paints while the walk mode holds the pointer (docs/performance.md, Input).
# WEBKIT_DISABLE_DMABUF_RENDERER=1 picks the other; the walk then looks by dragging.
"$BUILD_DIR/client/corvane_client"
