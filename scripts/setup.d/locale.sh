#!/usr/bin/env bash
# Compiles the decimal-comma locale the tests switch to (de_DE.UTF-8, from the "locales"
# package's sources) into <build>/locale/ when it is missing (run by scripts/setup after the
# build, with KO_BUILD_DIR set). The machine needs no installed locale beyond C.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
dir="${KO_BUILD_DIR:-$here/build}/locale/de_DE.UTF-8"
[[ -f $dir/LC_NUMERIC ]] && exit 0
mkdir -p "$(dirname "$dir")"
# localedef exits non-zero for mere warnings about the sources; the compiled files decide.
localedef -i de_DE -f UTF-8 "$dir" >/dev/null 2>&1 || true
if [[ ! -f $dir/LC_NUMERIC ]]; then
  echo "locale: could not compile de_DE.UTF-8 into $dir (localedef from the locales package)" >&2
  exit 1
fi
