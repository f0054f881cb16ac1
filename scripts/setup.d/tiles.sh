#!/usr/bin/env bash
# Writes the sample's tiled terrain when it is missing (run by scripts/setup after sample.sh, with
# KO_BUILD_DIR set): the grid's PGM tile shaded, resampled into 4 x 4 tiles with levels 0..2 and
# turned into the ".db" tilesets and descriptions data/Terrains/SampleTiles.xml opens.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bin="${KO_BUILD_DIR:-$here/build}/tools"
pgm="$here/data/Elevation/Sample.pgm"
# The texture description is written last: when it is there the set is whole.
[[ -f $here/data/GeoSpecific/SampleTiles.ini ]] && exit 0
if [[ ! -x $bin/kotiles || ! -f $pgm ]]; then
  echo "tiles: $bin/kotiles or $pgm is missing (build and run sample.sh first)" >&2
  exit 1
fi
"$bin/kotiles" "$pgm" "$here/data" SampleTiles > /dev/null
exit 0
