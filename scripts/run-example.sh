#!/usr/bin/env bash
# Sets Dulo up on a fresh machine and runs its main job on the bundled example: a four-transect
# measurement of the virtual river (examples/virtual_river, true discharge in truth.json): every
# transect's discharge with Dulo's processing, the means, uncertainty and quality checks.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -- dulo-cli >/dev/null
build/bin/dulo-cli --version
echo
build/bin/dulo-cli summary examples/virtual_river/virtual_river.mmt
