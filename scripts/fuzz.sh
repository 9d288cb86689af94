#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer + UndefinedBehaviorSanitizer and
# runs one of them.
#   scripts/fuzz.sh TARGET [SECONDS] [extra libFuzzer options]
# TARGET is fuzz_pd0, fuzz_mmt, fuzz_mat or fuzz_saved. The seed corpus is taken from the real instrument files in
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
max_len=${DULO_FUZZ_MAX_LEN:-65536}
mkdir -p "$corpus" fuzz/crashes
case $target in
  fuzz_pd0) find ../shared/data/trdi tests/data -type f \( -iname '*.pd0' -o -iname '*.000' \) \
              -size -3M -exec cp -n {} "$corpus"/ \; 2>/dev/null || true ;;
  fuzz_mmt) find ../shared/data/trdi tests/data -type f -iname '*.mmt' \
              -exec cp -n {} "$corpus"/ \; 2>/dev/null || true ;;
  fuzz_mat) find ../shared/data/sontek tests/data -type f -iname '*.mat' \
              -exec cp -n {} "$corpus"/ \; 2>/dev/null || true ;;
  fuzz_saved)
    # A small virtual river (two short transects, a few cells) saved by Dulo and rewritten uncompressed.
    cmake --build build-fuzz --target dulo-virtual-river dulo-cli mat_uncompressed
    seed=build-fuzz/seed
    rm -rf "$seed" && mkdir -p "$seed"
    cat > "$seed/scenario.json" <<'JSON'
{"width_m": 12, "bed": "parabolic", "max_depth_m": 1.6, "bank_depth_m": 0.5, "profile": "power",
 "mean_velocity_mps": 0.6, "flow_direction_deg": 20, "transects": 2, "first_start_bank": "Left",
 "boat_speed_mps": 1.2, "ensemble_duration_s": 1.0, "left_edge_m": 2, "right_edge_m": 2,
 "frequency_khz": 1200, "beam_angle_deg": 20, "cell_size_m": 0.25, "blank_m": 0.25,
 "draft_m": 0.2, "coord_sys": "Earth", "velocity_noise_mps": 0.02, "gps": true}
JSON
    build-fuzz/bin/dulo-virtual-river "$seed/scenario.json" "$seed/river" >/dev/null
    build-fuzz/bin/dulo-cli save "$seed"/river/*.mmt -o "$seed/small_Dulo.mat" >/dev/null
    build-fuzz/bin/mat_uncompressed "$seed/small_Dulo.mat" "$corpus/small_Dulo.mat"
    # Room for the seed and for mutations that lengthen it.
    max_len=${DULO_FUZZ_MAX_LEN:-$(( $(stat -c %s "$corpus/small_Dulo.mat") * 5 / 4 ))} ;;
esac
ASAN_OPTIONS=detect_leaks=1 build-fuzz/bin/"$target" "$corpus" -max_total_time="$seconds" \
  -artifact_prefix=fuzz/crashes/ -max_len="$max_len" -rss_limit_mb=2048 "$@"
