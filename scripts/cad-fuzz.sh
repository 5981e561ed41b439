#!/usr/bin/env bash
# Checked runs of the CAD normalizer in a build folder of their own, with clang:
#   scripts/cad-fuzz.sh tests [ctest -R pattern]   the normalizer's tests under ASan and UBSan
#   scripts/cad-fuzz.sh fuzz [seconds]             libFuzzer on the DXF reader and the whole analysis
# Findings (crash-*, timeout-*, oom-*) land in $FUZZ_ARTIFACTS (default build-cad-fuzz/findings).
# TARVIK_CAD_FUZZ_PIECE=0 skips the second read of each input in small pieces on several threads.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-fuzz}
# Not in scripts/debian-packages.txt: the normal build and tests need neither.
if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  echo "needs clang and its sanitizer runtimes: apt-get install --no-install-recommends clang libclang-rt-14-dev" >&2
  exit 2
fi
JOBS=${JOBS:-3}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
case "$mode" in
  tests)
    dir=${BUILD_DIR:-build-cad-asan}
    cmake -S cad-normalizer -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_CAD_SANITIZE=ON >/dev/null
    cmake --build "$dir" -j"$JOBS" --target tarvik_cad_tests tarvik-cad-normalizer
    (cd "$dir" && ctest --output-on-failure ${2:+-R "$2"})
    ;;
  fuzz)
    seconds=${2:-600}
    dir=${BUILD_DIR:-build-cad-fuzz}
    cmake -S cad-normalizer -B "$dir" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_CAD_FUZZ=ON >/dev/null
    cmake --build "$dir" -j"$JOBS" --target tarvik_cad_fuzz
    corpus="$dir/corpus"
    artifacts=${FUZZ_ARTIFACTS:-$dir/findings}
    mkdir -p "$corpus" "$artifacts"
    cp -n cad-normalizer/fuzz/seeds/* "$corpus"/
    # -close_fd_mask=3: the program's own output lines stay quiet; sanitizer reports still show.
    "$dir/tarvik_cad_fuzz" "$corpus" -dict=cad-normalizer/fuzz/dxf.dict -max_total_time="$seconds" \
      -max_len=16384 -timeout=20 -rss_limit_mb=4096 -close_fd_mask=3 -print_final_stats=1 \
      -artifact_prefix="$artifacts/"
    ;;
  *)
    echo "usage: $0 tests [pattern] | fuzz [seconds]" >&2
    exit 2
    ;;
esac
