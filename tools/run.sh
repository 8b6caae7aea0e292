#!/usr/bin/env bash
# Builds both programs and starts one of them in its program folder
# (build/bin, where the sample alignment sample.txt already lies).
#   bash tools/run.sh            starts Tessivar
#   bash tools/run.sh Molbrint   starts Molbrint
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-Tessivar}
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build -j"$(nproc)" > /dev/null
cd build/bin
exec "./$program"
