#!/usr/bin/env bash
# Builds the two programs (nothing else: no tests, fuzz targets or
# benchmarks) and starts one of them in its program folder (build/bin,
# where the sample alignment sample.txt already lies).
#   bash tools/run.sh            starts Tessivar
#   bash tools/run.sh Molbrint   starts Molbrint
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-Tessivar}
# What building needs (tools/packages.txt), installed when missing.
bash tools/install-packages.sh build
echo "Building Tessivar and Molbrint in build/ ..."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target Tessivar Molbrint
echo
cd build/bin
exec "./$program"
