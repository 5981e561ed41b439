#!/usr/bin/env bash
# Wall detection on seeded plans, then one large DXF end to end (time and peak memory),
# against the time ezdxf takes only to read the same file, as a median ratio.
#   cad-normalizer/bench/run_bench.sh [walls-in-the-large-drawing]   (default 50000)
#   RUNS=n pairs of runs (default 5); SKIP_MICRO=1 leaves out the Google Benchmark part;
#   REFERENCE_BIN=<another build's tarvik-cad-normalizer> checks the documents are the same byte for byte
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j"${JOBS:-3}" --target tarvik_cad_bench tarvik-cad-normalizer >/dev/null
BIN="$BUILD_DIR/cad-normalizer"

[ -n "${SKIP_MICRO:-}" ] || "$BIN/tarvik_cad_bench" --benchmark_min_time=1

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
walls_in_plan=${1:-50000}
runs=${RUNS:-5}
"$BIN/tarvik_cad_bench" --write-dxf "$WORK/large.dxf" "$walls_in_plan"
size=$(stat -c %s "$WORK/large.dxf")
echo "drawing: $walls_in_plan walls, $(grep -c '^LINE$' "$WORK/large.dxf") LINEs, $((size / 100000))e5 bytes"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

# The normalizer end to end and ezdxf's readfile of the same file, alternating, so both
# see the same machine load; the ratio is the median of the per-pair ratios.
have_ezdxf=0
/usr/bin/python3 -c 'import ezdxf' 2>/dev/null && have_ezdxf=1
ratios=()
for i in $(seq "$runs"); do
  rm -rf "$WORK/out"
  /usr/bin/time -f '%e %M %U %S' -o "$WORK/time" "$BIN/tarvik-cad-normalizer" analyze --input "$WORK/large.dxf" --output "$WORK/out" >/dev/null
  read -r ours kib user sys <"$WORK/time"
  line="run $i: normalizer ${ours} s (cpu $(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }') s), peak memory $((kib / 1024)) MiB"
  if [ "$have_ezdxf" = 1 ]; then
    /usr/bin/time -f '%e %M %U %S' -o "$WORK/time" /usr/bin/python3 -c 'import sys, ezdxf; ezdxf.readfile(sys.argv[1])' "$WORK/large.dxf"
    read -r theirs ekib euser esys <"$WORK/time"
    ratios+=("$(awk -v a="$theirs" -v b="$ours" 'BEGIN { printf "%.1f", a / (b > 0 ? b : 0.01) }')")
    line="$line; ezdxf readfile ${theirs} s (cpu $(awk -v u="$euser" -v s="$esys" 'BEGIN { printf "%.2f", u + s }') s), peak memory $((ekib / 1024)) MiB; ratio ${ratios[-1]}x"
  fi
  echo "$line"
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
walls=$(grep -o '"wallCount": [0-9]*' "$WORK/out/recognition-report.json")
echo "$walls, document $(($(stat -c %s "$WORK/out/cad-document.json") / 1000000)) MB"
if [ ${#ratios[@]} -gt 0 ]; then
  median=$(printf '%s\n' "${ratios[@]}" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')
  echo "normalizer vs ezdxf readfile: ${median}x faster (median of $runs)"
fi
if [ -n "${REFERENCE_BIN:-}" ]; then
  rm -rf "$WORK/ref"
  "$REFERENCE_BIN" analyze --input "$WORK/large.dxf" --output "$WORK/ref" >/dev/null
  for f in cad-document.json recognition-report.json; do
    cmp -s "$WORK/out/$f" "$WORK/ref/$f" || { echo "$f differs from the reference build's" >&2; exit 1; }
  done
  echo "documents identical to the reference build's"
fi
