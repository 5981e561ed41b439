#!/usr/bin/env bash
# Sets up, builds and starts the client against the local stand-in service.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
BUILD_DIR=${BUILD_DIR:-build}
PORT=${CORVANE_SERVICE_PORT:-3001}

if [ -x "$BUILD_DIR/local-service/corvane-local-service" ]; then
  "$BUILD_DIR/local-service/corvane-local-service" --port "$PORT" &
  service=$!
  trap 'kill $service 2>/dev/null || true' EXIT
fi
export CORVANE_SERVICE_URL=${CORVANE_SERVICE_URL:-http://127.0.0.1:$PORT}
"$BUILD_DIR/client/corvane_client"
