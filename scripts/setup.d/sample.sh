#!/usr/bin/env bash
# Writes the sample terrain's elevation grid when it is missing (run by scripts/setup after the
# build, with KO_BUILD_DIR set).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
grid="$here/data/Elevation/Sample.bt.gz"
[[ -f $grid ]] && exit 0
tool="${KO_BUILD_DIR:-$here/build}/tools/kosample"
if [[ ! -x $tool ]]; then
  echo "sample: $tool is missing (build first)" >&2
  exit 1
fi
"$tool" "$grid"
