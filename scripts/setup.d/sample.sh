#!/usr/bin/env bash
# Writes the sample terrain's elevation grid and the sample TIN made from it (within 8 m of every
# post) when they are missing (run by scripts/setup after the build, with KO_BUILD_DIR set).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
grid="$here/data/Elevation/Sample.bt.gz"
tin="$here/data/Elevation/Sample.tin"
tools="${KO_BUILD_DIR:-$here/build}/tools"
if [[ ! -f $grid ]]; then
  if [[ ! -x $tools/kosample ]]; then
    echo "sample: $tools/kosample is missing (build first)" >&2
    exit 1
  fi
  "$tools/kosample" "$grid"
fi
if [[ ! -f $tin ]]; then
  if [[ ! -x $tools/kotin ]]; then
    echo "sample: $tools/kotin is missing (build first)" >&2
    exit 1
  fi
  "$tools/kotin" "$grid" "$tin" 8
fi
