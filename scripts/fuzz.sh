#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer + UndefinedBehaviorSanitizer and
# runs one of them.
#   scripts/fuzz.sh TARGET [SECONDS] [extra libFuzzer options]
# TARGET is fuzz_pd0, fuzz_mmt or fuzz_mat. The seed corpus is taken from the real instrument files in
# ../shared/data and the fixtures in tests/data; inputs that crash are written to fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS]}
seconds=${2:-600}
shift $(( $# >= 2 ? 2 : 1 ))
scripts/install-deps.sh
if ! command -v clang++ >/dev/null || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  apt-get install -y -qq clang libclang-rt-14-dev >/dev/null
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDULO_FUZZ=ON -DDULO_SANITIZE=ON -DDULO_BUILD_GUI=OFF -DDULO_BUILD_TESTS=OFF \
  -DDULO_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz --target "$target"

corpus=build-fuzz/corpus/$target
mkdir -p "$corpus" fuzz/crashes
case $target in
  fuzz_pd0) find ../shared/data/trdi tests/data -type f \( -iname '*.pd0' -o -iname '*.000' \) \
              -size -3M -exec cp -n {} "$corpus"/ \; 2>/dev/null || true ;;
  fuzz_mmt) find ../shared/data/trdi tests/data -type f -iname '*.mmt' \
              -exec cp -n {} "$corpus"/ \; 2>/dev/null || true ;;
  fuzz_mat) find ../shared/data/sontek tests/data -type f -iname '*.mat' \
              -exec cp -n {} "$corpus"/ \; 2>/dev/null || true ;;
esac
ASAN_OPTIONS=detect_leaks=1 build-fuzz/bin/"$target" "$corpus" -max_total_time="$seconds" \
  -artifact_prefix=fuzz/crashes/ -max_len="${DULO_FUZZ_MAX_LEN:-65536}" -rss_limit_mb=2048 "$@"
