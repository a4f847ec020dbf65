#!/usr/bin/env bash
# Installs everything the kit needs, builds it (Release) and runs the tools' main job
# on a sample image.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config ccache locales
  libgdal-dev gdal-bin libtiff-dev libgeotiff-dev libjpeg62-turbo-dev libgdcm-dev
  libtbb-dev libexpat1-dev libssl-dev libopenjp2-7-dev libopenjp2-tools
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
)

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# A locale with a comma decimal separator, for the numeric-locale tests.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  as_root localedef -i de_DE -f UTF-8 de_DE.UTF-8 || true
  if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    echo "error: cannot install the de_DE.UTF-8 locale that the numeric-locale tests need" >&2
    exit 1
  fi
fi

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
# The programs only: the test suite has its own build (scripts/test.sh).
programs=()
for t in zbprobe zbexport zbamend zbsample; do
  if cmake --build build/release --target help | grep -q "^$t:"; then programs+=("$t"); fi
done
cmake --build build/release --target "${programs[@]}"

bash scripts/sample.sh build/release
