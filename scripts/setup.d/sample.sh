#!/usr/bin/env bash
# Writes the sample terrain's generated files when they are missing (run by scripts/setup after
# the build, with KO_BUILD_DIR set): the elevation grid and the structure file of its village.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build="${KO_BUILD_DIR:-$here/build}"

# make_missing FILE TOOL: runs the build's tools/TOOL with FILE when FILE does not exist.
make_missing() {
  local file=$1 tool="$build/tools/$2"
  [[ -f $file ]] && return 0
  if [[ ! -x $tool ]]; then
    echo "sample: $tool is missing (build first)" >&2
    exit 1
  fi
  "$tool" "$file"
}

make_missing "$here/data/Elevation/Sample.bt.gz" kosample
make_missing "$here/data/BuildingData/Sample.kost" kostructures
