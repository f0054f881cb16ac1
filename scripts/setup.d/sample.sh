#!/usr/bin/env bash
# Writes the sample terrain's generated files that are missing (run by scripts/setup after the
# build, with KO_BUILD_DIR set): the grid, its PGM tile and the sample TIN made from it (within
# 8 m of every post).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bin="${KO_BUILD_DIR:-$here/build}/tools"

# True when the file is missing and the tool that makes it is there (or says why not).
missing() {
  [[ -f $1 ]] && return 1
  if [[ ! -x $2 ]]; then
    echo "sample: $2 is missing (build first)" >&2
    exit 1
  fi
  return 0
}

grid="$here/data/Elevation/Sample.bt.gz"
missing "$grid" "$bin/kosample" && "$bin/kosample" "$grid"
# The same grid as the terrain kit's 16-bit PGM height tile.
pgm="$here/data/Elevation/Sample.pgm"
missing "$pgm" "$bin/kosample" && "$bin/kosample" --pgm "$grid" "$pgm"
tin="$here/data/Elevation/Sample.tin"
missing "$tin" "$bin/kotin" && "$bin/kotin" "$grid" "$tin" 8
# Plants and roads, from the grid (again when their tool was rebuilt).
rmf="$here/data/RoadData/Sample.rmf"
if [[ -f $rmf && $bin/kosampleculture -nt $rmf ]]; then rm -f "$rmf"; fi
if [[ ! -f $rmf || ! -f $here/data/PlantData/Sample.vf || ! -f $here/data/PlantData/SamplePlants.dbf ]]; then
  if [[ ! -x $bin/kosampleculture ]]; then
    echo "sample: $bin/kosampleculture is missing (build first)" >&2
    exit 1
  fi
  "$bin/kosampleculture" "$grid" "$here/data"
fi
# Textures of the sample materials, a facade, small models and a content file of their items.
assets="$here/data/Culture/siding.png"
missing "$assets" "$bin/kosample" && "$bin/kosample" --culture-assets "$here/data"
# Plant billboards, the species file, the road textures and the traffic props (written with the
# culture assets).
props="$here/data/BuildingModels/stoplight.obj"
missing "$props" "$bin/kosample" && "$bin/kosample" --culture-assets "$here/data"
# The grass bank's profile (with the culture assets; an older data folder gets them again).
profile="$here/data/BuildingData/SampleBank.shp"
missing "$profile" "$bin/kosample" && "$bin/kosample" --culture-assets "$here/data"
# The ocean texture (written with the culture assets).
ocean="$here/data/GeoTypical/ocean1_256.jpg"
missing "$ocean" "$bin/kosample" && "$bin/kosample" --culture-assets "$here/data"
# The village of buildings and fences on the grid's ground (again when its tool was rebuilt).
structures="$here/data/BuildingData/Sample.kost"
if [[ -f $structures && $bin/kostructures -nt $structures ]]; then rm -f "$structures"; fi
missing "$structures" "$bin/kostructures" && "$bin/kostructures" "$structures"
# The feature layers, overlay image, locations and flight of the sample.
layers="$here/data/Locations/SampleFlight.xml"
missing "$layers" "$bin/kosamplelayers" && "$bin/kosamplelayers" "$here/data"
exit 0
