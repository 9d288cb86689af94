#!/usr/bin/env bash
# Pictures of the window for the documentation, taken under a virtual X server (Xvfb):
# the bundled example, a WinRiver II measurement and a RiverSurveyor Live export on the main tab,
# at 1366 x 768 and 1920 x 1080. Writes docs/screenshots/*.png.
#   scripts/screenshots.sh [BUILD_DIR]     (default: build; needs ../shared/data for the real files)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=docs/screenshots
mkdir -p "$out"
data=${DULO_SHARED_DATA:-../shared/data}
settings=$(mktemp -d)
trap 'rm -rf "$settings"' EXIT

shot() {  # name size files...
  local name=$1 size=$2
  shift 2
  APPDATA=$settings xvfb-run -a -s "-screen 0 ${size}x24" \
    "$build/bin/dulo" --size "${size/x/x}" --screenshot "$out/${name}_${size}.png" "$@"
}

for size in 1366x768 1920x1080; do
  shot example "$size" examples/virtual_river/virtual_river.mmt
  [ -f "$data/trdi/winriver02/winriver02.mmt" ] && shot winriver02 "$size" "$data/trdi/winriver02/winriver02.mmt"
  [ -f "$data/sontek/caputh/Abfluss_v.mat" ] && shot caputh "$size" "$data/sontek/caputh/Abfluss_v.mat"
done
ls -l "$out"
