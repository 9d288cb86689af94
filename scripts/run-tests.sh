#!/usr/bin/env bash
# Sets Dulo up on a fresh machine, builds it and runs the whole test suite: once in an
# optimised build, once under AddressSanitizer and UndefinedBehaviorSanitizer.
# DULO_SKIP_SANITIZERS=1 runs only the first.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

scripts/install-deps.sh

echo "== build and test (RelWithDebInfo)"
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDULO_WERROR=ON
QT_QPA_PLATFORM=offscreen ctest --test-dir build --output-on-failure -j "$jobs"

if [ "${DULO_SKIP_SANITIZERS:-0}" != 1 ]; then
  echo "== build and test under AddressSanitizer + UndefinedBehaviorSanitizer"
  scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDULO_SANITIZE=ON \
    -DDULO_BUILD_BENCH=OFF -DDULO_WERROR=ON
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0 \
    LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp UBSAN_OPTIONS=print_stacktrace=1 \
    QT_QPA_PLATFORM=offscreen ctest --test-dir build-asan --output-on-failure -j "$jobs"
fi
