#!/usr/bin/env bash
# Installs every Debian package Dulo needs to build, test and run.
# Idempotent: when every package is present it returns within a second.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkgconf ccache
  qtbase5-dev libqt5svg5-dev libqcustomplot-dev
  libmatio-dev zlib1g-dev libdeflate-dev libeigen3-dev libboost-dev libgeographiclib-dev
  libqhull-dev libpugixml-dev nlohmann-json3-dev libcli11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth imagemagick
  python3-scipy
  pybind11-dev python3-pybind11 python3-numpy python3-pytest
  python3-dask python3-distributed python3-pandas
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "install-deps: done"
