#!/usr/bin/env bash
# Steadiness check: runs the tests while stress-ng keeps every core busy, to catch tests that pass
# only on an idle machine (a wait for a span of time instead of an event or a state).
#
#   scripts/stress-test.sh                      scripts/test.sh twice under stress-ng --cpu <cores>
#   scripts/stress-test.sh -- web/AIModel2/tests/editor-roam.browser.test.mjs
#                                               only those web test files or folders, twice
#
# STRESS_RUNS (default 2) sets the number of runs, STRESS_CPUS (default: the core count) the hog's
# workers. The exit status is non-zero if any run failed.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${STRESS_RUNS:-2}
cpus=${STRESS_CPUS:-$(nproc)}
web=()
if [ "${1:-}" = "--" ]; then
  shift
  web=("$@")
fi
command -v stress-ng >/dev/null || { echo "stress-ng is missing: scripts/setup.sh installs it" >&2; exit 2; }

stress-ng --cpu "$cpus" --quiet &
hog=$!
trap 'kill "$hog" 2>/dev/null; wait "$hog" 2>/dev/null || true' EXIT

status=0
for run in $(seq 1 "$runs"); do
  echo "== run $run of $runs under stress-ng --cpu $cpus ($(uptime | sed 's/.*load/load/'))"
  start=$SECONDS
  if [ ${#web[@]} -gt 0 ]; then
    node scripts/test-web.mjs "${web[@]}" && result=green || result=red
  else
    scripts/test.sh && result=green || result=red
  fi
  [ "$result" = green ] || status=1
  echo "== run $run: $result in $((SECONDS - start)) s ($(uptime | sed 's/.*load/load/'))"
done
exit $status
