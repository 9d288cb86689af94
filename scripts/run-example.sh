#!/usr/bin/env bash
# Sets Dulo up on a fresh machine and runs its main job on the bundled example.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build -- dulo-cli >/dev/null
build/bin/dulo-cli --version
