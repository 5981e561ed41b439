#!/usr/bin/env bash
# Wall detection on seeded plans, then one large DXF end to end (time and peak memory),
# beside the time ezdxf takes only to read the same file.
#   cad-normalizer/bench/run_bench.sh [walls-in-the-large-drawing]   (default 115000, ~50 MB)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j2 --target tarvik_cad_bench tarvik-cad-normalizer >/dev/null
BIN="$BUILD_DIR/cad-normalizer"

"$BIN/tarvik_cad_bench" --benchmark_min_time=1

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
"$BIN/tarvik_cad_bench" --write-dxf "$WORK/large.dxf" "${1:-115000}"
size=$(stat -c %s "$WORK/large.dxf")
echo "drawing: $((size / 1000000)) MB"

/usr/bin/time -f '%e %M' -o "$WORK/time" "$BIN/tarvik-cad-normalizer" analyze --input "$WORK/large.dxf" --output "$WORK/out" >/dev/null
read -r secs kib <"$WORK/time"
walls=$(grep -o '"wallCount": [0-9]*' "$WORK/out/recognition-report.json")
echo "normalizer end to end: ${secs} s, peak memory $((kib / 1024)) MiB, $walls, document $(($(stat -c %s "$WORK/out/cad-document.json") / 1000000)) MB"

if /usr/bin/python3 -c 'import ezdxf' 2>/dev/null; then
  /usr/bin/time -f '%e %M' -o "$WORK/time" /usr/bin/python3 -c 'import sys, ezdxf; ezdxf.readfile(sys.argv[1])' "$WORK/large.dxf"
  read -r secs kib <"$WORK/time"
  echo "ezdxf readfile only: ${secs} s, peak memory $((kib / 1024)) MiB"
fi
