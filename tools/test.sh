#!/usr/bin/env bash
# Builds everything and runs the whole test suite. Run from the project root:
#   bash tools/test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
