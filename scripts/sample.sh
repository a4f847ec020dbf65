#!/usr/bin/env bash
# The tools' main job on a sample image, with the programs of the given build folder.
set -euo pipefail
build=${1:-build/release}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -x "$build/tests/zbsample" ]; then
  "$build/tests/zbsample" "$work/sample.zbl"
  if [ -x "$build/src/apps/zbprobe" ]; then
    "$build/src/apps/zbprobe" -i "$work/sample.zbl"
  fi
  if [ -x "$build/src/apps/zbexport" ]; then
    "$build/src/apps/zbexport" -input "$work/sample.zbl" -output "$work/sample.tif"
  fi
  if [ -x "$build/src/apps/zbamend" ] && [ -x "$build/src/apps/zbprobe" ]; then
    "$build/src/apps/zbamend" -f "$work/sample.zbl" -d "SURVEY=block 7" -tpc REMAINDER@0
    "$build/src/apps/zbprobe" -metadata "$work/sample.zbl" |
      grep -e "background color" -e "nodata color" -e "USER::SURVEY" -e "\[0\]: block 7"
  fi
fi
echo "build ready: $build"
